// The full-window sign-in screen: account and password, or phone and text-message code; hands
// over to the device check when the service asks for one.
import { lazy, Suspense, useRef, useState } from 'react';
import { Eye, EyeOff, Phone, User } from 'lucide-react';
import type { DeviceChallenge } from '../core/api';
import { useAppStore } from '../core/store';
import type { ServerUser } from '../core/store';
import { DragStrip } from './DragStrip';
import { failureText } from '../core/failure';
import { useBusy } from '../core/busy';
import { BusyButton } from '../chat/ui';
import { CodeField } from './CodeField';
import { useCountdown, type Countdown } from './useCountdown';
import { useLoginForm } from './loginForm';
import { finishSignIn, isChallenge, requestLogin, sendLoginCode, type LoginTab } from './loginRoad';
import './AuthScreens.css';

// A device check is rare: its screen is a chunk of its own, loaded when a sign-in needs it.
const DeviceVerification = lazy(() => import('./DeviceVerification').then((m) => ({ default: m.DeviceVerification })));

function TabButton({ tab, shown, onShow }: { tab: LoginTab; shown: LoginTab; onShow: (tab: LoginTab) => void }) {
  const Icon = tab === 'account' ? User : Phone;
  return (
    <button type="button" role="tab" aria-selected={shown === tab} className={shown === tab ? 'active' : undefined} onClick={() => onShow(tab)}>
      <Icon size={16} aria-hidden="true" />
      {tab === 'account' ? '账户' : '手机'}
    </button>
  );
}

interface AccountFieldsProps {
  account: string;
  password: string;
  onAccount: (value: string) => void;
  onPassword: (value: string) => void;
  onEnter: () => void;
}

function AccountFields({ account, password, onAccount, onPassword, onEnter }: AccountFieldsProps) {
  const [showPassword, setShowPassword] = useState(false);
  return (
    <>
      <label className="auth-label" htmlFor="login-account">
        ID / 邮箱 / 手机号
      </label>
      <input id="login-account" className="auth-input" placeholder="请输入ID号、邮箱或手机号" value={account} onChange={(event) => onAccount(event.target.value)} />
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
          onChange={(event) => onPassword(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') onEnter();
          }}
        />
        <button type="button" className="auth-eye" aria-label={showPassword ? '隐藏密码' : '显示密码'} onClick={() => setShowPassword((shown) => !shown)}>
          {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
      </div>
    </>
  );
}

interface PhoneFieldsProps {
  phone: string;
  code: string;
  countdown: Countdown;
  onPhone: (value: string) => void;
  onCode: (value: string) => void;
  onSend: () => Promise<boolean>;
}

function PhoneFields({ phone, code, countdown, onPhone, onCode, onSend }: PhoneFieldsProps) {
  return (
    <>
      <label className="auth-label" htmlFor="login-phone">
        手机号
      </label>
      <input id="login-phone" className="auth-input" placeholder="请输入手机号" maxLength={11} value={phone} onChange={(event) => onPhone(event.target.value.slice(0, 11))} />
      <label className="auth-label" htmlFor="login-code">
        验证码 <span className="auth-note">5分钟内有效</span>
      </label>
      <CodeField id="login-code" look="auth" value={code} onChange={onCode} countdown={countdown} onSend={onSend} />
    </>
  );
}

function Greeting() {
  return (
    <div className="auth-greeting">
      <div className="auth-emoji">👋</div>
      <h1 className="auth-title">欢迎回来</h1>
      <p className="auth-line">登录您的账户，继续探索</p>
    </div>
  );
}

export function LoginScreen({ onSwitchToRegister }: { onSwitchToRegister: () => void }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const form = useLoginForm();
  const [error, setError] = useState('');
  const [challenge, setChallenge] = useState<DeviceChallenge | null>(null);
  // The countdown outlives the phone tab's fields.
  const countdown = useCountdown();
  // 登录 and Enter in the password field start the one sign-in.
  const signingIn = useBusy();
  // What is remembered when the sign-in finishes after a device check.
  const pending = useRef<{ account: string; password: string } | null>(null);

  if (serverUser) return null;

  const sendCode = async () => {
    const refused = await sendLoginCode(form.phone);
    setError(refused ?? '');
    return refused === null;
  };

  const signIn = async () => {
    setError('');
    const { tab, account, phone, code, remember } = form;
    const password = await form.passwordToUse();
    if (password === null) return;
    if (tab === 'account' && (!account.trim() || !password.trim())) return setError('请输入账户和密码');
    if (tab === 'phone' && (!phone.trim() || !code.trim())) return setError('请输入手机号和验证码');
    pending.current = tab === 'account' && remember ? { account, password } : null;
    try {
      const answer = await requestLogin(tab === 'account' ? { tab, account, password } : { tab, phone, code });
      if (isChallenge(answer)) return setChallenge(answer);
      await finishSignIn(answer.token, answer.user, pending.current);
    } catch (failure) {
      setError(failureText(failure, '登录失败'));
    }
  };

  const checked = (answer: { token: string; user: ServerUser }) => {
    setChallenge(null);
    finishSignIn(answer.token, answer.user, pending.current).catch((failure) => console.error('[Login] Finishing the sign-in failed:', failure));
  };

  if (challenge) {
    return (
      <div className="auth-screen" data-testid="login-screen">
        <DragStrip />
        <Suspense fallback={null}>
          <DeviceVerification challenge={challenge} onSuccess={checked} onCancel={() => setChallenge(null)} />
        </Suspense>
      </div>
    );
  }

  return (
    <div className="auth-screen" data-testid="login-screen">
      <DragStrip />
      <div className="auth-card">
        <Greeting />
        {error !== '' && (
          <div className="auth-error" role="alert" data-testid="login-error">
            {error}
          </div>
        )}
        <div className="auth-tabs" role="tablist">
          <TabButton tab="account" shown={form.tab} onShow={form.setTab} />
          <TabButton tab="phone" shown={form.tab} onShow={form.setTab} />
        </div>
        {form.tab === 'account' ? (
          <AccountFields account={form.account} password={form.password} onAccount={form.setAccount} onPassword={form.setPassword} onEnter={() => signingIn.press(signIn)} />
        ) : (
          <PhoneFields phone={form.phone} code={form.code} countdown={countdown} onPhone={form.setPhone} onCode={form.setCode} onSend={sendCode} />
        )}
        <label className="auth-switch">
          <input type="checkbox" checked={form.remember} onChange={(event) => form.setRemember(event.target.checked)} />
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
