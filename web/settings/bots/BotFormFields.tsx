// The fields and buttons both bot-creation dialogs share: name, agent id with its workspace
// folder, identity text, the error box, and cancel / create.
import { BusyButton } from '../../chat/ui';
import { sanitizeAgentId } from './botRules';
import type { BotFields, BoundBotCreation } from './useBoundBotCreation';

export interface BotFormFieldsProps {
  values: Pick<BotFields, 'name' | 'agentId' | 'identity'>;
  onEdit: (patch: Partial<BotFields>) => void;
  error: string;
  onCancel: () => void;
  namePlaceholder: string;
  exampleAgentId: string;
  identityLabel: string;
  identityPlaceholder: string;
  onCreate: () => Promise<void>;
}

// The props of the fields that come from the creation form.
export function formFieldProps(form: BoundBotCreation): Pick<BotFormFieldsProps, 'values' | 'onEdit' | 'error' | 'onCancel'> {
  return { values: form.fields, onEdit: form.edit, error: form.error, onCancel: form.close };
}

export function BotFormFields(props: BotFormFieldsProps) {
  const { exampleAgentId, onEdit } = props;
  const { name, agentId, identity } = props.values;
  return (
    <>
      <label className="bots-field">
        <span>机器人名称</span>
        <input className="bots-input" placeholder={props.namePlaceholder} value={name} onChange={(e) => onEdit({ name: e.target.value })} />
      </label>
      <label className="bots-field">
        <span>
          Agent ID <span className="bots-muted">（拼音/英文，不含标点）</span>
        </span>
        <input
          className="bots-input bots-mono"
          placeholder={`如：${exampleAgentId}`}
          value={agentId}
          onChange={(e) => onEdit({ agentId: sanitizeAgentId(e.target.value) })}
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
          onChange={(e) => onEdit({ identity: e.target.value })}
        />
      </label>
      {props.error && <div className="bots-error">{props.error}</div>}
      <div className="ui-actions">
        <button type="button" className="ui-button" onClick={props.onCancel}>
          取消
        </button>
        <BusyButton
          className="ui-button ui-button-primary"
          disabled={!name.trim() || !agentId.trim()}
          busyText="创建中..."
          spinner={false}
          onPress={props.onCreate}
        >
          创建并绑定
        </BusyButton>
      </div>
    </>
  );
}
