// The one button for work that starts a request: busy from the press until the answer, a second
// press meanwhile ignored, and a failure the work did not handle itself shown beside the button.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { LoaderCircle } from 'lucide-react';
import { useBusy, type Busy } from '../../core/busy';
import './ui.css';

export interface BusyButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onClick' | 'type'> {
  /** The work a press starts; the button stays busy until what it answers has settled. */
  onPress: () => unknown;
  /** The busy state shared with the other ways to start the same work (Enter in a field). */
  busy?: Busy;
  /** The label while busy, after a spinner; without it the label stays and only the spinner shows. */
  busyText?: ReactNode;
  /** False: no spinner while busy (the label alone says so). */
  spinner?: boolean;
  /** False where buttons share one busy state and their owner shows its failure once. */
  showFailure?: boolean;
}

export function BusyButton({ onPress, busy: shared, busyText, spinner = true, showFailure = true, disabled, className = 'ui-button', children, ...rest }: BusyButtonProps) {
  const own = useBusy();
  const busy = shared ?? own;
  return (
    <>
      <button
        {...rest}
        type="button"
        className={className}
        disabled={disabled || busy.busy}
        aria-busy={busy.busy}
        onClick={() => busy.press(onPress)}
      >
        {busy.busy && spinner && <LoaderCircle size={14} className="ui-spin" aria-hidden />}
        {busy.busy && busyText !== undefined ? busyText : children}
      </button>
      {showFailure && busy.failure && (
        <span className="ui-busy-failure" role="alert">
          {busy.failure}
        </span>
      )}
    </>
  );
}
