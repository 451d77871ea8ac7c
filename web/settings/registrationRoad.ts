// The registration's service calls: the text-message code, the invite code's check and the new
// account, signed in at once with its workspace data.
import { apiClient } from '../core/api';
import type { RegisterBody } from '../core/api';
import { getMachineHash } from '../core/identity';
import { failureText } from '../core/failure';
import { validatePassword } from './password';
import { signIn } from '../core/session';
import { loadSignedInData } from './signedInData';

export const INVITE_LENGTH = 6;

export interface RegistrationForm {
  phone: string;
  code: string;
  password: string;
  confirm: string;
  invite: string;
  agreed: boolean;
}

export const EMPTY_FORM: RegistrationForm = { phone: '', code: '', password: '', confirm: '', invite: '', agreed: true };

export type InviteValid = 'undecided' | true | false;

// Null when the code went out, else the failure to show.
export async function sendRegistrationCode(phone: string): Promise<string | null> {
  try {
    await apiClient.sendVerificationCode(phone, 'phone');
    return null;
  } catch (failure) {
    return failureText(failure, '发送验证码失败，请检查网络连接');
  }
}

export async function checkInviteCode(code: string): Promise<{ valid: boolean; message: string }> {
  try {
    const answer = await apiClient.validateInviteCode(code);
    const valid = answer?.valid === true;
    return { valid, message: valid ? '邀请码有效' : answer?.message || '邀请码无效或已失效' };
  } catch {
    return { valid: false, message: '邀请码校验失败，请重试' };
  }
}

// Why the form cannot be sent; '' when it can.
export function registrationRefusal(form: RegistrationForm, invite: { valid: InviteValid; message: string }): string {
  const code = form.code.trim();
  const inviteCode = form.invite.trim().toUpperCase();
  if (!form.phone.trim()) return '请输入手机号';
  if (!code || code.length < 4) return '请输入完整的验证码';
  const broken = validatePassword(form.password);
  if (broken) return broken;
  if (form.password !== form.confirm) return '两次密码不一致';
  if (!inviteCode) return '请输入邀请码';
  if (inviteCode.length !== INVITE_LENGTH) return '邀请码格式不正确';
  if (invite.valid === false) return invite.message || '邀请码无效或已失效';
  if (!form.agreed) return '请同意服务条款';
  return '';
}

export async function registerAccount(form: RegistrationForm): Promise<void> {
  let machineHash = '';
  try {
    machineHash = await getMachineHash();
  } catch {
    machineHash = '';
  }
  const body: RegisterBody = { phone: form.phone.trim(), password: form.password, code: form.code, invite_code: form.invite.trim().toUpperCase() };
  if (machineHash) body.machine_hash = machineHash;
  const { token, user } = await apiClient.register(body);
  apiClient.setToken(token);
  signIn(token, user);
  await loadSignedInData(user, { quiet: true });
}
