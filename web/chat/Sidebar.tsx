// The left column of the workspace: the community rail, the channel tree or the conversation
// list, and the bottom bar with the mode switch and the user's badge. Its parts live in
// sidebar/ and share the sidebar's own store for menus, dialogs and drags.
import { useState } from 'react';
import { useAppStore } from '../core/store';
import { DMChannelList } from './ConversationList';
import { BottomBar } from './sidebar/BottomBar';
import { CategoryMenu } from './sidebar/CategoryMenu';
import { ChannelMenu } from './sidebar/ChannelMenu';
import { ChannelTree } from './sidebar/ChannelTree';
import { CommunityMenu } from './sidebar/CommunityMenu';
import { CommunityRail } from './sidebar/CommunityRail';
import { SidebarDialogs } from './sidebar/SidebarDialogs';
import { UserMenu } from './sidebar/UserMenu';
import { createSidebarStore, SidebarStoreProvider, useSidebar, useSidebarActions } from './sidebar/sidebarStore';
import { useCurrentServer } from './sidebar/selection';
import { menuOpener } from './sidebar/SidebarMenu';
import { useConversationLoad } from './sidebar/useConversationLoad';
import './sidebar/sidebar.css';

const MENUS = { server: CommunityMenu, category: CategoryMenu, channel: ChannelMenu, user: UserMenu };

function OpenMenu() {
  const menu = useSidebar((s) => s.menu);
  if (!menu) return null;
  const Menu = MENUS[menu.kind];
  return <Menu target={menu} />;
}

// The panel beside the rail: the open community's tree, or the conversations.
function Panel() {
  const dmMode = useAppStore((s) => s.dmMode);
  const serverId = useAppStore((s) => s.currentServerId);
  const server = useCurrentServer();
  const { openDialog, openMenu } = useSidebarActions();
  const settings = (section: string) => () => useAppStore.getState().setUserSettingsOpen(true, section);
  return (
    <div className={dmMode ? 'sb-panel sb-panel-wide' : 'sb-panel'}>
      <div
        className="sb-panel-header"
        data-testid="sidebar-header"
        onClick={() => openDialog({ kind: 'serverSettings' })}
        onContextMenu={menuOpener((x, y) => serverId && openMenu({ x, y, id: serverId, kind: 'server' }))}
      >
        {dmMode ? '消息' : server?.name}
      </div>
      <div className="sb-panel-body">
        {dmMode ? (
          <DMChannelList
            onOpenAddFriend={() => openDialog({ kind: 'addFriend' })}
            onOpenBotManager={settings('bots')}
            onOpenCustomerService={settings('support')}
          />
        ) : (
          <ChannelTree />
        )}
      </div>
    </div>
  );
}

export function Sidebar() {
  const [store] = useState(createSidebarStore);
  const dmMode = useAppStore((s) => s.dmMode);
  useConversationLoad();
  return (
    <SidebarStoreProvider value={store}>
      <nav className="sb-root" data-testid="sidebar">
        <div className="sb-columns">
          {!dmMode && <CommunityRail />}
          <Panel />
        </div>
        <BottomBar />
        <OpenMenu />
        <SidebarDialogs />
      </nav>
    </SidebarStoreProvider>
  );
}
