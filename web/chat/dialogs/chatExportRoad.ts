// The export's calls, in the dialog opening's scope: the history as the chat service renders it,
// and the file the native side writes.
import { apiClient } from '../../core/api';
import type { Scope } from '../../core/session';

// The native side's answer when the file is there and overwriting was not allowed.
const FILE_EXISTS = '文件已存在';

export function fetchHistory(opening: Scope, channelId: string): Promise<string> {
  return apiClient.in(opening).exportChannelHistory(channelId);
}

// The path written to; null when the file exists and overwriting was not allowed.
export async function writeHistory(opening: Scope, path: string, text: string, overwrite: boolean): Promise<string | null> {
  try {
    return await apiClient.in(opening).invoke<string>('write_file', { path, content: text, overwrite });
  } catch (e) {
    if (!overwrite && String(e).startsWith(FILE_EXISTS)) return null;
    throw e;
  }
}
