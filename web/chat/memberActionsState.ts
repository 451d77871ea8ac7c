// The member menu's state: what the signed-in user may do to the member, the menu's entries, the
// panel shown (the menu, the permission levels or the identity groups) and the changes chosen.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { canModifyMember, canMuteMember, canRemoveFromChannel, canRemoveFromCommunity, getAssignableLevels } from '../core/community';
import { useCurrentSession } from '../core/session';
import { useAppStore } from '../core/store';
import { useBusy, type Busy } from '../core/busy';
import { copyText } from '../core/clipboard';
import { communityLevel, roleToPermissionLevel } from './sidebar/sidebarModel';
import type { IdentityGroup } from './services';
import { changeIdentityGroup, changeLevel, identityGroupsOf, removeFromChannel, removeFromCommunity, type MemberFeedback, type MenuMember } from './memberActionsRoad';

export interface MenuEntry {
  id: string;
  label: string;
  allowed: boolean;
  disabled: boolean;
  danger?: boolean;
  separatorBefore?: boolean;
  run: () => unknown;
}

export type MenuView = 'menu' | 'permission' | 'identity';

export interface MemberActionsInput {
  member: MenuMember;
  onClose: () => void;
  onFeedback?: (feedback: MemberFeedback) => void;
  channelId?: string | null;
}

// Closes the menu on a press outside the menu and its panel, and on Escape.
function useCloseOutside(onClose: () => void, inside: RefObject<HTMLDivElement | null>[]): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const node = e.target as Node;
      if (!inside.some((ref) => ref.current?.contains(node))) closeRef.current();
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
    // The refs are the component's own, the same on every render.
  }, []);
}

export function useMemberActions({ member, onClose, onFeedback, channelId }: MemberActionsInput) {
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const selfId = useCurrentSession()?.userId;
  const [view, setView] = useState<MenuView>('menu');
  // An entry or a panel's choice makes one change: while it runs, nothing else can be chosen.
  const choosing: Busy = useBusy();
  const [groups, setGroups] = useState<IdentityGroup[] | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useCloseOutside(onClose, [menuRef, panelRef]);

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

  const feedback = (event: MemberFeedback) => onFeedback?.(event);
  const refuse = () => {
    feedback({ type: 'noPermission' });
    onClose();
  };
  // Reports the change's feedback, if one was made, and closes the menu.
  const finish = async (made: Promise<MemberFeedback> | null) => {
    if (made) feedback(await made);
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
    void identityGroupsOf(currentServerId).then(setGroups);
  };

  const entries: MenuEntry[] = [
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
    {
      id: 'removeChannel',
      label: '移出频道',
      allowed: channelRemoval,
      disabled: self,
      danger: true,
      separatorBefore: true,
      run: () => (channelRemoval ? finish(channel && currentServerId ? removeFromChannel(channel, member) : null) : refuse()),
    },
    {
      id: 'removeCommunity',
      label: '移出社团',
      allowed: communityRemoval,
      disabled: self,
      danger: true,
      run: () => (communityRemoval ? finish(currentServerId ? removeFromCommunity(currentServerId, member) : null) : refuse()),
    },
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

  return {
    view,
    setView,
    choosing,
    groups,
    entries,
    menuRef,
    panelRef,
    target,
    // The levels the user may give the member, highest first.
    levels: () =>
      getAssignableLevels(actor)
        .filter((level) => level !== target)
        .reverse(),
    chooseLevel: (level: number) => finish(currentServerId ? changeLevel(currentServerId, member, level) : null),
    chooseGroup: (group: IdentityGroup) => finish(currentServerId ? changeIdentityGroup(currentServerId, member, group) : null),
  };
}

export type MemberActionsState = ReturnType<typeof useMemberActions>;
