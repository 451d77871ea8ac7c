// One bot's details: rename, avatar, id and token, token reset, deletion and its conversation.
import { useEffect, useRef, useState } from 'react';
import { Copy, Eye, EyeOff, Pencil } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { useAppStore } from '../../core/store';
import { AvatarChangeDialog } from '../AvatarChangeDialog';
import { copyText } from '../../core/clipboard';
import { botDisplayName } from './botRules';
import { apiClient } from '../../core/api';
import type { UserBot } from './types';
import { failureText } from '../../core/failure';
import { maskSecret } from '../sections/hubRules';
import { initialOf } from '../picture';
import { absoluteUrl, avatarPath } from '../../core/absoluteUrl';

export interface BotDetailDialogProps {
  bot: UserBot;
  canResetToken: boolean;
  onClose: () => void;
  onBotChanged: (botId: string, fields: Partial<UserBot>) => void;
  onSaved: () => void;
  onDelete: () => void;
  onOpenConversation: () => Promise<unknown> | void;
}

function statusOf(bot: UserBot): { text: string; active: boolean } {
  if (bot.status === 'active') return { text: '活跃', active: true };
  return { text: bot.status || '离线', active: false };
}

function localTime(text: string | undefined): string {
  if (!text) return '';
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? text : time.toLocaleString();
}

export function BotDetailDialog({ bot, canResetToken, onClose, onBotChanged, onSaved, onDelete, onOpenConversation }: BotDetailDialogProps) {
  const [editName, setEditName] = useState(bot.name ?? '');
  const [editing, setEditing] = useState(false);
  const [editAvatar, setEditAvatar] = useState(bot.avatar_url ?? '');
  const [dirty, setDirty] = useState(false);
  const [avatarChanged, setAvatarChanged] = useState(false);
  const [error, setError] = useState('');
  const [agent, setAgent] = useState<{ id: string; name: string } | null>(null);
  const [avatarOpen, setAvatarOpen] = useState(false);
  const [tokenShown, setTokenShown] = useState(false);
  // Enter and the blur that may follow end one edit once.
  const editingRef = useRef(false);

  useEffect(() => {
    let live = true;
    setAgent(null);
    apiClient
      .getBotAgentBinding(bot.bot_id)
      .then((binding) => {
        if (live && binding?.bound === true && binding.agent_id && binding.agent_name) setAgent({ id: binding.agent_id, name: binding.agent_name });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [bot.bot_id]);

  const avatar = avatarChanged ? editAvatar : absoluteUrl(bot.avatar_url);

  const startRename = () => {
    editingRef.current = true;
    setEditing(true);
  };

  const finishRename = async () => {
    if (!editingRef.current) return;
    editingRef.current = false;
    setEditing(false);
    const name = editName.trim();
    if (name === '' || name === (bot.name ?? '')) return;
    try {
      const answer = await apiClient.updateBot(bot.bot_id, { name });
      const newName = answer?.name ?? name;
      onBotChanged(bot.bot_id, { name: newName });
      const store = useAppStore.getState();
      store.setDMChannels(store.dmChannels.map((c) => (c.friendId === bot.bot_id ? { ...c, friendName: newName } : c)));
      setDirty(false);
    } catch {
      // the typed name stays, so the user can save it again
    }
  };

  const resetToken = async () => {
    if (!window.confirm('确定要重置该机器人的 Token 吗？旧 Token 将立即失效。')) return;
    try {
      const answer = await apiClient.resetBotToken(bot.bot_id);
      onBotChanged(bot.bot_id, { token: answer.token });
    } catch (err) {
      console.error('Failed to reset token:', err);
    }
  };

  const save = async () => {
    const patch: { name?: string; avatar_url?: string } = {};
    if (editName !== (bot.name ?? '')) patch.name = editName;
    if (avatarChanged) patch.avatar_url = avatarPath(editAvatar);
    try {
      const answer = await apiClient.updateBot(bot.bot_id, patch);
      onBotChanged(bot.bot_id, { name: answer?.name ?? bot.name, avatar_url: absoluteUrl(answer?.avatar_url) });
      setDirty(false);
      setAvatarChanged(false);
      editingRef.current = false;
      setEditing(false);
      onSaved();
    } catch (err) {
      console.error('[SaveBot]', err);
      setError(failureText(err, '保存失败'));
    }
  };

  const status = statusOf(bot);
  return (
    <>
      <Modal isOpen onClose={onClose} width={440} layer={Z_ORDER.dialog} testId="bot-detail" className="bots-detail" label={botDisplayName(bot.name)}>
        <button type="button" className="bots-avatar bots-avatar-large" data-testid="bot-detail-avatar" onClick={() => setAvatarOpen(true)}>
          {avatar ? <img src={avatar} alt="" /> : <span>{initialOf(bot.name, 'B')}</span>}
          <span className="bots-avatar-overlay">更换头像</span>
        </button>
        {editing ? (
          <input
            className="bots-input"
            data-testid="bot-name-input"
            autoFocus
            value={editName}
            onChange={(e) => {
              setEditName(e.target.value);
              setDirty(true);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void finishRename();
            }}
            onBlur={() => void finishRename()}
          />
        ) : (
          <h3 className="bots-detail-name">
            {botDisplayName(bot.name)}
            <button type="button" className="bots-icon-button" aria-label="编辑名称" onClick={startRename}>
              <Pencil size={14} />
            </button>
          </h3>
        )}
        <dl className="bots-rows">
          <dt>机器人ID</dt>
          <dd>
            <code>{bot.bot_id}</code>
            <button type="button" className="bots-icon-button" aria-label="复制机器人ID" onClick={() => void copyText(bot.bot_id)}>
              <Copy size={14} />
            </button>
          </dd>
          <dt>状态</dt>
          <dd>
            <span className={status.active ? 'bots-pill bots-pill-active' : 'bots-pill'} data-testid="bot-status">
              {status.text}
            </span>
          </dd>
          <dt>Agent Account</dt>
          <dd data-testid="bot-agent">
            {agent ? (
              <>
                <span className="bots-tag">openclaw</span> {agent.name}
              </>
            ) : (
              '未绑定'
            )}
          </dd>
          <dt>创建时间</dt>
          <dd>{localTime(bot.create_time)}</dd>
          <dt>Token</dt>
          <dd>
            <code className="bots-token" data-testid="bot-token">
              {tokenShown ? bot.token : maskSecret(bot.token ?? '')}
            </code>
            <button
              type="button"
              className="bots-icon-button"
              aria-label={tokenShown ? '隐藏Token' : '显示Token'}
              onClick={() => setTokenShown((shown) => !shown)}
            >
              {tokenShown ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
            <button type="button" className="bots-icon-button" aria-label="复制Token" onClick={() => void copyText(bot.token ?? '')}>
              <Copy size={14} />
            </button>
          </dd>
        </dl>
        <div className="ui-actions">
          {canResetToken && (
            <BusyButton className="ui-button" onPress={resetToken}>
              重置Token
            </BusyButton>
          )}
          <button type="button" className="ui-button ui-button-danger" onClick={onDelete}>
            删除机器人
          </button>
          <BusyButton className="ui-button" onPress={onOpenConversation}>
            发送私信
          </BusyButton>
        </div>
        {error && <div className="bots-error">{error}</div>}
        {dirty && (
          <BusyButton className="ui-button ui-button-primary" onPress={save}>
            保存更改
          </BusyButton>
        )}
      </Modal>
      <AvatarChangeDialog
        isOpen={avatarOpen}
        onClose={() => setAvatarOpen(false)}
        currentAvatarUrl={avatar}
        fallbackLetter={(bot.name ?? '').charAt(0).toUpperCase()}
        onSelect={(url: string) => {
          setEditAvatar(url);
          setDirty(true);
          setAvatarChanged(true);
        }}
      />
    </>
  );
}
