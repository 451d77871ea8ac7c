// The device check of a sign-in from a device the service does not know: a six-digit code sent
// to one of the offered contact methods, exchanged with the challenge for the sign-in token.
import { useEffect, useRef, useState } from 'react';
import type { ClipboardEvent, KeyboardEvent, RefObject } from 'react';
import { Mail, ShieldCheck, Smartphone } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../chat/ui';
import type { AuthAnswer, DeviceChallenge } from '../core/api';
import { failureText } from '../core/failure';
import { useBusy, type Busy } from '../core/busy';
import { codeInput } from './contactInput';
import { useCountdown } from './useCountdown';
import { classifyCheckFailure, sendCheckCode, verifyDevice, type CheckMethod } from './deviceCheckRoad';

export { classifyCheckFailure, type CheckFailure } from './deviceCheckRoad';

const DIGITS = 6;
const EMPTY = ['', '', '', '', '', ''];
const CHECK_DELAY_MS = 150;
const FOCUS_DELAY_MS = 100;
const SUCCESS_DELAY_MS = 800;
const GIVE_UP_DELAY_MS = 2000;

export interface DeviceVerificationProps {
  challenge: DeviceChallenge;
  onSuccess: (answer: AuthAnswer) => void;
  onCancel: () => void;
}

// Whether the check is still shown, and timers that run only while it is.
function useWhileShown() {
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      for (const timer of timers.current) clearTimeout(timer);
    };
  }, []);
  const later = (ms: number, work: () => void) => {
    timers.current.push(
      setTimeout(() => {
        if (live.current) work();
      }, ms),
    );
  };
  return { live, later };
}

function Heading() {
  return (
    <>
      <ShieldCheck size={36} className="verify-shield" aria-hidden="true" />
      <h2 id="verify-title" className="auth-title">
        新设备登录验证
      </h2>
      <p className="auth-line">检测到您在新设备上登录，为保障账户安全，请验证身份</p>
    </>
  );
}

function MethodChoice({ methods, method, onChange }: { methods: CheckMethod[]; method: string; onChange: (type: string) => void }) {
  return (
    <div className="verify-methods">
      <span className="auth-label">验证方式</span>
      <div className="verify-method-buttons">
        {methods.map((m) => (
          <button key={m.type} type="button" className={m.type === method ? 'active' : undefined} aria-pressed={m.type === method} onClick={() => onChange(m.type)}>
            {m.type === 'phone' ? <Smartphone size={14} aria-hidden="true" /> : <Mail size={14} aria-hidden="true" />}
            {m.type === 'phone' ? '短信' : '邮箱'}
          </button>
        ))}
      </div>
    </div>
  );
}

interface CodeBoxesProps {
  digits: string[];
  onDigits: (digits: string[]) => void;
  boxes: RefObject<(HTMLInputElement | null)[]>;
  disabled: boolean;
  // A full code typed or pasted.
  onFull: (code: string) => void;
}

// One box a digit: typing moves on, Backspace in an empty box moves back, a paste fills them.
function CodeBoxes({ digits, onDigits, boxes, disabled, onFull }: CodeBoxesProps) {
  const focusBox = (index: number) => boxes.current[index]?.focus();
  const type = (index: number, value: string) => {
    if (/[^0-9]/.test(value)) return;
    const digit = value.slice(-1);
    const next = [...digits];
    next[index] = digit;
    onDigits(next);
    if (digit && index < DIGITS - 1) focusBox(index + 1);
    if (digit && index === DIGITS - 1 && next.every((d) => d !== '')) onFull(next.join(''));
  };
  const keyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Backspace' && digits[index] === '' && index > 0) focusBox(index - 1);
  };
  const paste = (event: ClipboardEvent<HTMLDivElement>) => {
    const pasted = codeInput(event.clipboardData.getData('text') ?? '');
    event.preventDefault();
    if (!pasted) return;
    onDigits(EMPTY.map((_, i) => pasted[i] ?? ''));
    if (pasted.length === DIGITS) onFull(pasted);
    else focusBox(pasted.length);
  };
  return (
    <div className="verify-boxes" onPaste={paste}>
      {digits.map((digit, index) => (
        <input
          key={index}
          ref={(element) => {
            boxes.current[index] = element;
          }}
          className="verify-box"
          inputMode="numeric"
          aria-label={`验证码第 ${index + 1} 位`}
          value={digit}
          disabled={disabled}
          onChange={(event) => type(index, event.target.value)}
          onKeyDown={(event) => keyDown(index, event)}
        />
      ))}
    </div>
  );
}

function Actions({ verifying, canCheck, onBack, onCheck }: { verifying: Busy; canCheck: boolean; onBack: () => void; onCheck: () => Promise<void> }) {
  return (
    <div className="verify-actions">
      <button type="button" className="auth-secondary" disabled={verifying.busy} onClick={onBack}>
        返回登录
      </button>
      <BusyButton className="auth-submit" busy={verifying} disabled={!canCheck} onPress={onCheck}>
        验证并登录
      </BusyButton>
    </div>
  );
}

export function DeviceVerification({ challenge, onSuccess, onCancel }: DeviceVerificationProps) {
  const methods = challenge.available_methods ?? [];
  const [method, setMethod] = useState(challenge.default_method || 'phone');
  const [digits, setDigits] = useState<string[]>(EMPTY);
  const [attemptsLeft, setAttemptsLeft] = useState(3);
  const [error, setError] = useState('');
  const [verified, setVerified] = useState(false);
  const countdown = useCountdown();
  // The check: the button and a full code typed or pasted start the same one.
  const verifying = useBusy();
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const done = useRef(false);
  const { live, later } = useWhileShown();
  const callbacks = useRef({ onSuccess, onCancel });
  callbacks.current = { onSuccess, onCancel };

  const sendCode = async (type: string) => {
    const entry = methods.find((m) => m.type === type);
    if (!entry) return;
    setError('');
    try {
      await sendCheckCode(entry);
      if (live.current) countdown.start(60);
    } catch (failure) {
      if (live.current) setError(failureText(failure, '发送验证码失败，请检查网络'));
    }
  };

  // A code for the selected method at open, and the focus in the first box.
  useEffect(() => {
    sendCode(method);
    boxes.current[0]?.focus();
    // Once, at open.
  }, []);

  const focusBox = (index: number) => boxes.current[index]?.focus();

  const check = async (code: string) => {
    if (code.length < DIGITS) {
      setError('请输入 6 位验证码');
      return;
    }
    if (done.current) return;
    setError('');
    try {
      const answer = await verifyDevice(challenge, code, method);
      if (!live.current) return;
      done.current = true;
      setVerified(true);
      later(SUCCESS_DELAY_MS, () => callbacks.current.onSuccess(answer));
    } catch (failure) {
      if (!live.current) return;
      const message = failureText(failure, '验证失败');
      setDigits(EMPTY);
      later(0, () => focusBox(0));
      const sorted = classifyCheckFailure(message);
      if (sorted.kind === 'expired' || sorted.kind === 'spent') {
        setError(sorted.kind === 'expired' ? '验证超时，请重新登录' : '验证尝试次数过多，请重新登录');
        done.current = true;
        later(GIVE_UP_DELAY_MS, () => callbacks.current.onCancel());
      } else {
        if (sorted.attemptsLeft !== undefined) setAttemptsLeft(sorted.attemptsLeft);
        setError(sorted.message);
      }
    }
  };
  const checkTyped = (code: string) => verifying.press(() => check(code));

  const changeMethod = (type: string) => {
    if (type === method) return;
    setMethod(type);
    setDigits(EMPTY);
    setError('');
    sendCode(type);
    later(FOCUS_DELAY_MS, () => focusBox(0));
  };

  const selected = methods.find((m) => m.type === method);
  const anyEmpty = digits.some((d) => d === '');
  const locked = verifying.busy || verified;

  return (
    // No way to close it but 返回登录: the backdrop and Escape do nothing.
    <Modal isOpen onClose={onCancel} dismissible={false} width={400} layer={Z_ORDER.screenDialog} testId="device-verification" className="verify-card" label="新设备登录验证">
      <Heading />
      {error !== '' && (
        <div className="auth-error" role="alert" data-testid="verify-error">
          {error}
        </div>
      )}
      {verified && <div className="auth-success">验证成功，正在登录...</div>}
      {methods.length > 1 && <MethodChoice methods={methods} method={method} onChange={changeMethod} />}
      <p className="verify-target" data-testid="verify-target">
        验证码已发送至 {selected?.masked_target ?? ''}
      </p>
      <p className="verify-attempts" data-testid="verify-attempts">
        3 分钟内有效 · 剩余 {attemptsLeft} 次机会
      </p>
      <CodeBoxes digits={digits} onDigits={setDigits} boxes={boxes} disabled={locked} onFull={(code) => later(CHECK_DELAY_MS, () => checkTyped(code))} />
      <BusyButton className="auth-link verify-resend" spinner={false} disabled={countdown.seconds > 0 || locked} onPress={() => sendCode(method)}>
        {countdown.seconds > 0 ? `${countdown.seconds}s 后重新发送` : '重新发送验证码'}
      </BusyButton>
      <Actions verifying={verifying} canCheck={!anyEmpty && !verified} onBack={() => callbacks.current.onCancel()} onCheck={() => check(digits.join(''))} />
    </Modal>
  );
}

export default DeviceVerification;
