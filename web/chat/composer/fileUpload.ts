// A file chosen in the composer goes to the chat service's upload; the user is told why when it
// does not.
import { API_BASE_URL } from '../../core/service/config';
import { failureText } from '../../core/failure';
import { useAppStore } from '../../core/store';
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

// The uploaded file's address, or null when it was refused or failed (the user has been told).
export async function uploadFile(file: File): Promise<string | null> {
  if (file.size > MAX_UPLOAD_BYTES) {
    window.alert('文件大小不能超过 10MB');
    return null;
  }
  try {
    const form = new FormData();
    form.append('file', file, file.name);
    const response = await fetch(API_BASE_URL + '/api/upload/file', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + (useAppStore.getState().serverToken ?? '') },
      body: form,
    });
    if (!response.ok) {
      const body = await response.text();
      console.error('Upload failed:', response.status, body);
      toast(`文件上传失败：${uploadFailureReason(response.status, body)}`);
      return null;
    }
    const answer = (await response.json()) as { files?: { url?: string }[]; url?: string };
    const url = answer?.files?.[0]?.url || answer?.url;
    if (!url) {
      console.error('No URL in response:', answer);
      toast('文件上传失败：服务器没有返回文件地址');
      return null;
    }
    return url;
  } catch (error) {
    console.error('Upload error:', error);
    toast(`文件上传失败：${failureText(error, String(error))}`);
    return null;
  }
}
