// The chat-service calls the account screens and the root component make, as methods of the one
// API client. The typed view covers the calls until the client declares them itself.
import { apiClient } from '../core/api/client';
import type { ApiClient } from '../core/api/client';
import type { AppNotification, Conversation, ServerUser } from '../core/store';

export interface AuthAnswer {
  token: string;
  user: ServerUser;
}

export interface ChallengeMethod {
  type: string;
  target?: string;
  masked_target?: string;
}

export interface DeviceChallenge {
  requires_2fa: true;
  challenge_token: string;
  available_methods: ChallengeMethod[];
  default_method?: string;
}

export interface LoginBody {
  login_type: 'email' | 'phone' | 'id';
  account: string;
  password?: string;
  code?: string;
  machine_hash?: string;
  device_name?: string;
  device_os?: string;
}

export interface RegisterBody {
  phone: string;
  password: string;
  code: string;
  invite_code: string;
  machine_hash?: string;
}

export interface CommunityRecord {
  id: string;
  name: string;
  avatar?: string;
  owner_id: string;
  role: string;
  permission_level?: number;
  [field: string]: unknown;
}

export interface ChatApi {
  login(body: LoginBody): Promise<AuthAnswer | DeviceChallenge>;
  verifyDevice(challengeToken: string, code: string, method: string): Promise<AuthAnswer>;
  register(body: RegisterBody): Promise<AuthAnswer>;
  checkPhone(phone: string): Promise<{ registered: boolean }>;
  validateInviteCode(code: string): Promise<{ valid: boolean; message?: string }>;
  sendVerificationCode(target: string, type: string): Promise<unknown>;
  getUserXP(userId: string): Promise<{ exp: number }>;
  getCommunitiesWithPermission(userId: string): Promise<CommunityRecord[]>;
  getChannels(communityId: string): Promise<unknown[]>;
  getDMs(userId: string): Promise<Conversation[]>;
  getNotifications(userId: string): Promise<AppNotification[]>;
}

export const chatApi = apiClient as ApiClient & ChatApi;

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
