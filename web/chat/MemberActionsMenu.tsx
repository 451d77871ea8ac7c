import type { CSSProperties, ReactNode } from 'react';
import { Loader2, Shield } from 'lucide-react';
import { PERMISSION_LEVEL_NAMES, type PermissionLevel } from '../core/community';
import { BusyButton } from './ui';
import { roleToPermissionLevel } from './sidebar/sidebarModel';
import type { IdentityGroup } from './services';
import { useMemberActions, type MemberActionsState, type MenuEntry } from './memberActionsState';
import type { MemberFeedback, MenuMember } from './memberActionsRoad';
import './chat.css';
import './memberActionsMenu.css';

export type { MemberFeedback, MenuMember } from './memberActionsRoad';

export interface MemberActionsMenuProps {
  x: number;
  y: number;
  member: MenuMember;
  onClose: () => void;
  onFeedback?: (feedback: MemberFeedback) => void;
  /** The channel whose member list the menu belongs to; the open channel when not given. */
  channelId?: string | null;
}

export { roleToPermissionLevel };

const levelName = (level: number) => PERMISSION_LEVEL_NAMES[level as PermissionLevel];

export function MemberActionsMenu({ x, y, member, onClose, onFeedback, channelId }: MemberActionsMenuProps) {
  const state = useMemberActions({ member, onClose, onFeedback, channelId });
  const W = window.innerWidth;
  const H = window.innerHeight;
  const left = Math.min(x, W - 200);
  const top = Math.min(y, H - 340);

  if (state.view === 'permission') {
    return (
      <MenuPanel state={state} style={{ left: Math.min(left + 210, W - 240), top, minWidth: 220 }} title="选择权限级别" note="只能设置低于自己权限的级别">
        <LevelChoices state={state} />
      </MenuPanel>
    );
  }
  if (state.view === 'identity') {
    return (
      <MenuPanel state={state} style={{ left: Math.min(left + 210, W - 260), top, minWidth: 240 }} title="选择身份组" note="每个成员只能拥有一个身份组">
        <GroupChoices state={state} current={member.identityGroupId} />
      </MenuPanel>
    );
  }
  return (
    <div ref={state.menuRef} className="member-menu" style={{ left, top, minWidth: 200 }} data-testid="member-menu" role="menu">
      <div className="member-menu-header">
        <span className="member-menu-badge">{member.name ? member.name[0].toUpperCase() : '?'}</span>
        <div className="member-menu-who">
          <div className="member-menu-name">{member.name}</div>
          <div className="member-menu-id">
            <code>{member.id}</code> {levelName(state.target) ?? ''}
          </div>
        </div>
      </div>
      {state.entries.map((entry) => (
        <MenuEntryButton key={entry.id} entry={entry} state={state} />
      ))}
    </div>
  );
}

function MenuEntryButton({ entry, state }: { entry: MenuEntry; state: MemberActionsState }) {
  const marked = !entry.allowed && !entry.disabled;
  const classes = ['member-menu-entry', entry.danger && 'danger', entry.disabled && 'disabled', marked && 'refused'];
  return (
    <div>
      {entry.separatorBefore && <div className="member-menu-separator" />}
      <BusyButton
        className={classes.filter(Boolean).join(' ')}
        data-action={entry.id}
        busy={state.choosing}
        spinner={false}
        showFailure={false}
        disabled={entry.disabled}
        title={marked ? '权限不足' : undefined}
        onPress={entry.run}
      >
        <span>{entry.label}</span>
        {marked && (
          <span className="member-menu-refused">
            <Shield size={12} /> 权限不足
          </span>
        )}
      </BusyButton>
    </div>
  );
}

interface MenuPanelProps {
  state: MemberActionsState;
  style: CSSProperties;
  title: string;
  note: string;
  children: ReactNode;
}

function MenuPanel({ state, style, title, note, children }: MenuPanelProps) {
  return (
    <div ref={state.panelRef} className="member-menu member-menu-panel" style={style} data-testid="member-menu-panel">
      <div className="member-menu-panel-title">{title}</div>
      <div className="member-menu-panel-note">{note}</div>
      {children}
      <div className="member-menu-separator" />
      <button type="button" className="member-menu-entry" onClick={() => state.setView('menu')}>
        取消
      </button>
    </div>
  );
}

function LevelChoices({ state }: { state: MemberActionsState }) {
  const levels = state.levels();
  if (levels.length === 0) return <div className="member-menu-empty">没有可分配的权限级别</div>;
  return (
    <>
      {levels.map((level) => (
        <BusyButton key={level} className="member-menu-entry" busy={state.choosing} spinner={false} showFailure={false} onPress={() => state.chooseLevel(level)}>
          {PERMISSION_LEVEL_NAMES[level]}
        </BusyButton>
      ))}
    </>
  );
}

function GroupChoices({ state, current }: { state: MemberActionsState; current: MenuMember['identityGroupId'] }) {
  const { groups } = state;
  if (groups === null) {
    return (
      <div className="member-menu-empty" data-testid="identity-loading">
        <Loader2 className="spin" size={16} />
      </div>
    );
  }
  if (groups.length === 0) return <div className="member-menu-empty">暂无可用身份组</div>;
  return (
    <>
      {groups.map((group: IdentityGroup) => {
        const isCurrent = current !== undefined && current !== null && String(current) === String(group.id);
        return (
          <BusyButton
            key={String(group.id)}
            className={isCurrent ? 'member-menu-entry current' : 'member-menu-entry'}
            busy={state.choosing}
            spinner={false}
            showFailure={false}
            onPress={() => (isCurrent ? undefined : state.chooseGroup(group))}
          >
            <span className="member-menu-dot" style={{ background: group.color }} />
            {group.name}
            {isCurrent && <span className="member-menu-tag">当前</span>}
          </BusyButton>
        );
      })}
    </>
  );
}
