// The members tab's dialogs: removing a member, inviting one and adding the user's bots.
import { Bot, Check, Copy, LoaderCircle, Monitor, Search } from 'lucide-react';
import { imageUrl } from '../sidebar/sidebarModel';
import { copyText } from '../../core/clipboard';
import { MAX_BOTS_AT_ONCE } from './members';
import { useMembersTab, useMembersTabActions, type Device } from './membersTabStore';
import { Overlay, OverlayButtons, Working } from './Overlay';

export function RemoveMemberDialog({ serverId }: { serverId: string }) {
  const removal = useMembersTab((s) => s.removal);
  const { cancelRemoval, confirmRemoval } = useMembersTabActions();
  if (!removal) return null;
  return (
    <Overlay testId="removal-overlay" role="alertdialog" className="cs-confirm" onClose={cancelRemoval}>
      <div className="cs-title">确认移出成员</div>
      <p>
        确定要将 <b>{removal.username}</b> 移出本社团吗？此操作不可逆。
      </p>
      <OverlayButtons
        danger
        onCancel={cancelRemoval}
        disabled={removal.busy}
        onAction={() => void confirmRemoval(serverId)}
        action={removal.busy ? <Working text="移除中..." /> : '确认移除'}
      />
    </Overlay>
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
  const { open, text, busy, error } = useMembersTab((s) => s.invite);
  const { closeInvite, setInviteText, submitInvite } = useMembersTabActions();
  if (!open) return null;
  return (
    <Overlay testId="invite-overlay" className="cs-w420" onClose={closeInvite}>
      <div className="cs-title">邀请成员</div>
      <p className="cs-muted">输入对方的用户 ID号/邮箱/手机号，发送邀请加入本社团</p>
      <div className="cs-search">
        <Search size={14} />
        <input
          className="cs-input"
          autoFocus
          placeholder="输入 用户ID号/邮箱/手机号..."
          value={text}
          onChange={(e) => setInviteText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void submitInvite(serverId);
          }}
        />
      </div>
      <InviteResult />
      {error && <div className="cs-invite-error">{error}</div>}
      <OverlayButtons
        onCancel={closeInvite}
        disabled={!text.trim() || busy}
        onAction={() => void submitInvite(serverId)}
        action={busy ? <Working text="邀请中..." /> : '邀请'}
      />
    </Overlay>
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
        <LoaderCircle size={18} className="cs-spin" />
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
  const adding = useMembersTab((s) => s.bots.adding);
  const count = useMembersTab((s) => s.bots.selected.length);
  const { closeBots, addBots } = useMembersTabActions();
  if (!open) return null;
  return (
    <Overlay testId="bots-overlay" className="cs-w520" onClose={closeBots}>
      <div className="cs-title">添加机器人到社团</div>
      <p className="cs-muted">勾选要添加的机器人，可多选</p>
      <div className="cs-bot-scroll">
        <BotList />
      </div>
      <div className="cs-footer">
        <span data-testid="bots-footer">
          已选 {count}/{MAX_BOTS_AT_ONCE} 个机器人
        </span>
        <OverlayButtons
          onCancel={closeBots}
          disabled={count === 0 || adding}
          onAction={() => void addBots(serverId)}
          action={adding ? '添加中...' : '确定'}
        />
      </div>
    </Overlay>
  );
}
