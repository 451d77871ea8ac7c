// The full-window sign-in screen: account and password, or phone and text-message code; hands
// over to the device check when the service asks for one.
import { PHONE_PATTERN } from './contactInput';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { Eye, EyeOff, Phone, User } from 'lucide-react';
import { apiClient, loginTypeOf } from '../core/api';
import type { AuthAnswer, DeviceChallenge, LoginBody } from '../core/api';
import { getDeviceName, getMachineHash, getOS } from '../core/identity';
import { useAppStore } from '../core/store';
import { useOpeningScope } from '../core/session';
import type { ServerUser } from '../core/store';
import { DragStrip } from './DragStrip';
import { failureText } from '../core/failure';
import { useBusy } from '../core/busy';
import { BusyButton } from '../chat/ui';
import { forgetLogin, loadRememberedLogin, peekRememberedPassword, rememberLogin, unlockRememberedPassword } from './loginCredentials';
import { loadSignedInData } from './signedInData';
import { useCountdown } from './useCountdown';
import './AuthScreens.css';

// A device check is rare: its screen is a chunk of its own, loaded when a sign-in needs it.
const DeviceVerification = lazy(() => import('./DeviceVerification').then((m) => ({ default: m.DeviceVerification })));

type Tab = 'account' | 'phone';


function isChallenge(answer: AuthAnswer | DeviceChallenge): answer is DeviceChallenge {
  return (answer as DeviceChallenge).requires_2fa === true;
}

export function LoginScreen({ onSwitchToRegister }: { onSwitchToRegister: () => void }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const [tab, setTab] = useState<Tab>('account');
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  // The remembered password is behind a locked keyring: read when the user signs in.
  const [locked, setLocked] = useState(false);
  const [challenge, setChallenge] = useState<DeviceChallenge | null>(null);
  const countdown = useCountdown();
  // 登录 and Enter in the password field start the one sign-in.
  const signingIn = useBusy();
  // The tab of the login request, read when the sign-in finishes after a device check.
  const loginTab = useRef<Tab>('account');

  // The remembered login fills the form only until the user edits it.
  const untouched = useOpeningScope(true, 'untouched login form');
  const edited = <T,>(set: (value: T) => void) => (value: T) => {
    untouched().end();
    set(value);
  };
  useEffect(() => {
    void loadRememberedLogin().then(
      untouched().bind('remembered login', (saved) => {
        if (saved.username) setAccount(saved.username);
        setRemember(saved.remember);
        if (saved.password) setPassword(saved.password);
        setLocked(saved.locked);
      }),
    );
  }, [untouched]);

  // A keyring unlocked meanwhile (elsewhere on the desktop) fills the password when the window
  // is next focused, without asking.
  useEffect(() => {
    if (!locked) return;
    const onFocus = () => {
      void peekRememberedPassword().then(
        untouched().bind('unlocked remembered password', (saved) => {
          if (saved === null) return;
          setLocked(false);
          if (saved) setPassword(saved);
        }),
      );
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [locked, untouched]);

  if (serverUser) return null;

  const requestCode = async () => {
    const number = phone.trim();
    if (!number) {
      setError('请输入手机号');
      return;
    }
    if (!PHONE_PATTERN.test(number)) {
      setError('请输入正确的手机号');
      return;
    }
    setError('');
    try {
      const { registered } = await apiClient.checkPhone(number);
      if (!registered) {
        setError('您的手机号还未注册，请先注册');
        return;
      }
      await apiClient.sendVerificationCode(number, 'phone');
      countdown.start(60);
    } catch (failure) {
      setError(failureText(failure, '发送验证码失败'));
    }
  };

  const finishSignIn = async (token: string, user: ServerUser, usedTab: Tab, usedPassword = password) => {
    apiClient.setToken(token);
    // Never waited for: the remembered account must not hold up or fail the sign-in.
    if (usedTab === 'account' && remember) void rememberLogin(account, usedPassword);
    else void forgetLogin();
    useAppStore.getState().setServerAuth(token, user);
    await loadSignedInData(user);
  };

  // The remembered password behind a locked keyring, when the user signs in with the remembered
  // account as it was filled: the keyring asks to be unlocked now. Answers the password to use,
  // or null when the user edited the form meanwhile.
  const rememberedPassword = async (): Promise<string | null> => {
    const form = untouched();
    if (tab !== 'account' || !locked || password !== '' || !form.live) return password;
    const unlocked = await unlockRememberedPassword();
    if (!form.live) return null;
    setLocked(false);
    if (unlocked) setPassword(unlocked);
    return unlocked;
  };

  const signIn = async () => {
    setError('');
    const password = await rememberedPassword();
    if (password === null) return;
    if (tab === 'account' && (!account.trim() || !password.trim())) {
      setError('请输入账户和密码');
      return;
    }
    if (tab === 'phone' && (!phone.trim() || !code.trim())) {
      setError('请输入手机号和验证码');
      return;
    }
    loginTab.current = tab;
    try {
      const device: { machineHash?: string; deviceName?: string; os?: string } = {};
      try {
        device.machineHash = await getMachineHash();
        device.deviceName = await getDeviceName();
        device.os = await getOS();
        useAppStore.getState().setDeviceInfo({ machineHash: device.machineHash, os: device.os, deviceName: device.deviceName });
      } catch (failure) {
        console.warn('[Login] Could not collect the device information:', failure);
      }
      const body: LoginBody =
        tab === 'account'
          ? { login_type: loginTypeOf(account), account, password }
          : { login_type: 'phone', account: phone, code };
      if (device.machineHash) body.machine_hash = device.machineHash;
      if (device.deviceName) body.device_name = device.deviceName;
      if (device.os) body.device_os = device.os;

      const answer = await apiClient.login(body);
      if (isChallenge(answer)) {
        setChallenge(answer);
        return;
      }
      await finishSignIn(answer.token, answer.user, tab, password);
    } catch (failure) {
      setError(failureText(failure, '登录失败'));
    }
  };

  if (challenge) {
    return (
      <div className="auth-screen" data-testid="login-screen">
        <DragStrip />
        <Suspense fallback={null}>
          <DeviceVerification
            challenge={challenge}
            onSuccess={(answer) => {
              setChallenge(null);
              finishSignIn(answer.token, answer.user, loginTab.current).catch((failure) =>
                console.error('[Login] Finishing the sign-in failed:', failure),
              );
            }}
            onCancel={() => setChallenge(null)}
          />
        </Suspense>
      </div>
    );
  }

  return (
    <div className="auth-screen" data-testid="login-screen">
      <DragStrip />
      <div className="auth-card">
        <div className="auth-greeting">
          <div className="auth-emoji">👋</div>
          <h1 className="auth-title">欢迎回来</h1>
          <p className="auth-line">登录您的账户，继续探索</p>
        </div>
        {error !== '' && (
          <div className="auth-error" role="alert" data-testid="login-error">
            {error}
          </div>
        )}
        <div className="auth-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'account'}
            className={tab === 'account' ? 'active' : undefined}
            onClick={() => setTab('account')}
          >
            <User size={16} aria-hidden="true" />
            账户
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'phone'}
            className={tab === 'phone' ? 'active' : undefined}
            onClick={() => setTab('phone')}
          >
            <Phone size={16} aria-hidden="true" />
            手机
          </button>
        </div>

        {tab === 'account' ? (
          <>
            <label className="auth-label" htmlFor="login-account">
              ID / 邮箱 / 手机号
            </label>
            <input
              id="login-account"
              className="auth-input"
              placeholder="请输入ID号、邮箱或手机号"
              value={account}
              onChange={(event) => edited(setAccount)(event.target.value)}
            />
            <label className="auth-label" htmlFor="login-password">
              密码
            </label>
            <div className="auth-password">
              <input
                id="login-password"
                className="auth-input"
                type={showPassword ? 'text' : 'password'}
                placeholder="请输入密码"
                value={password}
                onChange={(event) => edited(setPassword)(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') signingIn.press(signIn);
                }}
              />
              <button
                type="button"
                className="auth-eye"
                aria-label={showPassword ? '隐藏密码' : '显示密码'}
                onClick={() => setShowPassword((shown) => !shown)}
              >
                {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
              </button>
            </div>
          </>
        ) : (
          <>
            <label className="auth-label" htmlFor="login-phone">
              手机号
            </label>
            <input
              id="login-phone"
              className="auth-input"
              placeholder="请输入手机号"
              maxLength={11}
              value={phone}
              onChange={(event) => setPhone(event.target.value.slice(0, 11))}
            />
            <label className="auth-label" htmlFor="login-code">
              验证码 <span className="auth-note">5分钟内有效</span>
            </label>
            <div className="auth-code-row">
              <input
                id="login-code"
                className="auth-input"
                placeholder="请输入验证码"
                maxLength={6}
                value={code}
                onChange={(event) => setCode(event.target.value.slice(0, 6))}
              />
              <BusyButton className="auth-code-button" spinner={false} showFailure={false} disabled={countdown.seconds > 0} onPress={requestCode}>
                {countdown.seconds > 0 ? `${countdown.seconds}s` : '获取验证码'}
              </BusyButton>
            </div>
          </>
        )}

        <label className="auth-switch">
          <input type="checkbox" checked={remember} onChange={(event) => edited(setRemember)(event.target.checked)} />
          记住账户和密码
        </label>

        <BusyButton className="auth-submit" busy={signingIn} busyText="登录中..." showFailure={false} onPress={signIn}>
          登录
        </BusyButton>
        <p className="auth-footer">
          还没有账户？
          <button type="button" className="auth-link" onClick={onSwitchToRegister}>
            立即注册
          </button>
        </p>
      </div>
    </div>
  );
}

export default LoginScreen;
