// A picture chosen from disk, uploaded to the chat service. A failed upload is reported; the
// caller keeps the avatar it had.
import { failureText } from '../../core/failure';
import { botApi } from './remote';

export type AvatarUpload = { ok: true; url: string } | { ok: false; error: string };

export async function uploadAvatar(file: Blob): Promise<AvatarUpload> {
  try {
    const answer = await botApi.uploadBotAvatar(file);
    if (!answer?.url) return { ok: false, error: '头像上传失败：服务未返回图片地址' };
    return { ok: true, url: answer.url };
  } catch (error) {
    console.error('Failed to upload avatar:', error);
    return { ok: false, error: `头像上传失败：${failureText(error, '请重试')}` };
  }
}
