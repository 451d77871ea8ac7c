import { Copy, FolderPlus, LogOut, Plus, Settings, Trash2, UserPlus } from 'lucide-react';
import { ContextMenu, MenuItem, MenuSeparator } from '../ui';
import { canManageCommunity, isAtLeastMember, isOwner } from '../../core/community';
import type { Server } from '../../core/store';
import { MenuHeader } from './MenuHeader';
import { imageUrl } from './sidebarModel';

export interface CommunityMenuProps {
  x: number;
  y: number;
  server: Server | undefined;
  id: string;
  level: number;
  onClose: () => void;
  onSettings: () => void;
  onInvite: () => void;
  onAddCategory: () => void;
  onAddChannel: () => void;
  onCopyId: () => void;
  onDissolve: () => void;
  onLeave: () => void;
}

export function CommunityMenu(p: CommunityMenuProps) {
  const name = p.server?.name;
  const icon = p.server?.icon ? (
    <img src={imageUrl(p.server.icon)} alt="" />
  ) : (
    (name?.charAt(0).toUpperCase() || 'S')
  );
  return (
    <ContextMenu x={p.x} y={p.y} onClose={p.onClose}>
      <MenuHeader icon={icon} name={name || '社团'} id={p.id} />
      <MenuSeparator />
      <MenuItem disabled={!canManageCommunity(p.level)} onClick={p.onSettings}>
        <Settings size={16} />
        社团设置
      </MenuItem>
      <MenuItem disabled={!isAtLeastMember(p.level)} onClick={p.onInvite}>
        <UserPlus size={16} />
        邀请好友
      </MenuItem>
      <MenuItem disabled={!canManageCommunity(p.level)} onClick={p.onAddCategory}>
        <FolderPlus size={16} />
        添加分类
      </MenuItem>
      <MenuItem disabled={!canManageCommunity(p.level)} onClick={p.onAddChannel}>
        <Plus size={16} />
        添加频道
      </MenuItem>
      <MenuItem onClick={p.onCopyId}>
        <Copy size={16} />
        复制社团ID
      </MenuItem>
      <MenuSeparator />
      {isOwner(p.level) ? (
        <MenuItem danger onClick={p.onDissolve}>
          <Trash2 size={16} />
          解散社团
        </MenuItem>
      ) : (
        <MenuItem danger onClick={p.onLeave}>
          <LogOut size={16} />
          退出社团
        </MenuItem>
      )}
    </ContextMenu>
  );
}
