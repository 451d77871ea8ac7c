// One bot's details: rename, avatar, id and token, token reset, deletion and its conversation.
import { useState } from 'react';
import { Copy, Eye, EyeOff, Pencil } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { AvatarChangeDialog } from '../AvatarChangeDialog';
import { copyText } from '../../core/clipboard';
import { botDisplayName } from './botRules';
import { useBotDetail } from './botDetailState';
import type { BoundAgent } from './botDetailRoad';
import type { UserBot } from './types';
import { maskSecret } from '../sections/hubRules';
import { initialOf } from '../picture';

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
  const detail = useBotDetail(bot, { onBotChanged, onSaved });
  const { avatar, editing, editName, finishRename } = detail;
  const [avatarOpen, setAvatarOpen] = useState(false);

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
            onChange={(e) => detail.typeName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void finishRename();
            }}
            onBlur={() => void finishRename()}
          />
        ) : (
          <h3 className="bots-detail-name">
            {botDisplayName(bot.name)}
            <button type="button" className="bots-icon-button" aria-label="编辑名称" onClick={detail.startRename}>
              <Pencil size={14} />
            </button>
          </h3>
        )}
        <BotDetailRows bot={bot} agent={detail.agent} />
        <div className="ui-actions">
          {canResetToken && (
            <BusyButton className="ui-button" onPress={detail.resetToken}>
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
        {detail.error && <div className="bots-error">{detail.error}</div>}
        {detail.dirty && (
          <BusyButton className="ui-button ui-button-primary" onPress={detail.save}>
            保存更改
          </BusyButton>
        )}
      </Modal>
      <AvatarChangeDialog
        isOpen={avatarOpen}
        onClose={() => setAvatarOpen(false)}
        currentAvatarUrl={avatar}
        fallbackLetter={(bot.name ?? '').charAt(0).toUpperCase()}
        onSelect={detail.chooseAvatar}
      />
    </>
  );
}

// The bot's id, status, agent, creation time and token.
function BotDetailRows({ bot, agent }: { bot: UserBot; agent: BoundAgent | null }) {
  const [tokenShown, setTokenShown] = useState(false);
  const status = statusOf(bot);
  return (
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
  );
}
