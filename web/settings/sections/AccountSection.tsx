// The account page of the settings: the account card, the contact bindings and the password,
// the login devices, the security log and the deletion of the account.
import { useEffect, useReducer, useRef, useState } from 'react';
import { User } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { AvatarChangeDialog } from '../AvatarChangeDialog';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import { CLOSED_BINDING, contactBindingReducer } from './contactBinding';
import { LoginDevices } from './LoginDevices';
import { PasswordDialog } from './PasswordDialog';
import { ContactBindings } from './ContactBindings';
import { AccountCard, DangerZone, SecurityLogBlock, SecurityReminder, SecuritySettings } from './AccountBlocks';
import { useAccountView } from './accountState';
import { changeAvatar, deleteAccount, deleteLoginSession } from './accountRoad';

const CHANGED_NOTICE_MS = 2000;

export interface AccountSectionProps {
  userId: string;
  onClose: () => void;
}

// "修改成功" for a while after the password changed.
function useChangedNotice(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = () => {
    setShown(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(false), CHANGED_NOTICE_MS);
  };
  return [shown, show];
}

export function AccountSection({ userId, onClose }: AccountSectionProps) {
  const serverUser = useAppStore((s) => s.serverUser);
  const deviceInfo = useAppStore((s) => s.deviceInfo);
  const { view, reload } = useAccountView(userId);
  const { account, sessions, logs, security } = view;
  const [reminderDismissed, setReminderDismissed] = useState(false);
  const [binding, dispatchBinding] = useReducer(contactBindingReducer, CLOSED_BINDING);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [changedNotice, showChangedNotice] = useChangedNotice();
  const [avatarOpen, setAvatarOpen] = useState(false);

  const passwordChanged = () => {
    setPasswordOpen(false);
    showChangedNotice();
  };
  const avatarPicked = (url: string) => {
    setAvatarOpen(false);
    void changeAvatar(userId, url);
  };
  const removeAccount = async () => {
    if (await deleteAccount(userId)) onClose();
  };

  return (
    <div className="settings-section account-section">
      <header className="section-heading">
        <h3>
          <User size={20} />
          我的账号
        </h3>
        <p>管理你的账号安全和绑定信息</p>
      </header>
      {security?.twofa_bound === false && !reminderDismissed && <SecurityReminder onDismiss={() => setReminderDismissed(true)} />}
      <AccountCard
        name={account?.username || serverUser?.username || '用户名'}
        id={account?.id || serverUser?.id || '-'}
        avatar={absoluteUrl(serverUser?.avatar)}
        letter={initialOf(account?.username || serverUser?.username, 'U')}
        onAvatar={() => setAvatarOpen(true)}
      />
      <SecuritySettings account={account} onBind={(kind) => dispatchBinding({ type: 'open', kind })} onPassword={() => setPasswordOpen(true)} />
      <LoginDevices userId={userId} sessions={sessions} deviceInfo={deviceInfo} deleteSession={deleteLoginSession} reload={reload} />
      <SecurityLogBlock logs={logs} />
      <DangerZone onDelete={() => void removeAccount()} />
      <ContactBindings userId={userId} binding={binding} dispatch={dispatchBinding} onBound={reload} />
      {passwordOpen && <PasswordDialog userId={userId} onClose={() => setPasswordOpen(false)} onChanged={passwordChanged} />}
      {changedNotice && (
        <div className="center-notice" data-testid="password-changed">
          ✅ 修改成功
        </div>
      )}
      <AvatarChangeDialog
        isOpen={avatarOpen}
        onClose={() => setAvatarOpen(false)}
        onSelect={avatarPicked}
        currentAvatarUrl={serverUser?.avatar}
        fallbackLetter={initialOf(serverUser?.username, '')}
      />
    </div>
  );
}
