// A picture chosen from disk, uploaded to the chat service. A failed upload is reported; the
// caller keeps the avatar it had.
import { apiClient } from '../core/api';
import { failureText } from '../core/failure';
import { isSessionEnded, type Scope } from '../core/session';

export type AvatarUpload = { ok: true; url: string } | { ok: false; error: string };

// `failure` starts the error text. The upload is made in `scope`; once that ended it rejects with
// the scope's refusal.
async function uploadAvatar(file: Blob, scope: Scope, failure: string): Promise<AvatarUpload> {
  try {
    const answer = await apiClient.in(scope).uploadBotAvatar<{ url?: string } | null>(file);
    if (!answer?.url) return { ok: false, error: `${failure}：服务未返回图片地址` };
    return { ok: true, url: answer.url };
  } catch (error) {
    if (isSessionEnded(error)) throw error;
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
  failure = '头像上传失败',
): Promise<void> {
  if (!file) return;
  let upload: AvatarUpload;
  try {
    upload = await uploadAvatar(file, scope, failure);
  } catch {
    return;
  }
  if (upload.ok) {
    use(upload.url);
    showError('');
  } else {
    showError(upload.error);
  }
}
