import { CategoryMenu } from './CategoryMenu';
import { ChannelMenu } from './ChannelMenu';
import { CommunityMenu } from './CommunityMenu';
import { UserMenu } from './UserMenu';
import { useSidebar } from './sidebarStore';

const MENUS = { server: CommunityMenu, category: CategoryMenu, channel: ChannelMenu, user: UserMenu };

// The one sidebar menu that is open, of the kind its target is.
export function OpenMenu() {
  const menu = useSidebar((s) => s.menu);
  if (!menu) return null;
  const Menu = MENUS[menu.kind];
  return <Menu target={menu} />;
}
