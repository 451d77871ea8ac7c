import { API_BASE_URL } from './service/config';

/**
 * A link or picture of the chat service as a full URL: http(s) URLs stay as they are, anything
 * else is a path under the service's base URL. Empty or missing values give the empty text.
 */
export function absoluteUrl(value: string | null | undefined): string {
  if (!value) return '';
  if (/^https?:\/\//i.test(value)) return value;
  return API_BASE_URL + (value.startsWith('/') ? value : '/' + value);
}

// A picture of the chat service as it is sent to it: an absolute URL reduced to its path,
// anything else as it is. A local "data:" URL is no picture of the service and is never sent.
export function avatarPath(value: string): string {
  if (value.startsWith('data:')) return '';
  if (!/^https?:\/\//i.test(value)) return value;
  try {
    return new URL(value).pathname;
  } catch {
    return value;
  }
}
