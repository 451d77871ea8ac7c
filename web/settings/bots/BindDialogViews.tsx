// The agent binding dialog's views: the list of this machine's agents and the bot name field of
// an agent's binding view.
import { BusyButton } from '../../chat/ui';
import { absoluteUrl } from '../../core/absoluteUrl';
import { initialOf } from '../picture';
import type { AgentRow } from './bindAgentRoad';
import type { BindDialogState, BindView } from './bindDialogState';

export const BOUND_ELSEWHERE_TEXT = '已绑定其他账号';

interface AgentListProps {
  rows: AgentRow[];
  loading: boolean;
  listError: string;
  onRetry: () => Promise<void>;
  onBind: (row: AgentRow) => void;
}

export function AgentList({ rows, loading, listError, onRetry, onBind }: AgentListProps) {
  return (
    <div className="bots-face" data-testid="bind-list">
      <p className="bots-muted">以下为本机 OpenClaw Gateway 上的 Agent 列表。 已绑定的 Agent 将自动关联澜贝机器人在线状态。</p>
      {listError && (
        <div className="bots-error">
          {listError}
          <BusyButton className="bots-button" showFailure={false} onPress={onRetry}>
            重试
          </BusyButton>
        </div>
      )}
      <div className="bots-agent-list">
        {loading ? (
          <div className="bots-muted">正在从 Gateway 获取 Agent 列表...</div>
        ) : rows.length === 0 ? (
          <div className="bots-empty">
            <div>暂无可用的 Agent</div>
            <div className="bots-muted">请先在 OpenClaw 中创建 Agent，或检查 Gateway 是否正在运行</div>
          </div>
        ) : (
          rows.map((row) => <AgentRowItem key={row.agentAccount} row={row} onBind={onBind} />)
        )}
      </div>
    </div>
  );
}

function AgentRowItem({ row, onBind }: { row: AgentRow; onBind: (row: AgentRow) => void }) {
  return (
    <div className="bots-agent-row" data-testid="agent-row">
      <span className="bots-avatar bots-avatar-small">{row.identityEmoji || initialOf(row.name, 'A')}</span>
      <span className="bots-agent-text">
        <span>{row.identityName || row.name}</span>
        <code className="bots-muted">{row.id}</code>
      </span>
      {row.binding ? (
        <span className="bots-agent-bound">
          <span className="bots-online"> 已绑定</span>
          <span className="bots-avatar bots-avatar-small">
            {row.binding.bot_avatar ? <img src={absoluteUrl(row.binding.bot_avatar)} alt="" /> : initialOf(row.binding.bot_name, 'B')}
          </span>
          <span>{row.binding.bot_name}</span>
        </span>
      ) : row.boundElsewhere ? (
        <span className="bots-agent-bound bots-muted" data-testid="agent-bound-elsewhere">
          {BOUND_ELSEWHERE_TEXT}
        </span>
      ) : (
        <button type="button" className="bots-button bots-button-primary" onClick={() => onBind(row)}>
          点击绑定
        </button>
      )}
    </div>
  );
}

interface BotNameFieldProps {
  view: BindView;
  setView: BindDialogState['setView'];
  editForm: BindDialogState['editForm'];
}

// The name from IDENTITY.md, which a press turns into an editor.
export function BotNameField({ view, setView, editForm }: BotNameFieldProps) {
  const { identityLoading, editing, editedName, form } = view;
  return (
    <div className="bots-field">
      <span>
        机器人名称 <span className="bots-muted">(来自 IDENTITY.md)</span>
      </span>
      {identityLoading ? (
        <span className="bots-muted">加载中...</span>
      ) : editing ? (
        <span className="bots-inline">
          <input className="bots-input" data-testid="bind-name-input" autoFocus value={editedName} onChange={(e) => setView({ editedName: e.target.value })} />
          <button
            type="button"
            className="bots-button"
            onClick={() => {
              editForm({ botName: editedName });
              setView({ editing: false });
            }}
          >
            完成
          </button>
          <button
            type="button"
            className="bots-button"
            onClick={() => {
              setView({ editedName: form.botName });
              setView({ editing: false });
            }}
          >
            取消
          </button>
        </span>
      ) : (
        <button
          type="button"
          className="bots-name-box"
          data-testid="bind-name"
          title="点击修改名称"
          onClick={() => {
            setView({ editedName: form.botName });
            setView({ editing: true });
          }}
        >
          {form.botName || '未设置'}
        </button>
      )}
    </div>
  );
}
