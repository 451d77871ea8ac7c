import { Copy, FolderPlus, LogOut, Plus, Settings, Trash2, UserPlus } from 'lucide-react';
import { toast } from '../ui';
import { canManageCommunity, isAtLeastMember, isOwner } from '../../core/community';
import { signedInUserId } from '../../core/session';
import { useAppStore } from '../../core/store';
import { askDissolve, askLeave } from './confirmations';
import { communityLevel } from './sidebarModel';
import { useSidebarActions, type MenuTarget } from './sidebarStore';
import { useCurrentServer } from './selection';
import { copyText } from '../../core/clipboard';
import { pictureOrInitial, SidebarMenu, type MenuEntry } from './SidebarMenu';

export function CommunityMenu({ target }: { target: MenuTarget }) {
  const ui = useSidebarActions();
  const server = useAppStore((s) => s.servers.find((c) => c.id === target.id));
  const current = useCurrentServer();
  const level = communityLevel(current);
  const manage = canManageCommunity(level);
  const last: MenuEntry = isOwner(level)
    ? { icon: Trash2, label: '解散社团', danger: true, keepsMenu: true, onClick: () => current && askDissolve(ui, current) }
    : {
        icon: LogOut,
        label: '退出社团',
        danger: true,
        keepsMenu: true,
        onClick: () => {
          const userId = signedInUserId();
          if (current && userId) askLeave(ui, current, userId);
        },
      };
  return (
    <SidebarMenu
      target={target}
      icon={pictureOrInitial(server?.icon, server?.name, 'S')}
      name={server?.name || '社团'}
      sections={[
        [
          {
            icon: Settings,
            label: '社团设置',
            disabled: !manage,
            onClick: () => {
              if (useAppStore.getState().currentServerId) ui.openDialog({ kind: 'serverSettings' });
            },
          },
          { icon: UserPlus, label: '邀请好友', disabled: !isAtLeastMember(level), onClick: () => toast('邀请好友功能开发中') },
          { icon: FolderPlus, label: '添加分类', disabled: !manage, onClick: () => ui.openTreeDialog('addCategory') },
          { icon: Plus, label: '添加频道', disabled: !manage, onClick: () => ui.openTreeDialog('addChannel', { categoryId: '' }) },
          { icon: Copy, label: '复制社团ID', onClick: () => void copyText(target.id) },
        ],
        [last],
      ]}
    />
  );
}
