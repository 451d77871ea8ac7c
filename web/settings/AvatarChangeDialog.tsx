import { useEffect, useRef, useState } from 'react';
import { Upload } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../chat/ui';
import { useBusy } from '../core/busy';
import { CategoryPicker } from './CategoryPicker';
import { FIRST_CATEGORY, useVisibleCategories } from './visibleCategories';
import { PictureFileInput } from './PictureFileInput';
import type { BotTemplate, TemplateCategory } from '../core/api';
import { loadBotTemplates, loadTemplateCategories } from './templatesRoad';
import { absoluteUrl } from '../core/absoluteUrl';
import { useOpeningScope } from '../core/session';
import { uploadChosenAvatar } from './avatarUpload';
import './settings.css';

export interface AvatarPresetGridProps {
  selectedUrl: string | null;
  onSelect: (url: string) => void;
}

function isSelected(selectedUrl: string | null, path: string): boolean {
  if (!selectedUrl || !path) return false;
  return selectedUrl === path || selectedUrl === absoluteUrl(path) || selectedUrl.endsWith(path);
}

export function AvatarPresetGrid({ selectedUrl, onSelect }: AvatarPresetGridProps) {
  const [templates, setTemplates] = useState<BotTemplate[]>([]);
  const [categories, setCategories] = useState<TemplateCategory[]>([]);
  const [active, setActive] = useState(FIRST_CATEGORY);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    loadBotTemplates()
      .then((list) => live && setTemplates(list))
      .catch((error) => console.error('[AvatarPresetGrid] templates failed:', error))
      .finally(() => live && setLoading(false));
    loadTemplateCategories()
      .then((list) => live && setCategories(list))
      .catch((error) => console.error('[AvatarPresetGrid] categories failed:', error));
    return () => {
      live = false;
    };
  }, []);

  const visible = useVisibleCategories(categories, templates, active, setActive);

  return (
    <div className="preset-grid-wrap">
      {loading ? (
        <div className="preset-loading">加载中...</div>
      ) : (
        <div className="preset-grid" data-testid="preset-grid">
          {templates
            .filter((t) => t.category === active)
            .map((t) => (
              <button
                key={t.id}
                type="button"
                className={isSelected(selectedUrl, t.avatar_path ?? '') ? 'preset selected' : 'preset'}
                aria-pressed={isSelected(selectedUrl, t.avatar_path ?? '')}
                onClick={() => onSelect(absoluteUrl(t.avatar_path))}
              >
                <img
                  src={absoluteUrl(t.avatar_path)}
                  alt={t.name}
                  onError={(e) => {
                    e.currentTarget.style.display = 'none';
                  }}
                />
              </button>
            ))}
        </div>
      )}
      <CategoryPicker categories={visible} activeCategory={active} onSelect={setActive} />
    </div>
  );
}

export interface AvatarChangeDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatarUrl?: string | null;
  fallbackLetter?: string;
  title?: string;
}

export function AvatarChangeDialog({ isOpen, onClose, onSelect, currentAvatarUrl, fallbackLetter, title = '更换头像' }: AvatarChangeDialogProps) {
  const [selection, setSelection] = useState<string | null>(null);
  const [uploadError, setUploadError] = useState('');
  const fileRef = useRef<HTMLInputElement>(null);
  const uploading = useBusy();
  const opening = useOpeningScope(isOpen, 'avatar dialog');

  useEffect(() => {
    if (isOpen) {
      setSelection(null);
      setUploadError('');
    }
  }, [isOpen]);

  if (!isOpen) return null;

  const shown = selection ?? (currentAvatarUrl ? absoluteUrl(currentAvatarUrl) : '');

  const upload = (file: File | undefined) => {
    if (!file) return;
    setUploadError('');
    // a failed upload keeps the selection as it was
    return uploadChosenAvatar(file, (url) => setSelection(absoluteUrl(url)), setUploadError, opening(), '上传失败');
  };

  const confirm = () => {
    if (!selection) return;
    onSelect(selection);
    onClose();
  };

  const footer = (
    <>
      <BusyButton className="ui-button ui-grow" busy={uploading} showFailure={false} onPress={() => fileRef.current?.click()}>
        <Upload size={14} /> 上传图片
      </BusyButton>
      <button type="button" className="ui-button" onClick={onClose}>
        取消
      </button>
      <button type="button" className="ui-button ui-button-primary" disabled={!selection} onClick={confirm}>
        确定
      </button>
    </>
  );

  return (
    <Modal isOpen onClose={onClose} title={title} size="lg" layer={Z_ORDER.avatarPicker} testId="avatar-dialog" footer={footer}>
      <div className="avatar-preview">
        <span className="avatar-preview-caption">{selection ? '预览' : '当前头像'}</span>
        <span className="avatar-circle" style={{ width: 96, height: 96, fontSize: 36 }} data-testid="avatar-preview">
          {shown ? <img src={shown} alt="" /> : fallbackLetter || '?'}
        </span>
      </div>
      <AvatarPresetGrid selectedUrl={selection} onSelect={setSelection} />
      <PictureFileInput inputRef={fileRef} testId="avatar-file" onFile={(file) => uploading.press(() => upload(file))} />
      {uploadError && (
        <div className="text-error" role="alert" data-testid="avatar-upload-error">
          {uploadError}
        </div>
      )}
    </Modal>
  );
}
