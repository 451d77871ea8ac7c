import { useEffect, useState } from 'react';
import { Upload, X } from 'lucide-react';
import { API_BASE_URL } from '../../core/service/config';
import { apiClient } from '../pending';
import { Z_ORDER } from './zOrder';
import './ui.css';

export interface AvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatar?: string;
}

interface TeamAvatar {
  filename: string;
  url: string;
}

/** Team avatars ordered by the number of their file name, with absolute URLs. */
export function orderAvatars(list: readonly TeamAvatar[]): TeamAvatar[] {
  const number = (name: string) => parseInt(name.replace(/\.[^.]*$/, ''), 10);
  return [...list]
    .sort((a, b) => number(a.filename) - number(b.filename))
    .map((a) => ({ ...a, url: a.url.startsWith('http') ? a.url : API_BASE_URL + a.url }));
}

export function AvatarPicker({ isOpen, onClose, onSelect, currentAvatar }: AvatarPickerProps) {
  const [avatars, setAvatars] = useState<TeamAvatar[]>([]);
  const [selected, setSelected] = useState<string | undefined>(currentAvatar);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    setSelected(currentAvatar);
    setLoading(true);
    apiClient
      .getTeamAvatars()
      .then((list) => setAvatars(orderAvatars(Array.isArray(list) ? list : [])))
      .catch((e) => console.error('Failed to load avatars:', e))
      .finally(() => setLoading(false));
  }, [isOpen, currentAvatar]);

  if (!isOpen) return null;
  return (
    <div className="ui-modal-layer" style={{ zIndex: Z_ORDER.avatarPicker }} data-testid="avatar-picker">
      <div className="ui-modal-backdrop" onClick={onClose} />
      <div className="ui-modal-panel ui-avatar-panel" role="dialog">
        <div className="ui-modal-header">
          <h2 className="ui-modal-title">选择头像</h2>
          <button type="button" className="ui-modal-close" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="ui-modal-body">
          <div className="ui-avatar-scroll">
            {loading ? (
              <div className="ui-avatar-loading">加载中...</div>
            ) : (
              <div className="ui-avatar-grid">
                {avatars.map((a) => (
                  <button
                    key={a.url}
                    type="button"
                    className={a.url === selected ? 'ui-avatar-thumb ui-avatar-selected' : 'ui-avatar-thumb'}
                    onClick={() => setSelected(a.url)}
                  >
                    <img src={a.url} alt={a.filename} />
                  </button>
                ))}
              </div>
            )}
          </div>
          <label className="ui-avatar-upload">
            <Upload size={14} />
            上传自定义头像
            <input type="file" accept="image/*" hidden />
          </label>
          <div className="ui-avatar-buttons">
            <button type="button" className="ui-avatar-button" onClick={onClose}>
              取消
            </button>
            <button
              type="button"
              className="ui-avatar-button ui-avatar-confirm"
              disabled={!selected}
              onClick={() => {
                if (!selected) return;
                onSelect(selected);
                onClose();
              }}
            >
              确认选择
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
