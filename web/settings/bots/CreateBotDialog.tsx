// "自主创建机器人": a bot, its local agent with the typed identity, and their binding, in one step.
import { useState } from 'react';
import { ImagePlus, X } from 'lucide-react';
import { AGENT_ID_ERROR, BIND_FAILED_TEXT, defaultIdentity, displayLocalAvatar, isValidAgentId, sanitizeAgentId } from './botRules';
import { createBoundBot } from './createBotRoad';
import type { UserBot } from './types';
import './bots.css';

export interface CreateBotDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: (bot: UserBot) => void;
  userId: string;
  machineHash?: string;
  deviceName?: string;
}

const EXAMPLE_AGENT_ID = 'my-assistant';

export function CreateBotDialog({ isOpen, onClose, onSuccess, userId, machineHash, deviceName }: CreateBotDialogProps) {
  const [avatar, setAvatar] = useState('');
  const [name, setName] = useState('');
  const [agentId, setAgentId] = useState('');
  const [identity, setIdentity] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState('');

  if (!isOpen) return null;

  const close = () => {
    setName('');
    setAgentId('');
    setIdentity('');
    setAvatar('');
    setError('');
    onClose();
  };

  const create = async () => {
    const botName = name.trim();
    const id = agentId.trim();
    if (!botName || !id || !userId) return;
    if (!isValidAgentId(id)) {
      setError(AGENT_ID_ERROR);
      return;
    }
    setCreating(true);
    setError('');
    const soul = identity.trim();
    const result = await createBoundBot({
      userId,
      name: botName,
      agentId: id,
      identityContent: soul || defaultIdentity(botName),
      avatarPath: avatar || undefined,
      soul: soul || undefined,
      machineHash,
      deviceName,
    });
    if (result.kind === 'createFailed') {
      setError(result.error);
    } else {
      void onSuccess(result.bot);
      if (result.kind === 'created') close();
      else setError(BIND_FAILED_TEXT);
    }
    setCreating(false);
  };

  const shownAvatar = displayLocalAvatar(avatar);
  return (
    <div className="bots-overlay" data-testid="create-bot-dialog">
      <div className="bots-backdrop" onClick={close} data-testid="create-bot-backdrop" />
      <div className="bots-dialog" role="dialog">
        <header className="bots-dialog-head">
          <h3>自主创建机器人</h3>
          <button type="button" className="bots-close" aria-label="关闭" onClick={close}>
            <X size={18} />
          </button>
        </header>
        <div className="bots-avatar bots-avatar-large bots-avatar-dashed">
          {shownAvatar ? <img src={shownAvatar} alt="" /> : <ImagePlus size={24} />}
          <span className="bots-caption">点击上传头像</span>
        </div>
        <label className="bots-field">
          <span>机器人名称</span>
          <input className="bots-input" placeholder="如：小助手" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="bots-field">
          <span>
            Agent ID <span className="bots-muted">（拼音/英文，不含标点）</span>
          </span>
          <input
            className="bots-input bots-mono"
            placeholder={`如：${EXAMPLE_AGENT_ID}`}
            value={agentId}
            onChange={(e) => setAgentId(sanitizeAgentId(e.target.value))}
          />
          <span className="bots-hint">工作目录：~/.openclaw/workspace/{agentId || EXAMPLE_AGENT_ID}</span>
        </label>
        <label className="bots-field">
          <span>Identity 设置</span>
          <textarea className="bots-input" rows={4} placeholder="请输入机器人的身份角色设定" value={identity} onChange={(e) => setIdentity(e.target.value)} />
        </label>
        {error && <div className="bots-error">{error}</div>}
        <div className="bots-actions">
          <button type="button" className="bots-button" onClick={close}>
            取消
          </button>
          <button
            type="button"
            className="bots-button bots-button-primary"
            disabled={!name.trim() || !agentId.trim() || creating}
            onClick={() => void create()}
          >
            {creating ? '创建中...' : '创建并绑定'}
          </button>
        </div>
      </div>
    </div>
  );
}
