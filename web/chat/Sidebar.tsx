// The left column of the workspace: the community rail, the channel tree or the conversation
// list, and the bottom bar with the mode switch and the user's badge. Its parts live in
// sidebar/ and share the sidebar's own store for menus, dialogs and drags.
import { useState } from 'react';
import { useAppStore } from '../core/store';
import { BottomBar } from './sidebar/BottomBar';
import { CommunityRail } from './sidebar/CommunityRail';
import { OpenMenu } from './sidebar/OpenMenu';
import { SidebarDialogs } from './sidebar/SidebarDialogs';
import { SidebarPanel } from './sidebar/SidebarPanel';
import { createSidebarStore, SidebarStoreProvider } from './sidebar/sidebarStore';
import { useConversationLoad } from './sidebar/useConversationLoad';
import './sidebar/sidebar.css';

export function Sidebar() {
  const [store] = useState(createSidebarStore);
  const dmMode = useAppStore((s) => s.dmMode);
  useConversationLoad();
  return (
    <SidebarStoreProvider value={store}>
      <nav className="sb-root" data-testid="sidebar">
        <div className="sb-columns">
          {!dmMode && <CommunityRail />}
          <SidebarPanel />
        </div>
        <BottomBar />
        <OpenMenu />
        <SidebarDialogs />
      </nav>
    </SidebarStoreProvider>
  );
}
