import { useBusy } from '../../core/busy';
import { TriangleAlert } from 'lucide-react';
import { Z_ORDER } from '../ui';
import './sidebar.css';

export interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => void | Promise<void>;
}

// A confirmation over a dark overlay; a click on the overlay or "取消" closes it. While the
// confirmed action runs the confirm button is busy, so a second press cannot run it twice.
export function ConfirmDialog({ confirmation, onClose }: { confirmation: Confirmation; onClose: () => void }) {
  const { busy, run } = useBusy();
  const confirm = () => run(async () => confirmation.onConfirm());
  return (
    <div className="sb-overlay" style={{ zIndex: Z_ORDER.confirmDialog }} data-testid="confirm-overlay" onClick={onClose}>
      <div className="sb-confirm" role="dialog" aria-busy={busy} onClick={(e) => e.stopPropagation()}>
        <div className="sb-dialog-title">
          <TriangleAlert size={18} className="sb-danger-icon" />
          <span>{confirmation.title}</span>
        </div>
        <p className="sb-confirm-message">{confirmation.message}</p>
        <hr className="sb-rule" />
        <div className="sb-dialog-buttons">
          <button type="button" className="sb-button" onClick={onClose}>
            取消
          </button>
          <button type="button" className="sb-button sb-button-danger" disabled={busy} onClick={() => void confirm()}>
            {confirmation.confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
