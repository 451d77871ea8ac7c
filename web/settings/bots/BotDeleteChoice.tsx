// The choice between deleting a bot alone and deleting it with its local agent.
import { BusyButton } from '../../chat/ui';
import type { Busy } from '../../core/busy';

export interface BotDeleteChoiceProps {
  agentId: string | null;
  offerAgent: boolean;
  mode: 0 | 1;
  onMode: (mode: 0 | 1) => void;
  /** The deletion's busy state, held by the owner so it can keep the choice open meanwhile. */
  busy: Busy;
  onCancel: () => void;
  onConfirm: () => Promise<void>;
}

export function BotDeleteChoice({ agentId, offerAgent, mode, onMode, busy, onCancel, onConfirm }: BotDeleteChoiceProps) {
  const running = busy.busy;
  return (
    <div className="bots-delete" data-testid="bot-delete">
      <h3 className="bots-delete-title">删除机器人</h3>
      <p className="bots-muted">此操作不可恢复，请选择删除方式：</p>
      <label className={mode === 0 ? 'bots-option bots-option-on' : 'bots-option'}>
        <input type="radio" name="bot-delete-mode" checked={mode === 0} onChange={() => onMode(0)} disabled={running} />
        <span>
          <span className="bots-option-title">仅删除澜贝机器人</span>
          <span className="bots-option-note">保留绑定的 OpenClaw Agent</span>
        </span>
      </label>
      {offerAgent && (
        <label className={mode === 1 ? 'bots-option bots-option-on' : agentId ? 'bots-option' : 'bots-option bots-option-off'}>
          <input
            type="radio"
            name="bot-delete-mode"
            data-testid="bot-delete-with-agent"
            checked={mode === 1}
            onChange={() => onMode(1)}
            disabled={running || !agentId}
          />
          <span>
            <span className="bots-option-title">删除澜贝机器人及绑定的 Agent</span>
            <span className="bots-option-note">{agentId ? `同时删除 OpenClaw Agent: ${agentId}` : '未绑定 Agent'}</span>
          </span>
        </label>
      )}
      <div className="ui-actions">
        <button type="button" className="ui-button" onClick={onCancel} disabled={running}>
          取消
        </button>
        <BusyButton className="ui-button ui-button-danger" busy={busy} busyText="删除中..." spinner={false} onPress={onConfirm}>
          确定删除
        </BusyButton>
      </div>
    </div>
  );
}
