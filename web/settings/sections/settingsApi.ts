// The settings pages reach the chat service through the one API client; its record types are the
// client's own. Tests replace `api` here.
export { apiClient as api } from '../../core/api/client';
export type { BlockedUser, BotTemplate, FriendEntry, LoginSession, SecurityLog } from '../../core/api/endpoints';

export interface TemplateCategory {
  category: string;
  tips?: string;
}

// The text of a failure: its message, else the fallback.
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return fallback;
}
