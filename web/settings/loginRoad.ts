// The sign-in's service calls: a text-message code for a registered number, the login request
// with this device's description, and what a granted sign-in sets up.
import { PHONE_PATTERN } from './contactInput';
import { apiClient, loginTypeOf } from '../core/api';
import type { AuthAnswer, DeviceChallenge, LoginBody } from '../core/api';
import { getDeviceName, getMachineHash, getOS } from '../core/identity';
import { useAppStore, type ServerUser } from '../core/store';
import { failureText } from '../core/failure';
import { forgetLogin, rememberLogin } from './loginCredentials';
import { signIn } from '../core/session';
import { loadSignedInData } from './signedInData';

export type LoginTab = 'account' | 'phone';

export function isChallenge(answer: AuthAnswer | DeviceChallenge): answer is DeviceChallenge {
  return (answer as DeviceChallenge).requires_2fa === true;
}

// Has a sign-in code sent to a registered number; answers what to show when none was sent.
export async function sendLoginCode(phone: string): Promise<string | null> {
  const number = phone.trim();
  if (!number) return '请输入手机号';
  if (!PHONE_PATTERN.test(number)) return '请输入正确的手机号';
  try {
    const { registered } = await apiClient.checkPhone(number);
    if (!registered) return '您的手机号还未注册，请先注册';
    await apiClient.sendVerificationCode(number, 'phone');
    return null;
  } catch (failure) {
    return failureText(failure, '发送验证码失败');
  }
}

export type Credentials = { tab: 'account'; account: string; password: string } | { tab: 'phone'; phone: string; code: string };

// This device as the service records the sign-in; what cannot be read is left out.
async function thisDevice(): Promise<Pick<LoginBody, 'machine_hash' | 'device_name' | 'device_os'>> {
  const device: { machineHash?: string; deviceName?: string; os?: string } = {};
  try {
    device.machineHash = await getMachineHash();
    device.deviceName = await getDeviceName();
    device.os = await getOS();
    useAppStore.getState().setDeviceInfo({ machineHash: device.machineHash, os: device.os, deviceName: device.deviceName });
  } catch (failure) {
    console.warn('[Login] Could not collect the device information:', failure);
  }
  const body: Pick<LoginBody, 'machine_hash' | 'device_name' | 'device_os'> = {};
  if (device.machineHash) body.machine_hash = device.machineHash;
  if (device.deviceName) body.device_name = device.deviceName;
  if (device.os) body.device_os = device.os;
  return body;
}

export async function requestLogin(credentials: Credentials): Promise<AuthAnswer | DeviceChallenge> {
  const body: LoginBody =
    credentials.tab === 'account'
      ? { login_type: loginTypeOf(credentials.account), account: credentials.account, password: credentials.password }
      : { login_type: 'phone', account: credentials.phone, code: credentials.code };
  return apiClient.login({ ...body, ...(await thisDevice()) });
}

// A granted sign-in: the token, the remembered account (the account tab's, when asked for),
// the store and the workspace data.
export async function finishSignIn(token: string, user: ServerUser, remembered: { account: string; password: string } | null): Promise<void> {
  apiClient.setToken(token);
  // Never waited for: the remembered account must not hold up or fail the sign-in.
  if (remembered) void rememberLogin(remembered.account, remembered.password);
  else void forgetLogin();
  signIn(token, user);
  await loadSignedInData(user);
}
