import { Plus } from 'lucide-react';
import { communityUnreadCount, useAppStore, type Server } from '../../core/store';
import { badgeText } from '../ConversationList';
import { carryInDrag, useSidebar, useSidebarActions } from './sidebarStore';
import { clampMenu, imageUrl } from './sidebarModel';

// One community of the rail: a click opens it, a right click opens its menu, and it can be
// dragged onto another community to reorder the rail. Its mark counts its channels' unread
// messages.
function CommunityButton({ server }: { server: Server }) {
  const { id } = server;
  const current = useAppStore((s) => s.currentServerId === id);
  const unread = badgeText(useAppStore((s) => communityUnreadCount(server, s.channelUnreadCounts)));
  const dragOver = useSidebar((s) => s.dragOverServer === id);
  const { openMenu, startServerDrag, overServer, leaveServer, dropOnServer, endServerDrag } = useSidebarActions();
  const classes = ['sb-rail-button'];
  if (current) classes.push('sb-rail-current');
  if (dragOver) classes.push('sb-rail-drag-over');
  return (
    <div className="sb-rail-item">
      <button
        type="button"
        className={classes.join(' ')}
        data-testid={`community-${id}`}
        title={server.name}
        onClick={() => useAppStore.getState().setCurrentServer(id)}
        onContextMenu={(e) => {
          e.preventDefault();
          const { x, y } = clampMenu(e.clientX, e.clientY, 220, 300);
          useAppStore.getState().setCurrentServer(id);
          openMenu({ x, y, id, kind: 'server' });
        }}
        draggable
        onDragStart={(e) => {
          startServerDrag(id);
          carryInDrag(e, id);
        }}
        onDragOver={(e) => {
          e.preventDefault();
          if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
          overServer(id);
        }}
        onDragLeave={() => leaveServer(id)}
        onDrop={(e) => {
          e.preventDefault();
          e.stopPropagation();
          dropOnServer(id);
        }}
        onDragEnd={endServerDrag}
      >
        {server.icon ? <img src={imageUrl(server.icon)} alt="" draggable={false} /> : server.name.charAt(0)}
      </button>
      {unread && (
        <span className="sb-unread sb-rail-unread" data-testid={`community-unread-${id}`}>
          {unread}
        </span>
      )}
    </div>
  );
}

// The column of communities, with the button that creates or joins one.
export function CommunityRail() {
  const servers = useAppStore((s) => s.servers);
  const { openDialog } = useSidebarActions();
  return (
    <div className="sb-rail" data-testid="community-rail" onDragOver={(e) => e.preventDefault()}>
      <div className="sb-rail-gap" />
      {servers.map((server) => (
        <CommunityButton key={server.id} server={server} />
      ))}
      <button type="button" className="sb-rail-button sb-rail-add" title="社区·团队" onClick={() => openDialog({ kind: 'addCommunity' })}>
        <Plus size={20} />
      </button>
    </div>
  );
}
