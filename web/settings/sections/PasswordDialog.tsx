import { useEffect, useState } from 'react';
import { Mail, Phone } from 'lucide-react';
import { ErrorLine } from './controls';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { validatePassword } from '../password';
import { useCountdown } from '../useCountdown';
import { CodeField } from '../CodeField';
import { failureText } from '../../core/failure';
import { changePassword, loadContact, sendResetCode, type Contact } from './passwordRoad';

type Method = 'code' | 'old_password';

export interface PasswordDialogProps {
  userId: string;
  onClose: () => void;
  onChanged: () => void;
}

function ContactTag({ contact }: { contact: Contact }) {
  return (
    <span className="contact-tag" data-testid="contact-tag">
      {contact.has_phone ? <Phone size={12} /> : <Mail size={12} />}
      {contact.has_phone ? contact.phone || '绑定手机' : contact.email || '绑定邮箱'}
    </span>
  );
}

// Mounted while open: closing unmounts it, which resets every field and lets a running countdown end.
export function PasswordDialog({ userId, onClose, onChanged }: PasswordDialogProps) {
  const [method, setMethod] = useState<Method>('code');
  const [contact, setContact] = useState<Contact | null>(null);
  const [code, setCode] = useState('');
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const countdown = useCountdown();

  useEffect(() => {
    let live = true;
    void loadContact(userId).then((answer) => live && setContact(answer));
    return () => {
      live = false;
    };
  }, [userId]);

  const hasContact = !!contact && (contact.has_phone || contact.has_email);
  const mismatch = confirmation !== '' && confirmation !== newPassword;
  const ready =
    (method === 'code' ? code.length === 6 : oldPassword !== '') && newPassword !== '' && newPassword === confirmation;

  const switchTo = (next: Method) => {
    setMethod(next);
    setError('');
  };

  const sendCode = async () => {
    if (!contact) return false;
    setError('');
    try {
      await sendResetCode(userId, contact);
      return true;
    } catch (e) {
      setError(failureText(e, '发送验证码失败'));
      return false;
    }
  };

  const submit = async () => {
    const rule = validatePassword(newPassword);
    if (rule) return setError(rule);
    try {
      if (method === 'code') {
        if (code.length !== 6) return setError('请输入6位验证码');
        await changePassword(userId, code, newPassword, true);
      } else {
        if (oldPassword === '') return;
        await changePassword(userId, oldPassword, newPassword, false);
      }
      onChanged();
    } catch (e) {
      setError(failureText(e, '修改密码失败'));
    }
  };

  const footer = (
    <>
      <button type="button" className="ui-button" onClick={onClose}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" disabled={!ready} onPress={submit}>
        确认修改
      </BusyButton>
    </>
  );

  return (
    <Modal isOpen onClose={onClose} title="修改密码" width={440} layer={Z_ORDER.dialog} testId="password-dialog" footer={footer}>
      <ErrorLine error={error} />
      <div className="segmented">
        <button type="button" aria-pressed={method === 'code'} className={method === 'code' ? 'active' : ''} onClick={() => switchTo('code')}>
          验证码修改
        </button>
        <button
          type="button"
          aria-pressed={method === 'old_password'}
          className={method === 'old_password' ? 'active' : ''}
          onClick={() => switchTo('old_password')}
        >
          原密码修改
        </button>
      </div>
      {method === 'code' &&
        (contact === null ? (
          <div className="settings-spinner small" data-testid="contact-loading" />
        ) : hasContact ? (
          <>
            <div className="settings-row-text">
              <span className="settings-row-desc">验证码将发送至</span>
              <ContactTag contact={contact} />
            </div>
            <CodeField look="settings" value={code} onChange={setCode} countdown={countdown} onSend={sendCode} sendLabel="发送验证码" busyText="发送中..." />
          </>
        ) : (
          <div className="notice-yellow">未绑定手机或邮箱，请先绑定联系方式</div>
        ))}
      {method === 'old_password' && (
        <label className="settings-field">
          <span>当前密码</span>
          <input className="settings-input" type="password" value={oldPassword} onChange={(e) => setOldPassword(e.target.value)} />
        </label>
      )}
      <label className="settings-field">
        <span>新密码</span>
        <input className="settings-input" type="password" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} />
      </label>
      <label className="settings-field">
        <span>确认新密码</span>
        <input className="settings-input" type="password" value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
      </label>
      {mismatch && <span className="text-error">两次输入的密码不一致</span>}
    </Modal>
  );
}
