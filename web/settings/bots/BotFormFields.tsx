// The fields and buttons both bot-creation dialogs share: name, agent id with its workspace
// folder, identity text, the error box, and cancel / create.
import { sanitizeAgentId } from './botRules';
import type { BoundBotCreation } from './useBoundBotCreation';

export interface BotFormFieldsProps {
  form: BoundBotCreation;
  namePlaceholder: string;
  exampleAgentId: string;
  identityLabel: string;
  identityPlaceholder: string;
  onCreate: () => void;
}

export function BotFormFields(props: BotFormFieldsProps) {
  const { form, exampleAgentId } = props;
  const { name, agentId, identity } = form.fields;
  return (
    <>
      <label className="bots-field">
        <span>机器人名称</span>
        <input className="bots-input" placeholder={props.namePlaceholder} value={name} onChange={(e) => form.fields.setName(e.target.value)} />
      </label>
      <label className="bots-field">
        <span>
          Agent ID <span className="bots-muted">（拼音/英文，不含标点）</span>
        </span>
        <input
          className="bots-input bots-mono"
          placeholder={`如：${exampleAgentId}`}
          value={agentId}
          onChange={(e) => form.fields.setAgentId(sanitizeAgentId(e.target.value))}
        />
        <span className="bots-hint">工作目录：~/.openclaw/workspace/{agentId || exampleAgentId}</span>
      </label>
      <label className="bots-field">
        <span>{props.identityLabel}</span>
        <textarea
          className="bots-input"
          rows={4}
          placeholder={props.identityPlaceholder}
          value={identity}
          onChange={(e) => form.fields.setIdentity(e.target.value)}
        />
      </label>
      {form.error && <div className="bots-error">{form.error}</div>}
      <div className="bots-actions">
        <button type="button" className="bots-button" onClick={form.close}>
          取消
        </button>
        <button
          type="button"
          className="bots-button bots-button-primary"
          disabled={!name.trim() || !agentId.trim() || form.creating}
          onClick={props.onCreate}
        >
          {form.creating ? '创建中...' : '创建并绑定'}
        </button>
      </div>
    </>
  );
}
