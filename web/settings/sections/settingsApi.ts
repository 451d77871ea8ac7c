// The settings pages reach the chat service through the one API client; its record types are the
// client's own. Tests replace `api` here.
export { apiClient as api } from '../../core/api/client';
export type { BlockedUser, BotTemplate, FriendEntry, LoginSession, SecurityLog, TemplateCategory } from '../../core/api/endpoints';

