import { useEffect, useState, type ChangeEvent } from 'react';
import { Upload, X } from 'lucide-react';
import { apiClient, type TeamAvatar } from '../../core/api';
import { absoluteUrl } from '../../core/absoluteUrl';
import { useOpeningScope } from '../../core/scope';
import { toast } from './toast';
import { Z_ORDER } from './zOrder';
import './ui.css';

export interface AvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatar?: string;
}


// Team avatars are named by number ("12.png"); names that aren't numbers go last.
function fileNumber(filename: string): number {
  const value = parseInt(filename.replace(/\.[^.]*$/, ''), 10);
  return Number.isNaN(value) ? Number.POSITIVE_INFINITY : value;
}

export function sortTeamAvatars(list: TeamAvatar[]): TeamAvatar[] {
  return [...list]
    .sort((a, b) => fileNumber(a.filename) - fileNumber(b.filename))
    .map((avatar) => ({ ...avatar, url: absoluteUrl(avatar.url) }));
}

export function AvatarPicker({ isOpen, onClose, onSelect, currentAvatar }: AvatarPickerProps) {
  const [avatars, setAvatars] = useState<TeamAvatar[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const opening = useOpeningScope(isOpen, 'avatar picker');

  useEffect(() => {
    if (!isOpen) return;
    const scope = opening();
    setSelected(currentAvatar ?? null);
    setUploading(false);
    setLoading(true);
    apiClient
      .getTeamAvatars()
      .then((list) => {
        if (scope.holds('team avatars')) setAvatars(sortTeamAvatars(list));
      })
      .catch((error) => console.error('Failed to load avatars:', error))
      .finally(() => {
        if (scope.live) setLoading(false);
      });
  }, [isOpen, currentAvatar, opening]);

  // A custom image is uploaded and offered first in the grid, selected.
  const onFileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const scope = opening();
    setUploading(true);
    try {
      const { url } = await apiClient.uploadAvatar(file);
      if (typeof url !== 'string' || url === '') throw new Error('Upload failed');
      if (!scope.holds('avatar upload')) return;
      const absolute = absoluteUrl(url);
      setAvatars((list) => [{ filename: file.name, url: absolute }, ...list.filter((a) => a.url !== absolute)]);
      setSelected(absolute);
    } catch (error) {
      console.error('Failed to upload avatar:', error);
      if (scope.live) toast('头像上传失败');
    } finally {
      if (scope.live) setUploading(false);
    }
  };

  const confirm = () => {
    if (!selected) return;
    onSelect(selected);
    onClose();
  };

  if (!isOpen) return null;
  return (
    <div className="ui-modal-layer" style={{ zIndex: Z_ORDER.avatarPicker }} data-testid="avatar-picker">
      <div className="ui-modal-backdrop" data-testid="avatar-picker-backdrop" onClick={onClose} />
      <div className="ui-modal-panel ui-avatar-picker" role="dialog" aria-modal="true" aria-label="选择头像">
        <div className="ui-modal-header">
          <h2 className="ui-modal-title">选择头像</h2>
          <button type="button" className="ui-modal-close" aria-label="关闭" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="ui-modal-body">
          <div className="ui-avatar-scroll">
            {loading ? (
              <div className="ui-avatar-loading">加载中...</div>
            ) : (
              <div className="ui-avatar-grid">
                {avatars.map((avatar) => (
                  <button
                    type="button"
                    key={avatar.url}
                    className={`ui-avatar-option${avatar.url === selected ? ' selected' : ''}`}
                    aria-pressed={avatar.url === selected}
                    onClick={() => setSelected(avatar.url)}
                  >
                    <img src={avatar.url} alt={avatar.filename} />
                  </button>
                ))}
              </div>
            )}
          </div>
          <label className={`ui-avatar-upload${uploading ? ' busy' : ''}`}>
            <Upload size={16} />
            <span>上传自定义头像</span>
            <input type="file" accept="image/*" disabled={uploading} onChange={onFileChosen} hidden />
          </label>
          <div className="ui-avatar-actions">
            <button type="button" className="ui-avatar-button" onClick={onClose}>
              取消
            </button>
            <button type="button" className="ui-avatar-button ui-avatar-confirm" disabled={!selected} onClick={confirm}>
              确认选择
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
