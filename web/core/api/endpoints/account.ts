// Sign-in, account security, profile, experience and presence.
import { API_BASE_URL } from '../../service/config';
import { dataOr, del, encoded, isRecord, post, put, type RequestCore } from './shared';
import type {
  AuthAnswer,
  DeviceChallenge,
  LoginBody,
  LoginSession,
  LoginType,
  RegisterBody,
  SecurityLog,
  SecurityStatus,
  ServiceUser,
  UserXp,
} from './types';

// How the sign-in screen names an account: an e-mail address, a mobile number ("1" and ten
// more digits) or a user id.
export function loginTypeOf(account: string): LoginType {
  if (account.includes('@')) return 'email';
  if (/^1\d{10}$/.test(account)) return 'phone';
  return 'id';
}

// An avatar as the service stores it: an absolute URL under the service's base loses that prefix.
export function relativeAvatar(avatar: string): string {
  return avatar.startsWith(API_BASE_URL + '/') ? avatar.slice(API_BASE_URL.length) : avatar;
}

export const accountEndpoints = {
  register(this: RequestCore, body: RegisterBody): Promise<AuthAnswer> {
    return this.request('/api/auth/register', post({
      phone: body.phone.trim(),
      password: body.password,
      code: body.code,
      invite_code: body.invite_code.trim().toUpperCase(),
      machine_hash: body.machine_hash || undefined,
    }));
  },

  checkPhone(this: RequestCore, phone: string): Promise<{ registered: boolean }> {
    return this.request(`/api/auth/phone/check?phone=${encoded(phone)}`);
  },

  validateInviteCode(this: RequestCore, code: string): Promise<{ valid: boolean; message?: string }> {
    return this.request(`/api/auth/invite/validate?code=${encoded(code)}`);
  },

  // The body goes out as given; a missing login_type is taken from the account's form.
  login(this: RequestCore, body: LoginBody): Promise<AuthAnswer | DeviceChallenge> {
    return this.request('/api/auth/login', post({ ...body, login_type: body.login_type ?? loginTypeOf(body.account) }));
  },

  verifyDevice(this: RequestCore, challengeToken: string, code: string, method: string): Promise<AuthAnswer> {
    return this.request('/api/auth/verify-device', post({ challenge_token: challengeToken, code, method }));
  },

  sendVerificationCode(this: RequestCore, target: string, type: 'phone' | 'email'): Promise<unknown> {
    return this.request('/api/auth/verification/send', post({ target, verification_type: type }));
  },

  // Null when the service answered nothing usable (an empty or 204 reply): the status is unknown.
  async getSecurityStatus(this: RequestCore, userId: string): Promise<SecurityStatus | null> {
    const answer = await this.request(`/api/users/${userId}/security-status`);
    return isRecord(answer) && typeof answer.twofa_bound === 'boolean' ? { twofa_bound: answer.twofa_bound } : null;
  },

  getAccountInfo(this: RequestCore, userId: string): Promise<{ id: string; username: string; phone?: string; email?: string }> {
    return this.request(`/api/users/${userId}/account`);
  },

  bindPhone(this: RequestCore, userId: string, phone: string, code: string): Promise<unknown> {
    return this.request(`/api/users/${userId}/phone`, put({ phone, code }));
  },

  bindEmail(this: RequestCore, userId: string, email: string, code: string): Promise<unknown> {
    return this.request(`/api/users/${userId}/email`, put({ email, code }));
  },

  getUserContact(this: RequestCore, userId: string): Promise<{ has_phone: boolean; has_email: boolean; phone?: string; email?: string }> {
    return this.request(`/api/users/${userId}/contact`);
  },

  sendPasswordResetCode(this: RequestCore, userId: string, method: 'phone' | 'email'): Promise<unknown> {
    return this.request(`/api/users/${userId}/password/reset-code?method=${method}`, post());
  },

  // `secret` is the verification code when byCode is true, else the old password.
  changePassword(this: RequestCore, userId: string, secret: string, newPassword: string, byCode: boolean): Promise<unknown> {
    const body = byCode ? { new_password: newPassword, code: secret } : { new_password: newPassword, old_password: secret };
    return this.request(`/api/users/${userId}/password`, put(body));
  },

  getLoginSessions(this: RequestCore, userId: string): Promise<{ sessions: LoginSession[] }> {
    return this.request(`/api/users/${userId}/devices`);
  },

  deleteSession(this: RequestCore, userId: string, sessionId: string): Promise<unknown> {
    return this.request(`/api/users/${userId}/devices/${sessionId}`, del);
  },

  registerDeviceSession(this: RequestCore, userId: string, record: { machine_hash: string; os: string; device_name: string }): Promise<unknown> {
    return this.request(`/api/users/${userId}/sessions`, post({ machine_hash: record.machine_hash, os: record.os, device_name: record.device_name }));
  },

  getSecurityLogs(this: RequestCore, userId: string): Promise<{ logs: SecurityLog[] }> {
    return this.request(`/api/users/${userId}/security-logs`);
  },

  deleteAccount(this: RequestCore, userId: string): Promise<unknown> {
    return this.request(`/api/users/${userId}/account`, del);
  },

  getUserXP(this: RequestCore, userId: string): Promise<UserXp> {
    return this.request(`/api/users/${userId}/xp`);
  },

  updateUserAvatar(this: RequestCore, userId: string, avatar: string): Promise<{ avatar: string }> {
    return this.request(`/api/users/${userId}/avatar`, put({ avatar: relativeAvatar(avatar) }));
  },

  getUserProfile(this: RequestCore, userId: string): Promise<{ bio?: string; status?: string; avatar?: string }> {
    return this.request(`/api/users/${userId}/profile`);
  },

  updateUserProfile(this: RequestCore, userId: string, fields: { username?: string; status?: string; bio?: string }): Promise<unknown> {
    return this.request(`/api/users/${userId}/profile`, put({ username: fields.username, status: fields.status, bio: fields.bio }));
  },

  heartbeat(this: RequestCore, userId: string, status = 'online'): Promise<unknown> {
    return this.request('/api/online-status/heartbeat', post({ user_id: userId, status }));
  },

  async batchGetOnlineStatus(this: RequestCore, userIds: string[], botIds: string[] = []): Promise<Record<string, string>> {
    const answer = await this.request('/api/online-status/batch', post({ user_ids: userIds, bot_ids: botIds }));
    const data = isRecord(answer) ? answer.data : undefined;
    return isRecord(data) ? (data as Record<string, string>) : {};
  },

  syncBotStatus(this: RequestCore, machineHash: string, uid: string, botIds: string[]): Promise<unknown> {
    return this.request('/api/bot/sync', post({ machine_hash: machineHash, uid, bot_ids: botIds }));
  },

  botOffline(this: RequestCore, machineHash: string, uid: string): Promise<unknown> {
    return this.request('/api/bot/offline', post({ machine_hash: machineHash, uid }));
  },

  async searchUsers(this: RequestCore, query: string): Promise<ServiceUser[]> {
    const answer = await this.request(`/api/users/search?q=${encoded(query)}`);
    const list = dataOr(answer);
    return Array.isArray(list) ? list : [];
  },
};
