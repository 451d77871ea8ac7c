// The phone and e-mail binding dialogs of the account page. Each contact has its own countdown,
// which keeps running while its dialog is closed.
import type { Dispatch } from 'react';
import { Mail, Phone } from 'lucide-react';
import { useCountdown } from '../useCountdown';
import { ContactBindDialog } from './ContactBindDialog';
import { bindContact, sendContactCode } from './accountRoad';
import type { ContactBinding, ContactBindingAction, ContactField, ContactKind } from './contactBinding';

const LOOKS = {
  phone: { title: '绑定手机', icon: Phone, inputType: 'tel', inputPlaceholder: '请输入手机号', inputMaxLength: 11, complete: (v: string) => v.length === 11 },
  email: { title: '绑定邮箱', icon: Mail, inputType: 'email', inputPlaceholder: '请输入邮箱地址', inputMaxLength: 0, complete: (v: string) => v.includes('@') },
};

export function ContactBindings(props: { userId: string; binding: ContactBinding; dispatch: Dispatch<ContactBindingAction>; onBound: () => void }) {
  const { userId, binding, dispatch } = props;
  const countdowns = { phone: useCountdown(), email: useCountdown() };
  const kind = binding.open;
  if (!kind) return null;
  const field = binding[kind];
  const look = LOOKS[kind];
  const edit = (patch: Partial<ContactField>) => dispatch({ type: 'edit', kind, patch });

  const send = async (to: ContactKind) => {
    edit({ error: '' });
    const failure = await sendContactCode(to, binding[to].value);
    if (failure !== null) edit({ error: failure });
    return failure === null;
  };
  const bind = async () => {
    edit({ error: '' });
    const failure = await bindContact(userId, kind, field.value, field.code);
    if (failure !== null) return edit({ error: failure });
    dispatch({ type: 'close' });
    props.onBound();
  };

  return (
    <ContactBindDialog
      key={kind}
      title={look.title}
      icon={look.icon}
      value={field.value}
      code={field.code}
      countdown={countdowns[kind]}
      onValueChange={(value) => edit({ value })}
      onCodeChange={(code) => edit({ code })}
      onSendCode={() => send(kind)}
      canSend={look.complete(field.value)}
      inputType={look.inputType}
      inputPlaceholder={look.inputPlaceholder}
      inputMaxLength={look.inputMaxLength}
      onSubmit={bind}
      onClose={() => dispatch({ type: 'close' })}
      error={field.error}
    />
  );
}
