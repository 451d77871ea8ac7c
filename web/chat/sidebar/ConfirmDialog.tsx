import { TriangleAlert } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import './sidebar.css';

export interface Confirmation {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => void | Promise<void>;
}

// A confirmation above the dialogs; a click beside it or "取消" closes it. While the confirmed
// action runs the confirm button is busy, so a second press cannot run it twice.
export function ConfirmDialog({ confirmation, onClose }: { confirmation: Confirmation; onClose: () => void }) {
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={onClose}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-danger" onPress={confirmation.onConfirm}>
        {confirmation.confirmText}
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen
      onClose={onClose}
      layer={Z_ORDER.confirmDialog}
      width={420}
      testId="confirm-overlay"
      title={
        <>
          <TriangleAlert size={18} className="sb-danger-icon" />
          <span>{confirmation.title}</span>
        </>
      }
      footer={footer}
    >
      <p className="sb-confirm-message">{confirmation.message}</p>
    </Modal>
  );
}
