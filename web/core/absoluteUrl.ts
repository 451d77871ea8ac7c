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
