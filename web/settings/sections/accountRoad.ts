// The account page's service calls: what it shows, this device's session, the contact bindings,
// the avatar and the deletion of the account.
import { apiClient, type LoginSession, type SecurityLog, type SecurityStatus } from '../../core/api';
import { signOut } from '../../core/session';
import type { DeviceInfo } from '../../core/store';
import { failureText } from '../../core/failure';
import type { ContactKind } from './contactBinding';

export { changeAvatar } from './profileRoad';

export interface AccountInfo {
  id?: string;
  username?: string;
  phone?: string;
  email?: string;
}

export interface AccountView {
  account: AccountInfo | null;
  sessions: LoginSession[];
  logs: SecurityLog[];
  // Null while the status is unknown (not loaded, failed, or answered with nothing).
  security: SecurityStatus | null;
}

// What one load brought, in order: the account first, and nothing more when it fails; each later
// part that fails keeps what the page showed.
export async function loadAccount(userId: string, show: (patch: Partial<AccountView>) => void): Promise<void> {
  try {
    show({ account: await apiClient.getAccountInfo(userId) });
  } catch (e) {
    console.error('Failed to load account info:', e);
    return;
  }
  try {
    const answer = await apiClient.getLoginSessions(userId);
    if (Array.isArray(answer?.sessions)) show({ sessions: answer.sessions });
    else console.warn('[AccountSection] /devices returned no sessions array:', answer);
  } catch (e) {
    console.error('[AccountSection] /devices failed:', e);
  }
  try {
    const answer = await apiClient.getSecurityLogs(userId);
    show({ logs: Array.isArray(answer?.logs) ? answer.logs : [] });
  } catch {
    // the log keeps what it showed
  }
  try {
    show({ security: (await apiClient.getSecurityStatus(userId)) ?? null });
  } catch {
    // the reminder waits for a status
  }
}

// True once the service has this device's session.
export async function registerThisDevice(userId: string, device: DeviceInfo): Promise<boolean> {
  try {
    await apiClient.registerDeviceSession(userId, { machine_hash: device.machineHash, os: device.os, device_name: device.deviceName });
    return true;
  } catch (e) {
    console.error('[AccountSection] registerDeviceSession failed:', e);
    return false;
  }
}

export function deleteLoginSession(userId: string, sessionId: string): Promise<unknown> {
  return apiClient.deleteSession(userId, sessionId);
}

// Has a code sent to the number or address; answers null when it went out, else the failure to show.
export async function sendContactCode(kind: ContactKind, value: string): Promise<string | null> {
  try {
    await apiClient.sendVerificationCode(value, kind);
    return null;
  } catch (e) {
    return failureText(e, '发送验证码失败');
  }
}

// Binds the number or address with its code; answers null when bound, else the failure to show.
export async function bindContact(userId: string, kind: ContactKind, value: string, code: string): Promise<string | null> {
  try {
    if (kind === 'phone') await apiClient.bindPhone(userId, value, code);
    else await apiClient.bindEmail(userId, value, code);
    return null;
  } catch (e) {
    return failureText(e, kind === 'phone' ? '绑定手机失败' : '绑定邮箱失败');
  }
}

// After two confirmations; true when the account is gone and its user signed out.
export async function deleteAccount(userId: string): Promise<boolean> {
  if (!window.confirm('确定要注销账号吗？此操作不可逆！')) return false;
  if (!window.confirm('再次确认：所有数据将被永久删除！')) return false;
  try {
    await apiClient.deleteAccount(userId);
  } catch {
    window.alert('注销账号失败');
    return false;
  }
  signOutNow();
  return true;
}

// The user signs out; no request after this may carry the old session.
export function signOutNow(): void {
  apiClient.clearToken();
  signOut();
}
