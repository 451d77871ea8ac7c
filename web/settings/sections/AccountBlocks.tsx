// The account page's blocks: the security reminder, the account card, the bindings, the
// security log and the danger zone.
import { AlertTriangle, Clock, Key, Lock, Mail, Phone, Shield, X } from 'lucide-react';
import type { SecurityLog } from '../../core/api';
import { BindingRow } from './ContactBindDialog';
import type { AccountInfo } from './accountRoad';
import type { ContactKind } from './contactBinding';

export function SecurityReminder({ onDismiss }: { onDismiss: () => void }) {
  return (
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
              onDismiss();
              document.getElementById('bind-section')?.scrollIntoView?.({ behavior: 'smooth' });
            }}
          >
            立即设置
          </button>
        </div>
      </div>
      <button type="button" title="关闭" aria-label="关闭" onClick={onDismiss}>
        <X size={16} />
      </button>
    </div>
  );
}

export function AccountCard(props: { name: string; id: string; avatar: string; letter: string; onAvatar: () => void }) {
  return (
    <section className="settings-card account-card">
      <button type="button" className="avatar-circle" style={{ width: 64, height: 64, fontSize: 24, padding: 0 }} onClick={props.onAvatar} data-testid="account-avatar">
        {props.avatar ? <img src={props.avatar} alt="" /> : <span>{props.letter}</span>}
        <span className="avatar-hover">更换头像</span>
      </button>
      <div>
        <div className="settings-row-label" data-testid="account-name">
          {props.name}
        </div>
        <div className="settings-row-desc" data-testid="account-id">
          ID: {props.id}
        </div>
      </div>
    </section>
  );
}

export function SecuritySettings(props: { account: AccountInfo | null; onBind: (kind: ContactKind) => void; onPassword: () => void }) {
  const { account } = props;
  return (
    <section className="settings-card">
      <div id="bind-section" />
      <h4 className="block-heading">
        <Key size={16} />
        安全设置
      </h4>
      <BindingRow icon={Phone} label="绑定手机" desc={account?.phone ? `已绑定: ${account.phone}` : '未绑定'} bound={!!account?.phone} onAction={() => props.onBind('phone')} />
      <BindingRow icon={Mail} label="绑定邮箱" desc={account?.email ? `已绑定: ${account.email}` : '未绑定'} bound={!!account?.email} onAction={() => props.onBind('email')} />
      <div className="settings-row">
        <div className="settings-row-text">
          <Lock size={18} className="settings-row-icon" />
          <div className="settings-row-label">登录密码</div>
        </div>
        <button type="button" className="settings-button" onClick={props.onPassword}>
          修改密码
        </button>
      </div>
    </section>
  );
}

export function SecurityLogBlock({ logs }: { logs: SecurityLog[] }) {
  return (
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
  );
}

export function DangerZone({ onDelete }: { onDelete: () => void }) {
  return (
    <section className="settings-card danger-zone">
      <h4 className="block-heading">
        <AlertTriangle size={16} color="#ef4444" />
        危险操作
      </h4>
      <div className="settings-row">
        <span className="settings-row-desc">删除所有数据，此操作不可逆</span>
        <button type="button" className="settings-button danger" onClick={onDelete}>
          注销账号
        </button>
      </div>
    </section>
  );
}
