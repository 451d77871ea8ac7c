import { useState, type MouseEvent } from 'react';
import { AlertTriangle, Cpu, Info, Laptop, Monitor, Smartphone, Trash2, type LucideIcon } from 'lucide-react';
import { BusyButton, ContextMenu, MenuItem, MenuSeparator, Modal, Z_ORDER } from '../../chat/ui';
import type { DeviceInfo } from '../../core/store';
import type { LoginSession } from '../../core/api';

// The icon of a session's operating system (its os, else its device text).
export function deviceIconOf(text: string | undefined): LucideIcon {
  const t = (text ?? '').toLowerCase();
  if (t.includes('windows') || t.includes('win')) return Monitor;
  if (t.includes('mac') || t.includes('darwin')) return Monitor;
  if (t.includes('linux') || t.includes('ubuntu') || t.includes('debian')) return Cpu;
  if (t.includes('android')) return Smartphone;
  if (t.includes('ios') || t.includes('iphone')) return Smartphone;
  return Laptop;
}

export function deviceIcon(text: string | undefined, size = 24) {
  const Icon = deviceIconOf(text);
  return <Icon size={size} />;
}

export function isCurrentSession(session: LoginSession, deviceInfo: DeviceInfo | null): boolean {
  return (!!deviceInfo && deviceInfo.machineHash === session.machine_hash) || session.is_current === true;
}

export function sessionName(session: LoginSession): string {
  return session.device_name || session.device || '未知设备';
}

function hardware(session: LoginSession): string {
  return [session.brand, session.model].filter((part) => !!part).join(' · ');
}

const online = (s: LoginSession) => s.online_status === 'online';

export interface DeviceDetailsDialogProps {
  session: LoginSession;
  isCurrent: boolean;
  onClose: () => void;
  onDelete: () => void;
}

export function DeviceDetailsDialog({ session, isCurrent, onClose, onDelete }: DeviceDetailsDialogProps) {
  const rows: [string, string][] = [
    ['设备名称', session.device_name || session.device || '-'],
    ['品牌', session.brand || '-'],
    ['型号', session.model || '-'],
    ['操作系统', session.os || '-'],
    ['在线状态', online(session) ? '在线' : '离线'],
    ['IP 地址', session.ip || '-'],
    ['最后活跃', session.last_active || '-'],
  ];
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={onClose}>
        关闭
      </button>
      {isCurrent ? (
        <button type="button" className="ui-button ui-button-danger" disabled title="无法删除当前设备">
          不可删除
        </button>
      ) : (
        <button type="button" className="ui-button ui-button-danger" title="删除此设备的登录" onClick={onDelete}>
          删除设备
        </button>
      )}
    </>
  );
  return (
    <Modal
      isOpen
      onClose={onClose}
      width={440}
      layer={Z_ORDER.dialog}
      testId="device-details"
      label="设备信息"
      title={
        <>
          <Info size={18} />
          设备信息
        </>
      }
      footer={footer}
    >
      <div className={isCurrent ? 'device-summary current' : 'device-summary'}>
        <span className="device-icon big">
          {deviceIcon(session.os || session.device, 32)}
          <span className={`status-dot ${online(session) ? 'online' : 'offline'}`} />
        </span>
        <div>
          <div className="settings-row-label">{sessionName(session)}</div>
          <div className="settings-row-desc">{hardware(session) || '-'}</div>
          {isCurrent && <span className="tag-accent">● 当前设备</span>}
        </div>
      </div>
      <dl className="device-rows">
        {rows.map(([label, value]) => (
          <div key={label} className="device-row">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </Modal>
  );
}

export interface LoginDevicesProps {
  userId: string;
  sessions: LoginSession[];
  deviceInfo: DeviceInfo | null;
  deleteSession: (userId: string, sessionId: string) => Promise<unknown>;
  reload: () => void;
}

interface PendingSignOut {
  deviceName: string;
  sessionId: string;
}

function DeviceCard(props: { session: LoginSession; current: boolean; onOpen: () => void; onMenu: (x: number, y: number) => void; onSignOut: () => void }) {
  const { session, current } = props;
  return (
    <div
      className={current ? 'device-card current' : 'device-card'}
      data-testid="device-card"
      onClick={props.onOpen}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
    >
      <span className="device-icon">
        {deviceIcon(session.os || session.device, 24)}
        <span className={`status-dot ${online(session) ? 'online' : 'offline'}`} />
      </span>
      <div className="device-card-text">
        <div className="settings-row-label">
          {sessionName(session)}
          {current && <span className="tag-accent">当前</span>}
        </div>
        <div className="settings-row-desc">
          <span className={online(session) ? 'text-success' : ''}>{online(session) ? '● 在线' : '○ 离线'}</span> {hardware(session) || session.os || '未知系统'}
        </div>
      </div>
      {current ? (
        <button type="button" className="device-delete" disabled title="无法删除当前设备" onClick={(e) => e.stopPropagation()}>
          <Trash2 size={14} /> 删除
        </button>
      ) : (
        <button
          type="button"
          className="device-delete"
          title="删除设备"
          onClick={(e) => {
            e.stopPropagation();
            props.onSignOut();
          }}
        >
          <Trash2 size={14} /> 删除
        </button>
      )}
    </div>
  );
}

function DeviceMenu(props: { at: { x: number; y: number }; current: boolean; onClose: () => void; onDetails: () => void; onRemove: () => void }) {
  return (
    <ContextMenu x={props.at.x} y={props.at.y} onClose={props.onClose}>
      <MenuItem onClick={props.onDetails}>
        <Info size={14} /> 设备信息
      </MenuItem>
      {!props.current && <MenuSeparator />}
      {!props.current && (
        <MenuItem danger onClick={props.onRemove}>
          <Trash2 size={14} /> 删除设备
        </MenuItem>
      )}
    </ContextMenu>
  );
}

function SignOutConfirm({ deviceName, onCancel, onConfirm }: { deviceName: string; onCancel: () => void; onConfirm: () => Promise<void> }) {
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={onCancel}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-danger" onPress={onConfirm}>
        退出设备
      </BusyButton>
    </>
  );
  const title = (
    <>
      <AlertTriangle size={18} color="#ef4444" />
      确认退出设备
    </>
  );
  return (
    <Modal isOpen onClose={onCancel} width={440} layer={Z_ORDER.confirmDialog} role="alertdialog" testId="signout-confirm" title={title} footer={footer}>
      <p>确定要退出设备「{deviceName}」的登录吗？ 该设备将无法再接收消息和访问你的账户。</p>
    </Modal>
  );
}

// The block of sign-in devices of the account page: cards, their menu, details and sign-out.
export function LoginDevices({ userId, sessions, deviceInfo, deleteSession, reload }: LoginDevicesProps) {
  const [details, setDetails] = useState<LoginSession | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; session: LoginSession } | null>(null);
  const [pending, setPending] = useState<PendingSignOut | null>(null);

  const askSignOut = (session: LoginSession) => setPending({ deviceName: sessionName(session), sessionId: session.id ?? '' });

  const removeFromMenu = async (session: LoginSession) => {
    setMenu(null);
    if (!window.confirm(`确定要退出设备「${sessionName(session)}」的登录吗？`)) return;
    try {
      await deleteSession(userId, session.id ?? '');
      reload();
    } catch {
      // the session stays in the list
    }
  };

  const confirmSignOut = async () => {
    if (!pending) return;
    // A failure stays in the confirmation, beside the button that was pressed.
    await deleteSession(userId, pending.sessionId);
    setPending(null);
    setDetails(null);
    reload();
  };

  return (
    <section className="settings-card">
      <h4 className="block-heading">
        <Monitor size={16} />
        登录设备管理
      </h4>
      {sessions.length === 0 ? (
        <div className="settings-row-desc">暂无登录设备</div>
      ) : (
        <div className="device-grid">
          {sessions.map((session, index) => (
            <DeviceCard
              key={session.id ?? index}
              session={session}
              current={isCurrentSession(session, deviceInfo)}
              onOpen={() => setDetails(session)}
              onMenu={(x, y) => setMenu({ x, y, session })}
              onSignOut={() => askSignOut(session)}
            />
          ))}
        </div>
      )}

      {menu && (
        <DeviceMenu
          at={menu}
          current={isCurrentSession(menu.session, deviceInfo)}
          onClose={() => setMenu(null)}
          onDetails={() => {
            setDetails(menu.session);
            setMenu(null);
          }}
          onRemove={() => void removeFromMenu(menu.session)}
        />
      )}

      {details && (
        <DeviceDetailsDialog
          session={details}
          isCurrent={isCurrentSession(details, deviceInfo)}
          onClose={() => setDetails(null)}
          onDelete={() => askSignOut(details)}
        />
      )}

      {pending && <SignOutConfirm deviceName={pending.deviceName} onCancel={() => setPending(null)} onConfirm={confirmSignOut} />}
    </section>
  );
}
