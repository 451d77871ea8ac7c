// The identity groups page of the community settings: the groups in their order, each with
// its colour, and the forms that add and change one.
import { useState, type ReactNode } from 'react';
import { Bot, Check, Loader2, Pencil, Plus, Shield, Trash2 } from 'lucide-react';
import { useBusy, type Busy } from '../../core/busy';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import type { IdentityGroup } from '../services';
import { IDENTITY_GROUP_COLORS } from './identityGroups';
import { failureText } from '../../core/failure';
import { createIdentityGroup, newNameRefusal, updateIdentityGroup } from './identityGroupsRoad';
import { useIdentityGroups } from './identityGroupsState';
import './identityPages.css';

const DEFAULT_COLOR = IDENTITY_GROUP_COLORS[0].value;
const DARK_CHECK_ON = ['#F2F3F5', '#EAB308'];

function Swatches({ value, onPick }: { value: string; onPick: (color: string) => void }) {
  return (
    <div className="swatches">
      {IDENTITY_GROUP_COLORS.map((c) => (
        <button
          key={c.value}
          type="button"
          className="swatch"
          title={c.name}
          style={{ background: c.value }}
          data-testid="swatch"
          onClick={() => onPick(c.value)}
        >
          {value === c.value && <Check size={16} color={DARK_CHECK_ON.includes(c.value) ? '#1E1F22' : '#FFFFFF'} />}
        </button>
      ))}
    </div>
  );
}

interface FormProps {
  title: ReactNode;
  text: string;
  name: string;
  onName: (name: string) => void;
  color: string;
  onColor: (color: string) => void;
  showColorName: boolean;
  error: string;
  confirmLabel: ReactNode;
  busyLabel: string;
  onCancel: () => void;
  onConfirm: () => Promise<void>;
}

function GroupForm(props: FormProps) {
  // Enter in the name and the button send the one change.
  const sending = useBusy();
  const colorName = IDENTITY_GROUP_COLORS.find((c) => c.value === props.color)?.name;
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={props.onCancel}>
        取消
      </button>
      <BusyButton
        className="ui-button ui-button-primary"
        busy={sending}
        busyText={props.busyLabel}
        disabled={props.name.trim() === ''}
        onPress={props.onConfirm}
      >
        {props.confirmLabel}
      </BusyButton>
    </>
  );
  return (
    <Modal isOpen onClose={props.onCancel} width={440} layer={Z_ORDER.identityGroupForm} testId="group-form" title={props.title} footer={footer}>
      <p className="group-form-text">{props.text}</p>
      <label className="ui-label">
        身份组名称
        <input
          className="ui-input"
          autoFocus
          placeholder="例如：核心成员、元老..."
          value={props.name}
          onChange={(e) => props.onName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') sending.press(props.onConfirm);
          }}
        />
      </label>
      <label className="ui-label">选择颜色</label>
      <Swatches value={props.color} onPick={props.onColor} />
      {props.showColorName && colorName && <div className="group-form-colour-name">{colorName}</div>}
      {props.error && (
        <div className="ui-error" data-testid="group-form-error">
          {props.error}
        </div>
      )}
    </Modal>
  );
}

// The arrows of a row: a move waits for its answer before the next one.
function MoveButtons({ index, count, moving, onMove }: { index: number; count: number; moving: Busy; onMove: (index: number, delta: -1 | 1) => Promise<void> }) {
  return (
    <span className="identity-move">
      <BusyButton className="" title="上移" busy={moving} spinner={false} showFailure={false} disabled={index === 0} onPress={() => onMove(index, -1)}>
        ▲
      </BusyButton>
      <BusyButton className="" title="下移" busy={moving} spinner={false} showFailure={false} disabled={index === count - 1} onPress={() => onMove(index, 1)}>
        ▼
      </BusyButton>
    </span>
  );
}

interface GroupRowProps {
  group: IdentityGroup;
  index: number;
  count: number;
  moving: Busy;
  onMove: (index: number, delta: -1 | 1) => Promise<void>;
  onEdit: (group: IdentityGroup) => void;
  onRemove: (group: IdentityGroup) => Promise<void>;
}

function GroupRow({ group, index, count, moving, onMove, onEdit, onRemove }: GroupRowProps) {
  return (
    <div className="identity-row" data-testid="identity-row">
      <MoveButtons index={index} count={count} moving={moving} onMove={onMove} />
      <span className="identity-dot" style={{ background: group.color }} />
      <span className="identity-name">{group.name}</span>
      {group.is_default_bot === true && (
        <span className="identity-default">
          <Bot size={12} /> 默认
        </span>
      )}
      <code className="identity-id">{String(group.id)}</code>
      {!group.is_default_bot && (
        <span className="identity-actions">
          <button type="button" title="编辑身份组" onClick={() => onEdit(group)}>
            <Pencil size={14} />
          </button>
          <BusyButton className="" title="删除身份组" spinner={false} onPress={() => onRemove(group)}>
            <Trash2 size={14} />
          </BusyButton>
        </span>
      )}
    </div>
  );
}

function EmptyList() {
  return (
    <div className="identity-empty">
      <Shield size={28} />
      <span>暂无身份组</span>
      <span>点击上方按钮创建第一个身份组</span>
    </div>
  );
}

function Header({ onAdd }: { onAdd: () => void }) {
  return (
    <div className="identity-header">
      <div>
        <h3 className="community-page-title">身份组</h3>
        <p className="community-page-text">身份组用于成员列表的展示颜色和分组</p>
        <p className="community-page-text">与权限无关</p>
      </div>
      <button type="button" className="ui-button ui-button-primary" onClick={onAdd}>
        <Plus size={14} /> 添加身份组
      </button>
    </div>
  );
}

function LoadFailure({ error, onRetry }: { error: string; onRetry: () => Promise<void> }) {
  return (
    <div className="identity-manager centred">
      <Shield className="rose" size={32} />
      <p>{error}</p>
      <BusyButton className="link-button" spinner={false} onPress={onRetry}>
        重试
      </BusyButton>
    </div>
  );
}

// What a form holds; the new group's form keeps its text when cancelled.
interface Draft {
  name: string;
  color: string;
}

export function IdentityGroupsManager({ guildId }: { guildId: string }) {
  const list = useIdentityGroups(guildId);
  const [createOpen, setCreateOpen] = useState(false);
  const [draft, setDraft] = useState<Draft>({ name: '', color: DEFAULT_COLOR });
  const [editing, setEditing] = useState<(Draft & { group: IdentityGroup }) | null>(null);
  const [formError, setFormError] = useState('');

  const create = async () => {
    const name = draft.name.trim();
    const refusal = newNameRefusal(name, list.groups);
    setFormError(refusal);
    if (refusal) return;
    try {
      await createIdentityGroup(guildId, name, draft.color);
      setCreateOpen(false);
      setDraft({ name: '', color: DEFAULT_COLOR });
      void list.load();
    } catch (error) {
      setFormError(failureText(error, '创建失败'));
    }
  };

  const save = async () => {
    if (!editing) return;
    const name = editing.name.trim();
    if (!name) return setFormError('请输入身份组名称');
    setFormError('');
    try {
      await updateIdentityGroup(guildId, editing.group, name, editing.color);
      setEditing(null);
      void list.load();
    } catch (error) {
      setFormError(failureText(error, '修改失败'));
    }
  };

  const edit = (group: IdentityGroup) => {
    setEditing({ group, name: group.name, color: group.color });
    setFormError('');
  };

  if (list.loading) {
    return (
      <div className="identity-manager centred" data-testid="identity-loading">
        <Loader2 className="spin" size={24} />
      </div>
    );
  }
  if (list.loadError) return <LoadFailure error={list.loadError} onRetry={list.load} />;

  return (
    <div className="identity-manager">
      <Header onAdd={() => setCreateOpen(true)} />
      <div className="identity-list">
        {list.groups.length === 0 ? (
          <EmptyList />
        ) : (
          list.groups.map((group, i) => (
            <GroupRow key={String(group.id)} group={group} index={i} count={list.groups.length} moving={list.moving} onMove={list.move} onEdit={edit} onRemove={list.remove} />
          ))
        )}
      </div>
      {createOpen && (
        <GroupForm
          title={<><Shield size={16} /> 添加身份组</>}
          text="创建新的身份组。身份组用于成员展示，与权限无关。"
          name={draft.name}
          onName={(name) => {
            setDraft((d) => ({ ...d, name }));
            setFormError('');
          }}
          color={draft.color}
          onColor={(color) => setDraft((d) => ({ ...d, color }))}
          showColorName
          error={formError}
          confirmLabel={<><Check size={14} /> 确定</>}
          busyLabel="创建中..."
          onCancel={() => setCreateOpen(false)}
          onConfirm={create}
        />
      )}
      {editing && (
        <GroupForm
          title={<><Pencil size={16} /> 编辑身份组</>}
          text={`修改身份组的名称和颜色。ID: ${String(editing.group.id)}`}
          name={editing.name}
          onName={(name) => {
            setEditing((e) => e && { ...e, name });
            setFormError('');
          }}
          color={editing.color}
          onColor={(color) => setEditing((e) => e && { ...e, color })}
          showColorName={false}
          error={formError}
          confirmLabel="保存"
          busyLabel="保存中..."
          onCancel={() => setEditing(null)}
          onConfirm={save}
        />
      )}
    </div>
  );
}
