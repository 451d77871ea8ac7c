// The full-window registration screen: phone with a text-message code, the password twice and a
// required invite code, checked against the service while it is typed.
import { PHONE_PATTERN } from './contactInput';
import { useState } from 'react';
import { AlertCircle, CheckCircle2, Loader2 } from 'lucide-react';
import { useBusy } from '../core/busy';
import { BusyButton } from '../chat/ui';
import { DragStrip } from './DragStrip';
import { failureText } from '../core/failure';
import { useCountdown } from './useCountdown';
import { CodeField } from './CodeField';
import { EMPTY_FORM, INVITE_LENGTH, registerAccount, registrationRefusal, sendRegistrationCode, type RegistrationForm } from './registrationRoad';
import { useInviteCheck, type InviteCheck } from './inviteCheck';
import './AuthScreens.css';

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

function InviteField({ value, check, onChange }: { value: string; check: InviteCheck; onChange: (typed: string) => void }) {
  return (
    <>
      <label className="auth-label" htmlFor="register-invite">
        邀请码 <span className="auth-required">*</span>
        <span className="auth-note">（必填）</span>
      </label>
      <div className="invite-field">
        <input id="register-invite" className="auth-input" placeholder="请输入邀请码" maxLength={INVITE_LENGTH} value={value} onChange={(event) => onChange(event.target.value)} />
        {check.checking && <Loader2 size={16} className="spin invite-state" aria-label="校验中" />}
        {!check.checking && check.valid === true && <CheckCircle2 size={16} className="invite-state valid" aria-label="邀请码有效" />}
      </div>
      {!check.checking && check.message !== '' && (
        <p className={check.valid === true ? 'invite-message valid' : 'invite-message invalid'} data-testid="invite-message">
          {check.valid !== true && <AlertCircle size={14} aria-hidden="true" />}
          {check.message}
        </p>
      )}
    </>
  );
}

function PasswordFields(props: { password: string; confirm: string; onPassword: (v: string) => void; onConfirm: (v: string) => void; onEnter: () => void }) {
  return (
    <>
      <label className="auth-label" htmlFor="register-password">
        设置密码
      </label>
      <input id="register-password" className="auth-input" type="password" placeholder="至少6位密码" value={props.password} onChange={(event) => props.onPassword(event.target.value)} />
      <label className="auth-label" htmlFor="register-confirm">
        确认密码
      </label>
      <input
        id="register-confirm"
        className="auth-input"
        type="password"
        placeholder="再次输入密码"
        value={props.confirm}
        onChange={(event) => props.onConfirm(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') props.onEnter();
        }}
      />
    </>
  );
}

function Greeting() {
  return (
    <div className="auth-greeting">
      <div className="auth-emoji">🚀</div>
      <h1 className="auth-title">创建账户</h1>
      <p className="auth-line">注册即表示同意服务条款和隐私政策</p>
    </div>
  );
}

export interface RegistrationProps {
  isOpen: boolean;
  onClose: () => void;
  onSwitchToLogin: () => void;
}

// The root keeps this mounted, so what was typed stays while the screen is closed.
export function Registration({ isOpen, onClose, onSwitchToLogin }: RegistrationProps) {
  const [form, setForm] = useState<RegistrationForm>(EMPTY_FORM);
  const invite = useInviteCheck();
  const [error, setError] = useState('');
  // 注册 and Enter in the confirm field start the one registration.
  const registering = useBusy();

  if (!isOpen) return null;

  const update = (patch: Partial<RegistrationForm>) => setForm((current) => ({ ...current, ...patch }));

  const sendCode = async () => {
    setError('');
    const failure = await sendRegistrationCode(form.phone);
    if (failure !== null) setError(failure);
  };

  const changeInvite = (typed: string) => {
    const code = typed.toUpperCase().slice(0, INVITE_LENGTH);
    update({ invite: code });
    invite.check(code);
  };

  const register = async () => {
    setError('');
    const refusal = registrationRefusal(form, invite);
    if (refusal) return setError(refusal);
    try {
      await registerAccount(form);
      // The account exists: the next registration starts from an empty form.
      invite.reset();
      setForm(EMPTY_FORM);
      onClose();
    } catch (failure) {
      setError(failureText(failure, '注册失败'));
    }
  };

  return (
    <div className="auth-screen" data-testid="register-screen">
      <DragStrip />
      <div className="auth-card auth-card-scroll">
        <Greeting />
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
        <PasswordFields password={form.password} confirm={form.confirm} onPassword={(password) => update({ password })} onConfirm={(confirm) => update({ confirm })} onEnter={() => registering.press(register)} />
        <InviteField value={form.invite} check={invite} onChange={changeInvite} />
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
