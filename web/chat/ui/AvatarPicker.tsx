import { useEffect, useState, type ChangeEvent } from 'react';
import { Upload } from 'lucide-react';
import type { TeamAvatar } from '../../core/api';
import { loadTeamAvatars, uploadCustomAvatar } from './avatarPickerRoad';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import { toast } from './toast';
import { useBusy } from '../../core/busy';
import { Z_ORDER } from './zOrder';
import { Modal } from './Modal';
import './ui.css';

export { sortTeamAvatars } from './avatarPickerRoad';

export interface AvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatar?: string;
}

export function AvatarPicker({ isOpen, onClose, onSelect, currentAvatar }: AvatarPickerProps) {
  const [avatars, setAvatars] = useState<TeamAvatar[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const upload = useBusy();
  const opening = useOpeningScope(isOpen, 'avatar picker');

  useEffect(() => {
    if (!isOpen) return;
    setSelected(currentAvatar ?? null);
    setLoading(true);
    // Made in this opening: once the picker closed, its answer changes nothing.
    loadTeamAvatars(opening())
      .then(setAvatars)
      .catch((error) => {
        if (!isSessionEnded(error)) console.error('Failed to load avatars:', error);
      })
      .finally(() => setLoading(false));
  }, [isOpen, currentAvatar, opening]);

  // A custom image is uploaded and offered first in the grid, selected.
  const onFileChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const scope = opening();
    upload.press(async () => {
      try {
        const absolute = await uploadCustomAvatar(scope, file);
        setAvatars((list) => [{ filename: file.name, url: absolute }, ...list.filter((a) => a.url !== absolute)]);
        setSelected(absolute);
      } catch (error) {
        if (isSessionEnded(error)) return;
        console.error('Failed to upload avatar:', error);
        toast('头像上传失败');
      }
    });
  };

  const confirm = () => {
    if (!selected) return;
    onSelect(selected);
    onClose();
  };

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="选择头像" width={512} layer={Z_ORDER.avatarPicker} testId="avatar-picker" label="选择头像">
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
      <label className={`ui-avatar-upload${upload.busy ? ' busy' : ''}`}>
        <Upload size={16} />
        <span>上传自定义头像</span>
        <input type="file" accept="image/*" disabled={upload.busy} onChange={onFileChosen} hidden />
      </label>
      <div className="ui-avatar-actions">
        <button type="button" className="ui-button" onClick={onClose}>
          取消
        </button>
        <button type="button" className="ui-button ui-button-primary" disabled={!selected} onClick={confirm}>
          确认选择
        </button>
      </div>
    </Modal>
  );
}
