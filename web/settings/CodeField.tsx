// The code field of the sign-in, registration, contact and password forms: up to six digits, and
// the button that has a code sent, closed while the minute after a sent code counts down. The
// countdown is the form's, so it outlives the field (the sign-in screen's tabs).
import { BusyButton } from '../chat/ui';
import { codeInput } from './contactInput';
import type { Countdown } from './useCountdown';

export const CODE_RESEND_SECONDS = 60;

export interface CodeFieldProps {
  value: string;
  onChange: (code: string) => void;
  countdown: Countdown;
  // Has a code sent; answers true when one went out, which starts the countdown.
  onSend: () => Promise<boolean>;
  // False while what the code goes to is not complete.
  canSend?: boolean;
  // The full-window screens' look, or the settings dialogs'.
  look: 'auth' | 'settings';
  id?: string;
  sendLabel?: string;
  busyText?: string;
  // The button's text while it counts down.
  waitLabel?: (seconds: number) => string;
}

const LOOKS = {
  auth: { row: 'auth-code-row', input: 'auth-input', button: 'auth-code-button', placeholder: '请输入6位验证码' },
  settings: { row: 'code-row', input: 'settings-input', button: 'ui-button', placeholder: '6位验证码' },
};

export function CodeField({ value, onChange, countdown, onSend, canSend = true, look, id, sendLabel = '获取验证码', busyText, waitLabel = (s) => `${s}s` }: CodeFieldProps) {
  const classes = LOOKS[look];
  const send = async () => {
    if (await onSend()) countdown.start(CODE_RESEND_SECONDS);
  };
  return (
    <div className={classes.row}>
      <input
        id={id}
        className={classes.input}
        aria-label={id ? undefined : '验证码'}
        inputMode="numeric"
        placeholder={classes.placeholder}
        value={value}
        onChange={(event) => onChange(codeInput(event.target.value))}
      />
      <BusyButton
        className={classes.button}
        spinner={busyText === undefined}
        busyText={busyText}
        showFailure={false}
        disabled={countdown.seconds > 0 || !canSend}
        onPress={send}
      >
        {countdown.seconds > 0 ? waitLabel(countdown.seconds) : sendLabel}
      </BusyButton>
    </div>
  );
}
