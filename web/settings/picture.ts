import { API_BASE_URL } from '../core/service/config';

// A picture value from the chat service: absolute URLs stay as they are, anything else is a path
// under the service's base URL. Empty or missing values give the empty text.
export function pictureUrl(value: string | null | undefined): string {
  if (!value) return '';
  return value.startsWith('http') ? value : API_BASE_URL + value;
}

// The stand-in letter of a picture: the first character of the name in upper case, else the fallback.
export function initialOf(name: string | null | undefined, fallback: string): string {
  const first = name ? Array.from(name)[0] : undefined;
  return first ? first.toUpperCase() : fallback;
}
