// A file chosen in the composer goes to the chat service's upload; the user is told why when it
// does not. The answer counts only while the sign-in that asked lives.
import { apiClient, serviceFailureOf } from '../../core/api';
import { failureText } from '../../core/failure';
import { isSessionEnded } from '../../core/session';
import { toast } from '../ui';

export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;

// The service's own error text when its answer carries one, else the status.
function uploadFailureReason(status: number, body: string): string {
  try {
    const answer = JSON.parse(body) as { error?: unknown; message?: unknown };
    const text = answer?.message ?? answer?.error;
    if (typeof text === 'string' && text.trim()) return text.trim();
  } catch {
    // not JSON: the status says enough
  }
  return `HTTP ${status}`;
}

// The uploaded file's address, or null when it was refused or failed (the user has been told),
// or when its sign-in ended meanwhile (nobody is told).
export async function uploadFile(file: File): Promise<string | null> {
  if (file.size > MAX_UPLOAD_BYTES) {
    window.alert('文件大小不能超过 10MB');
    return null;
  }
  try {
    const answer = await apiClient.uploadFile(file);
    const url = answer?.files?.[0]?.url || answer?.url;
    if (!url) {
      console.error('No URL in response:', answer);
      toast('文件上传失败：服务器没有返回文件地址');
      return null;
    }
    return url;
  } catch (error) {
    if (isSessionEnded(error)) return null;
    const failure = serviceFailureOf(error);
    if (failure) {
      console.error('Upload failed:', failure.status, failure.body);
      toast(`文件上传失败：${uploadFailureReason(failure.status, failure.body)}`);
      return null;
    }
    console.error('Upload error:', error);
    toast(`文件上传失败：${failureText(error, String(error))}`);
    return null;
  }
}
