import { useEffect, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Z_ORDER } from './zOrder';
import './ui.css';

export type ModalSize = 'sm' | 'md' | 'lg';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title?: ReactNode;
  size?: ModalSize;
  children?: ReactNode;
}

export function Modal({ isOpen, onClose, title, size = 'md', children }: ModalProps) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    document.addEventListener('keydown', onKeyDown);
    document.body.style.overflow = 'hidden';
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.body.style.overflow = '';
    };
  }, [isOpen]);

  if (!isOpen) return null;
  return (
    <div className="ui-modal-layer" style={{ zIndex: Z_ORDER.modal }} data-testid="modal">
      <div className="ui-modal-backdrop" data-testid="modal-backdrop" onClick={onClose} />
      <div className={`ui-modal-panel ui-modal-${size}`} role="dialog" aria-modal="true">
        <div className="ui-modal-header">
          <h2 className="ui-modal-title">{title}</h2>
          <button type="button" className="ui-modal-close" data-testid="modal-close" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="ui-modal-body">{children}</div>
      </div>
    </div>
  );
}
