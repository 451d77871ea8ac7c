// Files: the composer's upload, the download of a file link, a channel's history as text.
import type { RequestCore } from './shared';
import type { UploadedFile } from './types';

// A file of up to 10 MB or a long history may take longer than an ordinary call.
export const TRANSFER_TIMEOUT_MS = 120_000;

export const fileEndpoints = {
  uploadFile(this: RequestCore, file: File): Promise<UploadedFile> {
    const form = new FormData();
    form.append('file', file, file.name);
    return this.request('/api/upload/file', { method: 'POST', body: form, timeoutMs: TRANSFER_TIMEOUT_MS });
  },

  // A file link's data; the link may point anywhere, so it goes without the token.
  downloadFile(this: RequestCore, url: string): Promise<Blob> {
    return this.request(url, { anonymous: true, answer: 'blob', timeoutMs: TRANSFER_TIMEOUT_MS });
  },

  exportChannelHistory(this: RequestCore, channelId: string): Promise<string> {
    return this.request(`/api/channels/${channelId}/export`, { answer: 'text', timeoutMs: TRANSFER_TIMEOUT_MS });
  },
};
