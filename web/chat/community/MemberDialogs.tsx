// The members tab's dialogs: removing a member, inviting one and adding the user's bots.
import { Bot, Check, Copy, LoaderCircle, Monitor, Search } from 'lucide-react';
import type { ReactNode } from 'react';
import { imageUrl } from '../sidebar/sidebarModel';
import { copyText } from '../../core/clipboard';
import { useBusy, type Busy } from '../../core/busy';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { MAX_BOTS_AT_ONCE } from './members';
import { useMembersTab, useMembersTabActions, type Device } from './membersTabStore';

interface ButtonsProps {
  onCancel: () => void;
  action: ReactNode;
  busyText?: string;
  onAction: () => unknown;
  busy?: Busy;
  disabled?: boolean;
  danger?: boolean;
}

/** "取消" and the action's busy button; the action is primary, or red for `danger`. */
function Buttons({ onCancel, action, busyText, onAction, busy, disabled, danger }: ButtonsProps) {
  return (
    <>
      <button type="button" className="ui-button" onClick={onCancel}>
        取消
      </button>
      <BusyButton
        className={danger ? 'ui-button ui-button-danger' : 'ui-button ui-button-primary'}
        busy={busy}
        busyText={busyText}
        disabled={disabled}
        onPress={onAction}
      >
        {action}
      </BusyButton>
    </>
  );
}

export function RemoveMemberDialog({ serverId }: { serverId: string }) {
  const removal = useMembersTab((s) => s.removal);
  const { cancelRemoval, confirmRemoval } = useMembersTabActions();
  return (
    <Modal
      isOpen={removal !== null}
      onClose={cancelRemoval}
      role="alertdialog"
      width={400}
      layer={Z_ORDER.confirmDialog}
      testId="removal-overlay"
      title="确认移出成员"
      footer={<Buttons danger onCancel={cancelRemoval} onAction={() => confirmRemoval(serverId)} busyText="移除中..." action="确认移除" />}
    >
      <p>
        确定要将 <b>{removal?.username}</b> 移出本社团吗？此操作不可逆。
      </p>
    </Modal>
  );
}

function InviteResult() {
  const result = useMembersTab((s) => s.invite.result);
  if (!result) return null;
  return (
    <div className="cs-invite-ok" data-testid="invite-result">
      <div>✅ 邀请成功！</div>
      <div>
        邀请码：<span className="cs-mono">{result.code}</span>
        <button type="button" className="cs-icon-button" title="复制邀请码" onClick={() => void copyText(result.code ?? '')}>
          <Copy size={12} />
        </button>
      </div>
      <div>有效期至：{new Date(result.expireAt).toLocaleString('zh-CN')}</div>
    </div>
  );
}

export function InviteMemberDialog({ serverId }: { serverId: string }) {
  const { open, text, error } = useMembersTab((s) => s.invite);
  const { closeInvite, setInviteText, submitInvite } = useMembersTabActions();
  // Enter in the field and the button send the one invitation.
  const sending = useBusy();
  const send = () => submitInvite(serverId);
  return (
    <Modal
      isOpen={open}
      onClose={closeInvite}
      width={420}
      layer={Z_ORDER.confirmDialog}
      testId="invite-overlay"
      title="邀请成员"
      footer={<Buttons onCancel={closeInvite} busy={sending} disabled={!text.trim()} onAction={send} busyText="邀请中..." action="邀请" />}
    >
      <p className="ui-muted">输入对方的用户 ID号/邮箱/手机号，发送邀请加入本社团</p>
      <div className="cs-search">
        <Search size={14} />
        <input
          className="ui-input"
          autoFocus
          placeholder="输入 用户ID号/邮箱/手机号..."
          value={text}
          onChange={(e) => setInviteText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') sending.press(send);
          }}
        />
      </div>
      <InviteResult />
      {error && <div className="cs-invite-error">{error}</div>}
    </Modal>
  );
}

function BotRow({ bot }: { bot: Device['bots'][number] }) {
  const selected = useMembersTab((s) => s.bots.selected.includes(bot.bot_id));
  const full = useMembersTab((s) => s.bots.selected.length >= MAX_BOTS_AT_ONCE) && !selected;
  const { toggleBot } = useMembersTabActions();
  return (
    <div
      role="checkbox"
      aria-checked={selected}
      aria-disabled={full}
      className={full ? 'cs-bot-row cs-dim' : 'cs-bot-row'}
      data-testid={`pick-bot-${bot.bot_id}`}
      onClick={() => !full && toggleBot(bot.bot_id)}
    >
      <span className={selected ? 'cs-box cs-box-on' : 'cs-box'}>{selected && <Check size={10} />}</span>
      <div className="cs-avatar" style={{ width: 28, height: 28 }}>
        {bot.avatar_url ? <img src={imageUrl(bot.avatar_url)} alt="" /> : <Bot size={14} />}
      </div>
      <span>{bot.name || '未命名'}</span>
      <span className="cs-mono">{bot.bot_id}</span>
    </div>
  );
}

function BotList() {
  const loading = useMembersTab((s) => s.bots.loading);
  const devices = useMembersTab((s) => s.bots.devices);
  if (loading) {
    return (
      <div className="cs-center">
        <LoaderCircle size={18} className="ui-spin" />
      </div>
    );
  }
  if (devices.length === 0) {
    return (
      <div className="cs-center">
        <Bot size={20} />
        暂无机器人
      </div>
    );
  }
  return devices.map((d) => (
    <div key={d.deviceId} className="cs-device">
      <div className="cs-device-head">
        <Monitor size={14} />
        {d.deviceName}
      </div>
      {d.bots.map((b) => (
        <BotRow key={b.bot_id} bot={b} />
      ))}
    </div>
  ));
}

export function AddBotsDialog({ serverId }: { serverId: string }) {
  const open = useMembersTab((s) => s.bots.open);
  const count = useMembersTab((s) => s.bots.selected.length);
  const { closeBots, addBots } = useMembersTabActions();
  const footer = (
    <>
      <span className="ui-muted ui-grow" data-testid="bots-footer">
        已选 {count}/{MAX_BOTS_AT_ONCE} 个机器人
      </span>
      <Buttons onCancel={closeBots} disabled={count === 0} onAction={() => addBots(serverId)} busyText="添加中..." action="确定" />
    </>
  );
  return (
    <Modal isOpen={open} onClose={closeBots} width={520} layer={Z_ORDER.confirmDialog} testId="bots-overlay" title="添加机器人到社团" footer={footer}>
      <p className="ui-muted">勾选要添加的机器人，可多选</p>
      <div className="cs-bot-scroll">
        <BotList />
      </div>
    </Modal>
  );
}
