import { API_BASE_URL } from './config';

// A picture value from the chat service: absolute URLs stay as they are, anything else is a path
// under the service's base URL. Empty or missing values give the empty text.
export function pictureUrl(value: string | null | undefined): string {
  if (!value) return '';
  return value.startsWith('http') ? value : API_BASE_URL + value;
}
