// The frame of the community dialogs' own confirmations and pickers: a panel over a dark layer
// that a click outside the panel closes, and the row of buttons under it.
import type { ReactNode } from 'react';
import { LoaderCircle } from 'lucide-react';
import { Z_ORDER } from '../ui';

export interface OverlayProps {
  testId: string;
  onClose: () => void;
  role?: 'dialog' | 'alertdialog';
  className: string;
  children: ReactNode;
}

export function Overlay({ testId, onClose, role = 'dialog', className, children }: OverlayProps) {
  return (
    <div
      className="cs-overlay"
      style={{ zIndex: Z_ORDER.confirmDialog }}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      <div className={`cs-panel ${className}`} role={role} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

export interface OverlayButtonsProps {
  onCancel: () => void;
  action: ReactNode;
  onAction: () => void;
  disabled?: boolean;
  danger?: boolean;
}

/** "取消" and the action button; the action is primary, or red for `danger`. */
export function OverlayButtons({ onCancel, action, onAction, disabled, danger }: OverlayButtonsProps) {
  return (
    <div className="cs-buttons">
      <button type="button" className="cs-button" onClick={onCancel}>
        取消
      </button>
      <button
        type="button"
        className={danger ? 'cs-button cs-danger-button' : 'cs-button cs-primary'}
        disabled={disabled}
        onClick={onAction}
      >
        {action}
      </button>
    </div>
  );
}

/** A button's text while its work runs: a spinner and the text. */
export function Working({ text }: { text: string }) {
  return (
    <>
      <LoaderCircle size={14} className="cs-spin" />
      {text}
    </>
  );
}
