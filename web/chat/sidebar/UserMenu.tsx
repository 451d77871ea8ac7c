import { LogOut, Settings } from 'lucide-react';
import { ContextMenu, MenuItem, MenuSeparator } from '../ui';
import type { ServerUser } from '../../core/store';
import { MenuHeader } from './MenuHeader';
import { imageUrl } from './sidebarModel';

export interface UserMenuProps {
  x: number;
  y: number;
  user: ServerUser | null;
  onClose: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

export function UserMenu(p: UserMenuProps) {
  const icon = p.user?.avatar ? <img src={imageUrl(p.user.avatar)} alt="" /> : p.user?.username?.charAt(0).toUpperCase() || 'U';
  return (
    <ContextMenu x={p.x} y={p.y} onClose={p.onClose}>
      <MenuHeader icon={icon} name={p.user?.username || '用户'} id={p.user?.id ?? ''} />
      <MenuSeparator />
      <MenuItem onClick={p.onSettings}>
        <Settings size={16} />
        用户设置
      </MenuItem>
      <MenuSeparator />
      <MenuItem onClick={p.onSignOut}>
        <LogOut size={16} />
        退出登录
      </MenuItem>
    </ContextMenu>
  );
}
