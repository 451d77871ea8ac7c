import type { ReactNode } from 'react';
import { ErrorLine } from './controls';
import type { LucideIcon } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { CodeField } from '../CodeField';
import type { Countdown } from '../useCountdown';

export interface BindingRowProps {
  icon: LucideIcon;
  label: string;
  desc: ReactNode;
  bound: boolean;
  onAction: () => void;
}

export function BindingRow({ icon: Icon, label, desc, bound, onAction }: BindingRowProps) {
  return (
    <div className="settings-row" data-testid={`binding-${label}`}>
      <div className="settings-row-text">
        <Icon size={18} className="settings-row-icon" />
        <div>
          <div className="settings-row-label">{label}</div>
          <div className="settings-row-desc">{desc}</div>
        </div>
      </div>
      <div className="settings-row-text">
        {bound && <span className="tag-green">已绑定</span>}
        <button type="button" className="settings-button" onClick={onAction}>
          {bound ? '修改' : '绑定'}
        </button>
      </div>
    </div>
  );
}


export interface ContactBindDialogProps {
  title: string;
  icon: LucideIcon;
  value: string;
  code: string;
  countdown: Countdown;
  onValueChange: (value: string) => void;
  onCodeChange: (code: string) => void;
  // True when a code went out.
  onSendCode: () => Promise<boolean>;
  // False while the number or address is not complete.
  canSend: boolean;
  inputType: string;
  inputPlaceholder: string;
  inputMaxLength: number;
  onSubmit: () => Promise<void>;
  onClose: () => void;
  error: string;
}

export function ContactBindDialog(props: ContactBindDialogProps) {
  const { title, icon: Icon, value, code, countdown, error } = props;
  const phone = title === '绑定手机';
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={props.onClose}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" disabled={value === '' || code.length !== 6} onPress={props.onSubmit}>
        绑定
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen
      onClose={props.onClose}
      width={440}
      layer={Z_ORDER.dialog}
      testId="contact-bind-dialog"
      label={title}
      title={
        <>
          <Icon size={18} />
          {title}
        </>
      }
      footer={footer}
    >
      <ErrorLine error={error} />
      <label className="settings-field">
        <span>{phone ? '手机号' : '邮箱地址'}</span>
        <input
          className="settings-input"
          type={props.inputType}
          placeholder={props.inputPlaceholder}
          maxLength={props.inputMaxLength > 0 ? props.inputMaxLength : undefined}
          value={value}
          onChange={(e) => {
            const next = e.target.value;
            props.onValueChange(props.inputMaxLength > 0 ? next.slice(0, props.inputMaxLength) : next);
          }}
        />
      </label>
      <div className="settings-field">
        <span>
          验证码 <span className="settings-row-desc">{phone ? 5 : 15}分钟内有效</span>
        </span>
        <CodeField look="settings" value={code} onChange={props.onCodeChange} countdown={countdown} onSend={props.onSendCode} canSend={props.canSend} />
      </div>
    </Modal>
  );
}
