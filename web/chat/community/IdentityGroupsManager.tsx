import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Bot, Check, Loader2, Pencil, Plus, Shield, Trash2 } from 'lucide-react';
import { useBusy, type Busy } from '../../core/busy';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { apiClient, type IdentityGroup } from '../services';
import { IDENTITY_GROUP_COLORS, RESERVED_IDENTITY_GROUP_NAMES } from './identityGroups';
import './identityPages.css';

const DEFAULT_COLOR = IDENTITY_GROUP_COLORS[0].value;
const DARK_CHECK_ON = ['#F2F3F5', '#EAB308'];

const failureText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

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

export function IdentityGroupsManager({ guildId }: { guildId: string }) {
  const [groups, setGroups] = useState<IdentityGroup[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [createOpen, setCreateOpen] = useState(false);
  const [newName, setNewName] = useState('');
  const [newColor, setNewColor] = useState(DEFAULT_COLOR);
  const [formError, setFormError] = useState('');
  const [editing, setEditing] = useState<IdentityGroup | null>(null);
  const [editName, setEditName] = useState('');
  const [editColor, setEditColor] = useState('');

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError('');
    try {
      const list = await apiClient.getIdentityGroups(guildId);
      setGroups(Array.isArray(list) ? list : []);
    } catch (error) {
      setLoadError(failureText(error, '加载身份组失败'));
    } finally {
      setLoading(false);
    }
  }, [guildId]);

  useEffect(() => {
    if (guildId) void load();
  }, [guildId, load]);

  const moving = useBusy();

  const create = async () => {
    const name = newName.trim();
    if (!name) return setFormError('请输入身份组名称');
    if (RESERVED_IDENTITY_GROUP_NAMES.includes(name)) return setFormError('该名称为默认身份组，不可使用');
    if (groups.some((g) => g.name === name)) return setFormError('身份组名称不可重复');
    setFormError('');
    try {
      await apiClient.createIdentityGroup(guildId, { name, color: newColor });
      setCreateOpen(false);
      setNewName('');
      setNewColor(DEFAULT_COLOR);
      void load();
    } catch (error) {
      setFormError(failureText(error, '创建失败'));
    }
  };

  const save = async () => {
    if (!editing) return;
    const name = editName.trim();
    if (!name) return setFormError('请输入身份组名称');
    setFormError('');
    try {
      await apiClient.updateIdentityGroup(guildId, String(editing.id), { name, color: editColor });
      setEditing(null);
      void load();
    } catch (error) {
      setFormError(failureText(error, '修改失败'));
    }
  };

  const remove = async (group: IdentityGroup) => {
    try {
      await apiClient.deleteIdentityGroup(guildId, String(group.id));
    } catch (error) {
      console.error('Failed to delete identity group:', error);
    }
    void load();
  };

  const move = async (index: number, delta: -1 | 1) => {
    const other = index + delta;
    if (other < 0 || other >= groups.length) return;
    const next = [...groups];
    [next[index], next[other]] = [next[other], next[index]];
    setGroups(next);
    try {
      await apiClient.reorderIdentityGroups(guildId, next.map((g) => String(g.id)));
    } catch {
      void load();
    }
  };

  if (loading) {
    return (
      <div className="identity-manager centred" data-testid="identity-loading">
        <Loader2 className="spin" size={24} />
      </div>
    );
  }
  if (loadError) {
    return (
      <div className="identity-manager centred">
        <Shield className="rose" size={32} />
        <p>{loadError}</p>
        <BusyButton className="link-button" spinner={false} onPress={load}>
          重试
        </BusyButton>
      </div>
    );
  }

  return (
    <div className="identity-manager">
      <div className="identity-header">
        <div>
          <h3 className="community-page-title">身份组</h3>
          <p className="community-page-text">身份组用于成员列表的展示颜色和分组</p>
          <p className="community-page-text">与权限无关</p>
        </div>
        <button type="button" className="ui-button ui-button-primary" onClick={() => setCreateOpen(true)}>
          <Plus size={14} /> 添加身份组
        </button>
      </div>
      <div className="identity-list">
        {groups.length === 0 ? (
          <div className="identity-empty">
            <Shield size={28} />
            <span>暂无身份组</span>
            <span>点击上方按钮创建第一个身份组</span>
          </div>
        ) : (
          groups.map((group, i) => (
            <div key={String(group.id)} className="identity-row" data-testid="identity-row">
              <MoveButtons index={i} count={groups.length} moving={moving} onMove={move} />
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
                  <button
                    type="button"
                    title="编辑身份组"
                    onClick={() => {
                      setEditing(group);
                      setEditName(group.name);
                      setEditColor(group.color);
                      setFormError('');
                    }}
                  >
                    <Pencil size={14} />
                  </button>
                  <BusyButton className="" title="删除身份组" spinner={false} onPress={() => remove(group)}>
                    <Trash2 size={14} />
                  </BusyButton>
                </span>
              )}
            </div>
          ))
        )}
      </div>
      {createOpen && (
        <GroupForm
          title={
            <>
              <Shield size={16} /> 添加身份组
            </>
          }
          text="创建新的身份组。身份组用于成员展示，与权限无关。"
          name={newName}
          onName={(name) => {
            setNewName(name);
            setFormError('');
          }}
          color={newColor}
          onColor={setNewColor}
          showColorName
          error={formError}
          confirmLabel={
            <>
              <Check size={14} /> 确定
            </>
          }
          busyLabel="创建中..."
          onCancel={() => setCreateOpen(false)}
          onConfirm={create}
        />
      )}
      {editing && (
        <GroupForm
          title={
            <>
              <Pencil size={16} /> 编辑身份组
            </>
          }
          text={`修改身份组的名称和颜色。ID: ${String(editing.id)}`}
          name={editName}
          onName={(name) => {
            setEditName(name);
            setFormError('');
          }}
          color={editColor}
          onColor={setEditColor}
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
