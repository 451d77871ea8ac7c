import type { ReactNode } from 'react';
import { MessageCircle, Users } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { useSidebarActions } from './sidebarStore';
import { showCommunities, showConversations } from './selection';
import { menuOpener, pictureOrInitial } from './SidebarMenu';

const STATUS_COLORS: Record<string, string> = { online: '#22c55e', busy: '#ef4444', idle: '#eab308' };

interface ModeButtonProps {
  on: boolean;
  title: string;
  testId: string;
  onClick: () => void;
  children: ReactNode;
}

function ModeButton({ on, title, testId, onClick, children }: ModeButtonProps) {
  return (
    <button type="button" className={on ? 'sb-round sb-round-on' : 'sb-round'} title={title} data-testid={testId} onClick={onClick}>
      {children}
    </button>
  );
}

// The bar under the sidebar: the communities and conversations switch and the user's badge.
export function BottomBar() {
  const dmMode = useAppStore((s) => s.dmMode);
  const settingsOpen = useAppStore((s) => s.userSettingsOpen);
  const user = useAppStore((s) => s.serverUser);
  const status = useAppStore((s) => s.userStatus);
  const { openMenu } = useSidebarActions();
  return (
    <div className="sb-bottom">
      <ModeButton on={!dmMode && !settingsOpen} title="群组" testId="show-communities" onClick={showCommunities}>
        <Users size={18} />
      </ModeButton>
      <ModeButton on={dmMode && !settingsOpen} title="消息" testId="show-conversations" onClick={showConversations}>
        <MessageCircle size={18} />
      </ModeButton>
      <button
        type="button"
        className={settingsOpen ? 'sb-round sb-badge sb-badge-ring' : 'sb-round sb-badge'}
        data-testid="user-badge"
        onClick={() => useAppStore.getState().setUserSettingsOpen(true)}
        onContextMenu={menuOpener((x, y) => openMenu({ x, y, id: user?.id ?? '', kind: 'user' }))}
      >
        {pictureOrInitial(user?.avatar, user?.username, 'U')}
        <span className="sb-status-dot" data-testid="user-status-dot" style={{ background: STATUS_COLORS[status] ?? '#9ca3af' }} />
      </button>
    </div>
  );
}
