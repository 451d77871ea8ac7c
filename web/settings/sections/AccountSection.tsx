import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { AlertTriangle, Clock, Key, Lock, Mail, Phone, Shield, User, X } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { AvatarChangeDialog } from '../AvatarChangeDialog';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import { useCountdown } from '../useCountdown';
import { BindingRow, ContactBindDialog } from './ContactBindDialog';
import { CLOSED_BINDING, contactBindingReducer, type ContactField, type ContactKind } from './contactBinding';
import { LoginDevices } from './LoginDevices';
import { PasswordDialog } from './PasswordDialog';
import { apiClient, type LoginSession, type SecurityLog, type SecurityStatus } from '../../core/api';
import { failureText } from '../../core/failure';

interface AccountInfo {
  id?: string;
  username?: string;
  phone?: string;
  email?: string;
}

const CHANGED_NOTICE_MS = 2000;

export interface AccountSectionProps {
  userId: string;
  onClose: () => void;
}

export function AccountSection({ userId, onClose }: AccountSectionProps) {
  const serverUser = useAppStore((s) => s.serverUser);
  const deviceInfo = useAppStore((s) => s.deviceInfo);

  const [account, setAccount] = useState<AccountInfo | null>(null);
  const [sessions, setSessions] = useState<LoginSession[]>([]);
  const [logs, setLogs] = useState<SecurityLog[]>([]);
  // Null while the status is unknown (not loaded, failed, or answered with nothing).
  const [security, setSecurity] = useState<SecurityStatus | null>(null);
  const [reminderDismissed, setReminderDismissed] = useState(false);
  const registered = useRef(false);

  const [binding, dispatchBinding] = useReducer(contactBindingReducer, CLOSED_BINDING);
  const edit = (kind: ContactKind, patch: Partial<ContactField>) => dispatchBinding({ type: 'edit', kind, patch });
  const phoneCountdown = useCountdown();
  const emailCountdown = useCountdown();

  const [passwordOpen, setPasswordOpen] = useState(false);
  const [changedNotice, setChangedNotice] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [avatarOpen, setAvatarOpen] = useState(false);

  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const load = useCallback(async () => {
    if (!userId) return;
    try {
      setAccount(await apiClient.getAccountInfo(userId));
    } catch (e) {
      console.error('Failed to load account info:', e);
      return;
    }
    try {
      const answer = await apiClient.getLoginSessions(userId);
      console.log('[AccountSection] /devices response:', answer);
      if (Array.isArray(answer?.sessions)) setSessions(answer.sessions);
      else console.warn('[AccountSection] /devices returned no sessions array:', answer);
    } catch (e) {
      console.error('[AccountSection] /devices failed:', e);
    }
    try {
      const answer = await apiClient.getSecurityLogs(userId);
      setLogs(Array.isArray(answer?.logs) ? answer.logs : []);
    } catch {
      // the log keeps what it showed
    }
    try {
      setSecurity((await apiClient.getSecurityStatus(userId)) ?? null);
    } catch {
      // the reminder waits for a status
    }
  }, [userId]);

  useEffect(() => {
    void load();
  }, [load]);

  // This device's session, once per showing (again when the device or the user changes).
  useEffect(() => {
    registered.current = false;
  }, [userId, deviceInfo]);
  useEffect(() => {
    if (!userId || !deviceInfo || registered.current) return;
    let live = true;
    console.log('[AccountSection] registerDeviceSession:', deviceInfo);
    apiClient
      .registerDeviceSession(userId, { machine_hash: deviceInfo.machineHash, os: deviceInfo.os, device_name: deviceInfo.deviceName })
      .then((answer) => {
        console.log('[AccountSection] device registered:', answer);
        registered.current = true;
        if (live) void load();
      })
      .catch((e) => console.error('[AccountSection] registerDeviceSession failed:', e));
    return () => {
      live = false;
    };
  }, [userId, deviceInfo, load]);

  const closeBinding = () => dispatchBinding({ type: 'close' });

  const sendCode = async (kind: ContactKind) => {
    const countdown = kind === 'phone' ? phoneCountdown : emailCountdown;
    edit(kind, { error: '' });
    try {
      await apiClient.sendVerificationCode(binding[kind].value, kind);
      countdown.start(60);
    } catch (e) {
      edit(kind, { error: failureText(e, '发送验证码失败') });
    }
  };

  const bind = async (kind: ContactKind) => {
    const { value, code } = binding[kind];
    edit(kind, { error: '' });
    try {
      if (kind === 'phone') await apiClient.bindPhone(userId, value, code);
      else await apiClient.bindEmail(userId, value, code);
      closeBinding();
      void load();
    } catch (e) {
      edit(kind, { error: failureText(e, kind === 'phone' ? '绑定手机失败' : '绑定邮箱失败') });
    }
  };

  const passwordChanged = () => {
    setPasswordOpen(false);
    setChangedNotice(true);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setChangedNotice(false), CHANGED_NOTICE_MS);
  };

  const avatarPicked = async (url: string) => {
    setAvatarOpen(false);
    try {
      const answer = await apiClient.updateUserAvatar(userId, url);
      const { serverUser: user, serverToken, setServerAuth } = useAppStore.getState();
      if (user && serverToken) setServerAuth(serverToken, { ...user, avatar: answer?.avatar || url });
    } catch (e) {
      console.error('Failed to update avatar:', e);
    }
  };

  const deleteAccount = async () => {
    if (!window.confirm('确定要注销账号吗？此操作不可逆！')) return;
    if (!window.confirm('再次确认：所有数据将被永久删除！')) return;
    try {
      await apiClient.deleteAccount(userId);
    } catch {
      window.alert('注销账号失败');
      return;
    }
    apiClient.clearToken();
    useAppStore.getState().logout();
    onClose();
  };

  const showReminder = security?.twofa_bound === false && !reminderDismissed;
  const storeAvatar = absoluteUrl(serverUser?.avatar);
  const letter = initialOf(account?.username || serverUser?.username, 'U');

  return (
    <div className="settings-section account-section">
      <header className="section-heading">
        <h3>
          <User size={20} />
          我的账号
        </h3>
        <p>管理你的账号安全和绑定信息</p>
      </header>

      {showReminder && (
        <div className="reminder" role="alert">
          <AlertTriangle size={18} />
          <div>
            <div className="settings-row-label">账户安全提醒</div>
            <div>
              你尚未绑定手机或邮箱，新设备登录时无法获得二次验证保护。
              <button
                type="button"
                className="link-button"
                onClick={() => {
                  setReminderDismissed(true);
                  document.getElementById('bind-section')?.scrollIntoView?.({ behavior: 'smooth' });
                }}
              >
                立即设置
              </button>
            </div>
          </div>
          <button type="button" title="关闭" aria-label="关闭" onClick={() => setReminderDismissed(true)}>
            <X size={16} />
          </button>
        </div>
      )}

      <section className="settings-card account-card">
        <button type="button" className="avatar-circle" style={{ width: 64, height: 64, fontSize: 24, padding: 0 }} onClick={() => setAvatarOpen(true)} data-testid="account-avatar">
          {storeAvatar ? <img src={storeAvatar} alt="" /> : <span>{letter}</span>}
          <span className="avatar-hover">更换头像</span>
        </button>
        <div>
          <div className="settings-row-label" data-testid="account-name">
            {account?.username || serverUser?.username || '用户名'}
          </div>
          <div className="settings-row-desc" data-testid="account-id">
            ID: {account?.id || serverUser?.id || '-'}
          </div>
        </div>
      </section>

      <section className="settings-card">
        <div id="bind-section" />
        <h4 className="block-heading">
          <Key size={16} />
          安全设置
        </h4>
        <BindingRow
          icon={Phone}
          label="绑定手机"
          desc={account?.phone ? `已绑定: ${account.phone}` : '未绑定'}
          bound={!!account?.phone}
          onAction={() => dispatchBinding({ type: 'open', kind: 'phone' })}
        />
        <BindingRow
          icon={Mail}
          label="绑定邮箱"
          desc={account?.email ? `已绑定: ${account.email}` : '未绑定'}
          bound={!!account?.email}
          onAction={() => dispatchBinding({ type: 'open', kind: 'email' })}
        />
        <div className="settings-row">
          <div className="settings-row-text">
            <Lock size={18} className="settings-row-icon" />
            <div className="settings-row-label">登录密码</div>
          </div>
          <button type="button" className="settings-button" onClick={() => setPasswordOpen(true)}>
            修改密码
          </button>
        </div>
      </section>

      <LoginDevices userId={userId} sessions={sessions} deviceInfo={deviceInfo} deleteSession={(u, s) => apiClient.deleteSession(u, s)} reload={() => void load()} />

      <section className="settings-card">
        <h4 className="block-heading">
          <Shield size={16} />
          安全日志
        </h4>
        {logs.length === 0 ? (
          <div className="settings-row-desc">暂无安全日志</div>
        ) : (
          logs.map((entry, index) => (
            <div key={entry.id ?? index} className="settings-row" data-testid="security-log">
              <span className="settings-row-text">
                <Clock size={14} />
                {entry.action}
              </span>
              <span className="settings-row-desc">{entry.created_at ? new Date(entry.created_at).toLocaleString() : ''}</span>
            </div>
          ))
        )}
      </section>

      <section className="settings-card danger-zone">
        <h4 className="block-heading">
          <AlertTriangle size={16} color="#ef4444" />
          危险操作
        </h4>
        <div className="settings-row">
          <span className="settings-row-desc">删除所有数据，此操作不可逆</span>
          <button type="button" className="settings-button danger" onClick={() => void deleteAccount()}>
            注销账号
          </button>
        </div>
      </section>

      {binding.open === 'phone' && (
        <ContactBindDialog
          title="绑定手机"
          icon={Phone}
          value={binding.phone.value}
          code={binding.phone.code}
          countdown={phoneCountdown.seconds}
          onValueChange={(value) => edit('phone', { value })}
          onCodeChange={(code) => edit('phone', { code })}
          onSendCode={() => sendCode('phone')}
          canSend={phoneCountdown.seconds === 0 && binding.phone.value.length === 11}
          inputType="tel"
          inputPlaceholder="请输入手机号"
          inputMaxLength={11}
          onSubmit={() => bind('phone')}
          onClose={closeBinding}
          error={binding.phone.error}
        />
      )}
      {binding.open === 'email' && (
        <ContactBindDialog
          title="绑定邮箱"
          icon={Mail}
          value={binding.email.value}
          code={binding.email.code}
          countdown={emailCountdown.seconds}
          onValueChange={(value) => edit('email', { value })}
          onCodeChange={(code) => edit('email', { code })}
          onSendCode={() => sendCode('email')}
          canSend={emailCountdown.seconds === 0 && binding.email.value.includes('@')}
          inputType="email"
          inputPlaceholder="请输入邮箱地址"
          inputMaxLength={0}
          onSubmit={() => bind('email')}
          onClose={closeBinding}
          error={binding.email.error}
        />
      )}
      {passwordOpen && <PasswordDialog userId={userId} onClose={() => setPasswordOpen(false)} onChanged={passwordChanged} />}
      {changedNotice && (
        <div className="center-notice" data-testid="password-changed">
          ✅ 修改成功
        </div>
      )}
      <AvatarChangeDialog
        isOpen={avatarOpen}
        onClose={() => setAvatarOpen(false)}
        onSelect={(url) => void avatarPicked(url)}
        currentAvatarUrl={serverUser?.avatar}
        fallbackLetter={initialOf(serverUser?.username, '')}
      />
    </div>
  );
}
