// The one dialog shell: a full-window layer with a dark backdrop and a panel with a header and a
// close button. One way to close (backdrop, close button, Escape, all through `onClose`) and one
// focus rule: the focus moves into the panel when it opens, Tab keeps it there, and it goes back
// to where it was when the dialog closes. Of dialogs open over each other, only the top one takes
// Escape and Tab.
import { useEffect, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { closeTooltip } from './TooltipHost';
import { Z_ORDER } from './zOrder';
import './ui.css';

// 'xl' is the large dialog of a whole work area (the settings window): it grows with the window
// up to its size and never narrows below the width its pages are laid out for.
export type ModalSize = 'sm' | 'md' | 'lg' | 'xl';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title?: ReactNode;
  size?: ModalSize;
  children?: ReactNode;
  /** A width of its own in px, for a dialog that needs one other than the three sizes. */
  width?: number;
  /** The stacking order of the layer: dialogs opened from a dialog sit above it. */
  layer?: number;
  role?: 'dialog' | 'alertdialog';
  /** False while work that must not be cut short runs: backdrop and Escape do nothing, and the close button is hidden. */
  dismissible?: boolean;
  /** The row of buttons under the body. */
  footer?: ReactNode;
  /** The test id of the layer; the backdrop's and the close button's are derived from it. */
  testId?: string;
  /** Extra classes of the panel, for a dialog whose frame differs (a full-height panel). */
  className?: string;
  /** The dialog's name for assistive technology when the title is not text. */
  label?: string;
}

// The open dialogs, oldest first: the last one is on top.
const openDialogs: object[] = [];
const onTop = (dialog: object) => openDialogs[openDialogs.length - 1] === dialog;

const FOCUSABLE = 'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hidden);
}

export function Modal({
  isOpen,
  onClose,
  title,
  size = 'md',
  children,
  width,
  layer = Z_ORDER.modal,
  role = 'dialog',
  dismissible = true,
  footer,
  testId = 'modal',
  className,
  label,
}: ModalProps) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const dismissibleRef = useRef(dismissible);
  dismissibleRef.current = dismissible;
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    const self = {};
    openDialogs.push(self);
    // No tooltip of what the dialog now covers stays over it.
    closeTooltip();
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const panel = panelRef.current;
    // A field with autoFocus has taken the focus already; otherwise the panel takes it.
    if (panel && !panel.contains(document.activeElement)) panel.focus();
    const onKeyDown = (e: KeyboardEvent) => {
      if (!onTop(self)) return;
      if (e.key === 'Escape') {
        if (dismissibleRef.current) closeRef.current();
        return;
      }
      if (e.key !== 'Tab' || !panel) return;
      const inside = focusables(panel);
      if (inside.length === 0) {
        e.preventDefault();
        panel.focus();
        return;
      }
      const first = inside[0];
      const last = inside[inside.length - 1];
      const at = document.activeElement;
      if (e.shiftKey && (at === first || at === panel || !panel.contains(at))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (at === last || !panel.contains(at))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    document.body.style.overflow = 'hidden';
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      openDialogs.splice(openDialogs.indexOf(self), 1);
      if (openDialogs.length === 0) document.body.style.overflow = '';
      if (before?.isConnected && (!panel || panel.contains(document.activeElement) || document.activeElement === document.body)) before.focus();
    };
  }, [isOpen]);

  if (!isOpen) return null;
  const close = () => {
    if (dismissible) onClose();
  };
  const closeButton = dismissible && (
    <button type="button" className="ui-modal-close" data-testid={`${testId}-close`} aria-label="关闭" title="关闭" onClick={close}>
      <X size={18} />
    </button>
  );
  const panelClass = ['ui-modal-panel', width === undefined && `ui-modal-${size}`, className].filter(Boolean).join(' ');
  return (
    <div className="ui-modal-layer" style={{ zIndex: layer }} data-testid={testId}>
      <div className="ui-modal-backdrop" data-testid={`${testId}-backdrop`} onClick={close} />
      <div
        ref={panelRef}
        className={panelClass}
        style={width === undefined ? undefined : { maxWidth: width }}
        role={role}
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
      >
        {title !== undefined ? (
          <div className="ui-modal-header">
            <h2 className="ui-modal-title">{title}</h2>
            {closeButton}
          </div>
        ) : (
          closeButton && <div className="ui-modal-corner">{closeButton}</div>
        )}
        <div className="ui-modal-body">{children}</div>
        {footer !== undefined && <div className="ui-modal-footer">{footer}</div>}
      </div>
    </div>
  );
}
