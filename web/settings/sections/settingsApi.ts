// The chat-service calls of the settings pages, as methods of the one API client. The typed view
// covers them until the client declares its endpoint methods itself.
import { apiClient, type ApiClient } from '../../core/api/client';

export interface LoginSession {
  id?: string;
  machine_hash?: string;
  is_current?: boolean;
  device_name?: string;
  device?: string;
  os?: string;
  brand?: string;
  model?: string;
  online_status?: string;
  ip?: string;
  last_active?: string;
}

export interface SecurityLog {
  id?: string | number;
  action?: string;
  created_at?: string;
}

export interface FriendEntry {
  friendship_id?: string | number;
  id?: string;
  userId?: string;
  username?: string;
  avatar?: string;
  user?: { id?: string; username?: string; avatar?: string; online_status?: string };
}

export interface BlockedUser {
  id?: string;
  username?: string;
  avatar?: string;
}

export interface BotTemplate {
  id: string | number;
  name: string;
  category: string;
  avatar_path?: string;
  soul_content?: string;
}

export interface TemplateCategory {
  category: string;
  tips?: string;
}

export interface SettingsApi {
  uploadBotAvatar(file: Blob): Promise<{ url: string }>;
  getBotTemplates(category?: string): Promise<{ templates: BotTemplate[] }>;
  getBotTemplateCategories(): Promise<TemplateCategory[]>;
  getUserProfile(userId: string): Promise<{ bio?: string; status?: string; avatar?: string }>;
  updateUserProfile(userId: string, fields: { username?: string; status?: string; bio?: string }): Promise<unknown>;
  updateUserAvatar(userId: string, avatar: string): Promise<{ avatar: string }>;
  heartbeat(userId: string, status?: string): Promise<unknown>;
  getAccountInfo(userId: string): Promise<{ id: string; username: string; phone?: string; email?: string }>;
  getSecurityStatus(userId: string): Promise<{ twofa_bound: boolean }>;
  getLoginSessions(userId: string): Promise<{ sessions: LoginSession[] }>;
  getSecurityLogs(userId: string): Promise<{ logs: SecurityLog[] }>;
  sendVerificationCode(target: string, type: 'phone' | 'email'): Promise<unknown>;
  bindPhone(userId: string, phone: string, code: string): Promise<unknown>;
  bindEmail(userId: string, email: string, code: string): Promise<unknown>;
  getUserContact(userId: string): Promise<{ has_phone: boolean; has_email: boolean; phone?: string; email?: string }>;
  sendPasswordResetCode(userId: string, method: 'phone' | 'email'): Promise<unknown>;
  changePassword(userId: string, secret: string, newPassword: string, byCode: boolean): Promise<unknown>;
  deleteAccount(userId: string): Promise<unknown>;
  registerDeviceSession(userId: string, record: { machine_hash: string; os: string; device_name: string }): Promise<unknown>;
  deleteSession(userId: string, sessionId: string): Promise<unknown>;
  getFriends(userId: string): Promise<FriendEntry[]>;
  getBlockedUsers(userId: string): Promise<BlockedUser[]>;
  deleteFriend(first: string, second?: string | number): Promise<unknown>;
  blockUser(userId: string, blockedUserId: string): Promise<unknown>;
  unblockUser(userId: string, blockedUserId: string): Promise<unknown>;
  sendFriendDM(friendId: string): Promise<{ dm_id: string }>;
  createDM(initiatorId: string, participantIds: string[], name?: string, dmType?: string): Promise<{ id: string }>;
}

export const api = apiClient as ApiClient & SettingsApi;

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
