import { GripVertical, Hash } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { carryInDrag, useSidebar, useSidebarActions } from './sidebarStore';
import { selectChannel } from './selection';
import { menuOpener } from './SidebarMenu';
import { BaseRow } from './BaseRow';
import type { TreeRow } from './sidebarModel';

// A channel of the tree: selects on a click, opens its menu on a right click and can be dragged
// onto another channel.
export function ChannelRow({ channel }: { channel: Extract<TreeRow, { kind: 'channel' }> }) {
  const { id } = channel;
  const isActive = useAppStore((s) => s.currentChannelId === id);
  const count = useAppStore((s) => s.channelUnreadCounts[id]) ?? 0;
  const isDragOver = useSidebar((s) => s.dragOverChannel === id);
  const { openMenu, openDialog, startChannelDrag, overChannel, leaveChannel, dropOnChannel, endChannelDrag } = useSidebarActions();
  const classes = ['sb-channel-row'];
  if (isActive) classes.push('sb-active');
  if (isDragOver) classes.push('sb-drag-over');
  if (channel.parentId) classes.push('sb-indented');
  return (
    <BaseRow
      testId={`channel-row-${id}`}
      className={classes.join(' ')}
      draggable
      settingsTitle="频道设置"
      onSettings={() => openDialog({ kind: 'channelSettings', channelId: id })}
      onClick={() => void selectChannel(id)}
      onContextMenu={menuOpener((x, y) => openMenu({ x, y, id, kind: 'channel' }))}
      onDragStart={(e) => {
        startChannelDrag(id);
        carryInDrag(e, id);
      }}
      onDragOver={(e) => {
        e.preventDefault();
        overChannel(id);
      }}
      onDragLeave={() => leaveChannel(id)}
      onDrop={(e) => {
        e.preventDefault();
        dropOnChannel(id);
      }}
      onDragEnd={endChannelDrag}
      trailing={
        count > 0 && (
          <span className="sb-unread" data-testid={`unread-${id}`}>
            {count}
          </span>
        )
      }
    >
      <GripVertical size={12} className="sb-grip" aria-hidden="true" />
      <Hash size={14} className="sb-hash" aria-hidden="true" />
      <span className="sb-channel-name">{channel.name}</span>
    </BaseRow>
  );
}
