import { useEffect, useState, type ChangeEvent } from 'react';
import { Upload } from 'lucide-react';
import { apiClient, type TeamAvatar } from '../../core/api';
import { absoluteUrl } from '../../core/absoluteUrl';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import { toast } from './toast';
import { useBusy } from '../../core/busy';
import { Z_ORDER } from './zOrder';
import { Modal } from './Modal';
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
  const upload = useBusy();
  const opening = useOpeningScope(isOpen, 'avatar picker');

  useEffect(() => {
    if (!isOpen) return;
    setSelected(currentAvatar ?? null);
    setLoading(true);
    // Made in this opening: once the picker closed, its answer changes nothing.
    apiClient
      .in(opening())
      .getTeamAvatars()
      .then((list) => setAvatars(sortTeamAvatars(list)))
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
    const api = apiClient.in(opening());
    upload.press(async () => {
      try {
        const { url } = await api.uploadAvatar(file);
        if (typeof url !== 'string' || url === '') throw new Error('Upload failed');
        const absolute = absoluteUrl(url);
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
