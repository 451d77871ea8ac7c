// The full-window registration screen: phone with a text-message code, the password twice and a
// required invite code, checked against the service while it is typed.
import { PHONE_PATTERN } from './contactInput';
import { CodeField } from './CodeField';
import { useEffect, useRef, useState } from 'react';
import { AlertCircle, CheckCircle2, Loader2 } from 'lucide-react';
import { apiClient } from '../core/api';
import type { RegisterBody } from '../core/api';
import { getMachineHash } from '../core/identity';
import { useBusy } from '../core/busy';
import { BusyButton } from '../chat/ui';
import { useAppStore } from '../core/store';
import { DragStrip } from './DragStrip';
import { failureText } from '../core/failure';
import { validatePassword } from './password';
import { loadSignedInData } from './signedInData';
import { useCountdown } from './useCountdown';
import './AuthScreens.css';

const INVITE_LENGTH = 6;
const INVITE_CHECK_DELAY_MS = 400;

export interface VerificationCodeFieldProps {
  label: string;
  placeholder: string;
  targetValue: string;
  onTargetChange: (value: string) => void;
  targetPattern: RegExp;
  targetError: string;
  onSendCode: () => Promise<unknown>;
  codeValue: string;
  onCodeChange: (value: string) => void;
}

// A phone (or address) field with its code field and the send button with its countdown.
export function VerificationCodeField({
  label,
  placeholder,
  targetValue,
  onTargetChange,
  targetPattern,
  targetError,
  onSendCode,
  codeValue,
  onCodeChange,
}: VerificationCodeFieldProps) {
  const [fieldError, setFieldError] = useState('');
  const countdown = useCountdown();

  const send = async () => {
    setFieldError('');
    const target = targetValue.trim();
    if (!target) {
      setFieldError('请输入手机号');
      return false;
    }
    if (!targetPattern.test(target)) {
      setFieldError(targetError);
      return false;
    }
    try {
      await onSendCode();
      return true;
    } catch (failure) {
      setFieldError(failureText(failure, '发送失败'));
      return false;
    }
  };

  return (
    <div className="code-field">
      <label className="auth-label" htmlFor="code-field-target">
        {label}
      </label>
      <input
        id="code-field-target"
        className="auth-input"
        placeholder={placeholder}
        value={targetValue}
        onChange={(event) => {
          setFieldError('');
          onTargetChange(event.target.value);
        }}
      />
      {fieldError !== '' && (
        <p className="field-error" data-testid="code-field-error">
          {fieldError}
        </p>
      )}
      <label className="auth-label" htmlFor="code-field-code">
        验证码 <span className="auth-note">5分钟内有效</span>
      </label>
      <CodeField
        id="code-field-code"
        look="auth"
        value={codeValue}
        onChange={onCodeChange}
        countdown={countdown}
        onSend={send}
        busyText="发送中"
        waitLabel={(seconds) => `${seconds}s后重发`}
      />
    </div>
  );
}

type InviteValid = 'undecided' | true | false;

interface Form {
  phone: string;
  code: string;
  password: string;
  confirm: string;
  invite: string;
  agreed: boolean;
}

const EMPTY_FORM: Form = { phone: '', code: '', password: '', confirm: '', invite: '', agreed: true };

export interface RegistrationProps {
  isOpen: boolean;
  onClose: () => void;
  onSwitchToLogin: () => void;
}

// The root keeps this mounted, so what was typed stays while the screen is closed.
export function Registration({ isOpen, onClose, onSwitchToLogin }: RegistrationProps) {
  const [form, setForm] = useState<Form>(EMPTY_FORM);
  const [inviteChecking, setInviteChecking] = useState(false);
  const [inviteValid, setInviteValid] = useState<InviteValid>('undecided');
  const [inviteMessage, setInviteMessage] = useState('');
  const [error, setError] = useState('');
  // 注册 and Enter in the confirm field start the one registration.
  const registering = useBusy();
  const inviteRound = useRef(0);
  const inviteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      inviteRound.current += 1;
      if (inviteTimer.current) clearTimeout(inviteTimer.current);
    },
    [],
  );

  if (!isOpen) return null;

  const update = (patch: Partial<Form>) => setForm((current) => ({ ...current, ...patch }));

  const sendCode = async () => {
    setError('');
    try {
      await apiClient.sendVerificationCode(form.phone, 'phone');
    } catch (failure) {
      setError(failureText(failure, '发送验证码失败，请检查网络连接'));
    }
  };

  const changeInvite = (typed: string) => {
    const invite = typed.toUpperCase().slice(0, INVITE_LENGTH);
    update({ invite });
    // A newer keystroke drops the check in flight: its timer, and its late answer.
    const round = ++inviteRound.current;
    if (inviteTimer.current) clearTimeout(inviteTimer.current);
    inviteTimer.current = null;
    const code = invite.trim().toUpperCase();
    if (code.length !== INVITE_LENGTH) {
      setInviteValid('undecided');
      setInviteMessage('');
      setInviteChecking(false);
      return;
    }
    setInviteChecking(true);
    inviteTimer.current = setTimeout(async () => {
      inviteTimer.current = null;
      let valid: boolean;
      let message: string;
      try {
        const answer = await apiClient.validateInviteCode(code);
        valid = answer?.valid === true;
        message = valid ? '邀请码有效' : answer?.message || '邀请码无效或已失效';
      } catch {
        valid = false;
        message = '邀请码校验失败，请重试';
      }
      if (round !== inviteRound.current) return;
      setInviteValid(valid);
      setInviteMessage(message);
      setInviteChecking(false);
    }, INVITE_CHECK_DELAY_MS);
  };

  const register = async () => {
    setError('');
    const phone = form.phone.trim();
    const code = form.code.trim();
    const invite = form.invite.trim().toUpperCase();
    const fail = (text: string) => setError(text);
    if (!phone) return fail('请输入手机号');
    if (!code || code.length < 4) return fail('请输入完整的验证码');
    const broken = validatePassword(form.password);
    if (broken) return fail(broken);
    if (form.password !== form.confirm) return fail('两次密码不一致');
    if (!invite) return fail('请输入邀请码');
    if (invite.length !== INVITE_LENGTH) return fail('邀请码格式不正确');
    if (inviteValid === false) return fail(inviteMessage || '邀请码无效或已失效');
    if (!form.agreed) return fail('请同意服务条款');

    try {
      let machineHash = '';
      try {
        machineHash = await getMachineHash();
      } catch {
        machineHash = '';
      }
      const body: RegisterBody = { phone, password: form.password, code: form.code, invite_code: invite };
      if (machineHash) body.machine_hash = machineHash;
      const { token, user } = await apiClient.register(body);
      apiClient.setToken(token);
      useAppStore.getState().setServerAuth(token, user);
      await loadSignedInData(user, { quiet: true });
      // The account exists: the next registration starts from an empty form.
      inviteRound.current += 1;
      setForm(EMPTY_FORM);
      setInviteValid('undecided');
      setInviteMessage('');
      setInviteChecking(false);
      onClose();
    } catch (failure) {
      setError(failureText(failure, '注册失败'));
    }
  };

  return (
    <div className="auth-screen" data-testid="register-screen">
      <DragStrip />
      <div className="auth-card auth-card-scroll">
        <div className="auth-greeting">
          <div className="auth-emoji">🚀</div>
          <h1 className="auth-title">创建账户</h1>
          <p className="auth-line">注册即表示同意服务条款和隐私政策</p>
        </div>
        {error !== '' && (
          <div className="auth-error" role="alert" data-testid="register-error">
            {error}
          </div>
        )}
        <VerificationCodeField
          label="手机号"
          placeholder="请输入手机号"
          targetValue={form.phone}
          onTargetChange={(phone) => update({ phone })}
          targetPattern={PHONE_PATTERN}
          targetError="请输入正确的手机号"
          onSendCode={sendCode}
          codeValue={form.code}
          onCodeChange={(code) => update({ code })}
        />
        <label className="auth-label" htmlFor="register-password">
          设置密码
        </label>
        <input
          id="register-password"
          className="auth-input"
          type="password"
          placeholder="至少6位密码"
          value={form.password}
          onChange={(event) => update({ password: event.target.value })}
        />
        <label className="auth-label" htmlFor="register-confirm">
          确认密码
        </label>
        <input
          id="register-confirm"
          className="auth-input"
          type="password"
          placeholder="再次输入密码"
          value={form.confirm}
          onChange={(event) => update({ confirm: event.target.value })}
          onKeyDown={(event) => {
            if (event.key === 'Enter') registering.press(register);
          }}
        />
        <label className="auth-label" htmlFor="register-invite">
          邀请码 <span className="auth-required">*</span>
          <span className="auth-note">（必填）</span>
        </label>
        <div className="invite-field">
          <input
            id="register-invite"
            className="auth-input"
            placeholder="请输入邀请码"
            maxLength={INVITE_LENGTH}
            value={form.invite}
            onChange={(event) => changeInvite(event.target.value)}
          />
          {inviteChecking && <Loader2 size={16} className="spin invite-state" aria-label="校验中" />}
          {!inviteChecking && inviteValid === true && (
            <CheckCircle2 size={16} className="invite-state valid" aria-label="邀请码有效" />
          )}
        </div>
        {!inviteChecking && inviteMessage !== '' && (
          <p className={inviteValid === true ? 'invite-message valid' : 'invite-message invalid'} data-testid="invite-message">
            {inviteValid !== true && <AlertCircle size={14} aria-hidden="true" />}
            {inviteMessage}
          </p>
        )}
        <label className="auth-switch">
          <input type="checkbox" checked={form.agreed} onChange={(event) => update({ agreed: event.target.checked })} />
          我已阅读并同意
          <span className="auth-fake-link">服务条款</span>和<span className="auth-fake-link">隐私政策</span>
        </label>
        <BusyButton className="auth-submit" busy={registering} busyText="注册中..." showFailure={false} onPress={register}>
          注册
        </BusyButton>
        <p className="auth-footer">
          已有账户？
          <button type="button" className="auth-link" onClick={onSwitchToLogin}>
            立即登录
          </button>
        </p>
      </div>
    </div>
  );
}

export default Registration;
