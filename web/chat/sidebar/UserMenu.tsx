import { LogOut, Settings } from 'lucide-react';
import { signOut } from '../../core/session';
import { useAppStore } from '../../core/store';
import type { MenuTarget } from './sidebarStore';
import { pictureOrInitial, SidebarMenu } from './SidebarMenu';

export function UserMenu({ target }: { target: MenuTarget }) {
  const user = useAppStore((s) => s.serverUser);
  return (
    <SidebarMenu
      target={target}
      icon={pictureOrInitial(user?.avatar, user?.username, 'U')}
      name={user?.username || '用户'}
      sections={[
        [{ icon: Settings, label: '用户设置', onClick: () => useAppStore.getState().setUserSettingsOpen(true) }],
        [{ icon: LogOut, label: '退出登录', onClick: signOut }],
      ]}
    />
  );
}
