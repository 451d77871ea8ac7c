import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { Loader2, Shield } from 'lucide-react';
import {
  PERMISSION_LEVEL_NAMES,
  canModifyMember,
  canMuteMember,
  canRemoveFromChannel,
  canRemoveFromCommunity,
  getAssignableLevels,
  type PermissionLevel,
} from '../core/community';
import { useAppStore } from '../core/store';
import { useBusy } from '../core/busy';
import { BusyButton } from './ui';
import { communityLevel, roleToPermissionLevel } from './sidebar/sidebarModel';
import { apiClient, type IdentityGroup } from './services';
import { copyText } from '../core/clipboard';
import './chat.css';
import './memberActionsMenu.css';

export interface MenuMember {
  id: string;
  name: string;
  memberType?: string;
  permissionLevel?: number;
  identityGroupId?: string | number | null;
}

export type MemberFeedback =
  | { type: 'profile'; memberId: string }
  | { type: 'copied' }
  | { type: 'copyFailed' }
  | { type: 'noPermission' }
  | { type: 'removedChannel'; memberId: string }
  | { type: 'removedCommunity'; memberId: string }
  | { type: 'permissionChanged'; memberId: string }
  | {
      type: 'identityGroupChanged';
      memberId: string;
      identityGroupId: string | number;
      identityGroupName: string;
      identityGroupColor: string;
    }
  | { type: 'error'; message: string }
  | { type: 'info'; message: string };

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

interface Entry {
  id: string;
  label: string;
  allowed: boolean;
  disabled: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
  run: () => unknown;
}

export function MemberActionsMenu({ x, y, member, onClose, onFeedback, channelId }: MemberActionsMenuProps) {
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const selfId = useAppStore((s) => s.serverUser?.id);
  const [view, setView] = useState<'menu' | 'permission' | 'identity'>('menu');
  // An entry or a panel's choice makes one change: while it runs, nothing else can be chosen.
  const choosing = useBusy();
  const [groups, setGroups] = useState<IdentityGroup[] | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const channel = channelId ?? currentChannelId;
  const community = servers.find((s) => s.id === currentServerId);
  const actor = community ? communityLevel(community) : roleToPermissionLevel('none');
  const target = member.permissionLevel ?? 2;
  const self = selfId !== undefined && member.id === selfId;
  const isBot = member.memberType === 'bot';
  const modify = canModifyMember(actor, target, self);
  const channelRemoval = self || canRemoveFromChannel(actor, target);
  const communityRemoval = self || canRemoveFromCommunity(actor, target);
  const mute = self || canMuteMember(actor, target);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const node = e.target as Node;
      const inside = menuRef.current?.contains(node) || panelRef.current?.contains(node);
      if (!inside) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  const feedback = (event: MemberFeedback) => onFeedback?.(event);
  const refuse = () => {
    feedback({ type: 'noPermission' });
    onClose();
  };

  const removeFromChannel = async () => {
    if (!channelRemoval) return refuse();
    if (channel && currentServerId) {
      try {
        await apiClient.removeChannelMember(channel, member.id);
        feedback({ type: 'removedChannel', memberId: member.id });
      } catch {
        feedback({ type: 'error', message: '移出频道失败' });
      }
    }
    onClose();
  };

  const removeFromCommunity = async () => {
    if (!communityRemoval) return refuse();
    if (currentServerId) {
      try {
        await apiClient.removeMember(currentServerId, member.id);
        feedback({ type: 'removedCommunity', memberId: member.id });
      } catch {
        feedback({ type: 'error', message: '移出社团失败' });
      }
    }
    onClose();
  };

  const copyId = async () => {
    feedback({ type: (await copyText(member.id)) ? 'copied' : 'copyFailed' });
    onClose();
  };

  const openIdentityPanel = () => {
    if (!modify) return refuse();
    setView('identity');
    setGroups(null);
    if (!currentServerId) {
      setGroups([]);
      return;
    }
    apiClient
      .getIdentityGroups(currentServerId)
      .then((list) => setGroups(Array.isArray(list) ? list : []))
      .catch(() => setGroups([]));
  };

  const entries: Entry[] = [
    { id: 'profile', label: '成员资料', allowed: true, disabled: false, run: () => (feedback({ type: 'profile', memberId: member.id }), onClose()) },
    { id: 'copyId', label: '复制成员ID', allowed: true, disabled: false, run: copyId },
    {
      id: 'changePermission',
      label: '更改权限',
      allowed: modify,
      disabled: self || isBot,
      run: () => (modify ? setView('permission') : refuse()),
    },
    { id: 'changeIdentityGroup', label: '更改身份组', allowed: modify, disabled: false, run: openIdentityPanel },
    { id: 'removeChannel', label: '移出频道', allowed: channelRemoval, disabled: self, danger: true, separatorBefore: true, run: removeFromChannel },
    { id: 'removeCommunity', label: '移出社团', allowed: communityRemoval, disabled: self, danger: true, run: removeFromCommunity },
    {
      id: 'mute',
      label: '禁言',
      allowed: mute,
      disabled: false,
      danger: true,
      run: () => {
        if (!mute) return refuse();
        feedback({ type: 'info', message: '禁言功能开发中' });
        onClose();
      },
    },
  ];

  const W = window.innerWidth;
  const H = window.innerHeight;
  const left = Math.min(x, W - 200);
  const top = Math.min(y, H - 340);

  const chooseLevel = async (level: number) => {
    if (currentServerId) {
      try {
        await apiClient.updateMemberPermission(currentServerId, member.id, level);
        feedback({ type: 'permissionChanged', memberId: member.id });
      } catch {
        feedback({ type: 'error', message: '更改权限失败' });
      }
    }
    onClose();
  };

  const chooseGroup = async (group: IdentityGroup) => {
    if (currentServerId) {
      try {
        await apiClient.updateMemberIdentityGroup(currentServerId, member.id, String(group.id));
        feedback({
          type: 'identityGroupChanged',
          memberId: member.id,
          identityGroupId: group.id,
          identityGroupName: group.name,
          identityGroupColor: group.color,
        });
      } catch {
        feedback({ type: 'error', message: '更改身份组失败' });
      }
    }
    onClose();
  };

  const panel = (style: CSSProperties, title: string, note: string, body: ReactNode) => (
    <div ref={panelRef} className="member-menu member-menu-panel" style={style} data-testid="member-menu-panel">
      <div className="member-menu-panel-title">{title}</div>
      <div className="member-menu-panel-note">{note}</div>
      {body}
      <div className="member-menu-separator" />
      <button type="button" className="member-menu-entry" onClick={() => setView('menu')}>
        取消
      </button>
    </div>
  );

  if (view === 'permission') {
    const levels = getAssignableLevels(actor)
      .filter((level) => level !== target)
      .reverse();
    return panel(
      { left: Math.min(left + 210, W - 240), top, minWidth: 220 },
      '选择权限级别',
      '只能设置低于自己权限的级别',
      levels.length === 0 ? (
        <div className="member-menu-empty">没有可分配的权限级别</div>
      ) : (
        levels.map((level) => (
          <BusyButton key={level} className="member-menu-entry" busy={choosing} spinner={false} showFailure={false} onPress={() => chooseLevel(level)}>
            {PERMISSION_LEVEL_NAMES[level]}
          </BusyButton>
        ))
      ),
    );
  }

  if (view === 'identity') {
    const current = member.identityGroupId;
    return panel(
      { left: Math.min(left + 210, W - 260), top, minWidth: 240 },
      '选择身份组',
      '每个成员只能拥有一个身份组',
      groups === null ? (
        <div className="member-menu-empty" data-testid="identity-loading">
          <Loader2 className="spin" size={16} />
        </div>
      ) : groups.length === 0 ? (
        <div className="member-menu-empty">暂无可用身份组</div>
      ) : (
        groups.map((group) => {
          const isCurrent = current !== undefined && current !== null && String(current) === String(group.id);
          return (
            <BusyButton
              key={String(group.id)}
              className={isCurrent ? 'member-menu-entry current' : 'member-menu-entry'}
              busy={choosing}
              spinner={false}
              showFailure={false}
              onPress={() => (isCurrent ? undefined : chooseGroup(group))}
            >
              <span className="member-menu-dot" style={{ background: group.color }} />
              {group.name}
              {isCurrent && <span className="member-menu-tag">当前</span>}
            </BusyButton>
          );
        })
      ),
    );
  }

  return (
    <div ref={menuRef} className="member-menu" style={{ left, top, minWidth: 200 }} data-testid="member-menu" role="menu">
      <div className="member-menu-header">
        <span className="member-menu-badge">{member.name ? member.name[0].toUpperCase() : '?'}</span>
        <div className="member-menu-who">
          <div className="member-menu-name">{member.name}</div>
          <div className="member-menu-id">
            <code>{member.id}</code> {levelName(target) ?? ''}
          </div>
        </div>
      </div>
      {entries.map((entry) => {
        const marked = !entry.allowed && !entry.disabled;
        const classes = ['member-menu-entry', entry.danger && 'danger', entry.disabled && 'disabled', marked && 'refused'];
        return (
          <div key={entry.id}>
            {entry.separatorBefore && <div className="member-menu-separator" />}
            <BusyButton
              className={classes.filter(Boolean).join(' ')}
              data-action={entry.id}
              busy={choosing}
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
      })}
    </div>
  );
}
