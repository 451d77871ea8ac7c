// A picture chosen from disk, uploaded to the chat service. A failed upload is reported; the
// caller keeps the avatar it had.
import { apiClient } from '../core/api';
import { failureText } from '../core/failure';
import type { Scope } from '../core/scope';

export type AvatarUpload = { ok: true; url: string } | { ok: false; error: string };

// `failure` starts the error text.
export async function uploadAvatar(file: Blob, failure = '头像上传失败'): Promise<AvatarUpload> {
  try {
    const answer = await apiClient.uploadBotAvatar<{ url?: string } | null>(file);
    if (!answer?.url) return { ok: false, error: `${failure}：服务未返回图片地址` };
    return { ok: true, url: answer.url };
  } catch (error) {
    console.error('Failed to upload avatar:', error);
    return { ok: false, error: `${failure}：${failureText(error, '请重试')}` };
  }
}

// A chosen file uploaded: its URL is used and the error cleared, or the error is shown; neither
// once the dialog opening it was chosen in (`scope`) has ended.
export async function uploadChosenAvatar(
  file: File | undefined,
  use: (url: string) => void,
  showError: (text: string) => void,
  scope: Scope,
  failure?: string,
): Promise<void> {
  if (!file) return;
  const upload = await uploadAvatar(file, failure);
  if (!scope.holds('avatar upload')) return;
  if (upload.ok) {
    use(upload.url);
    showError('');
  } else {
    showError(upload.error);
  }
}
