import type { DragEvent, MouseEvent } from 'react';
import { GripVertical, Hash, Settings } from 'lucide-react';

export interface ChannelRowProps {
  channel: { id: string; name: string; unreadCount?: number };
  isActive: boolean;
  isDragOver: boolean;
  onClick: () => void;
  onContextMenu: (e: MouseEvent) => void;
  onSettings: () => void;
  onDragStart: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
  unreadCount?: number;
  indented?: boolean;
}

export function ChannelRow(props: ChannelRowProps) {
  const { channel, isActive, isDragOver, unreadCount } = props;
  const count = unreadCount ?? channel.unreadCount ?? 0;
  const classes = ['sb-channel-row'];
  if (isActive) classes.push('sb-active');
  if (isDragOver) classes.push('sb-drag-over');
  if (props.indented) classes.push('sb-indented');
  return (
    <div
      className={classes.join(' ')}
      data-testid={`channel-row-${channel.id}`}
      draggable
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
      onDragStart={props.onDragStart}
      onDragOver={props.onDragOver}
      onDragLeave={props.onDragLeave}
      onDrop={props.onDrop}
    >
      <GripVertical size={12} className="sb-grip" aria-hidden="true" />
      <Hash size={14} className="sb-hash" aria-hidden="true" />
      <span className="sb-channel-name">{channel.name}</span>
      <button
        type="button"
        className="sb-gear"
        title="频道设置"
        onClick={(e) => {
          e.stopPropagation();
          props.onSettings();
        }}
      >
        <Settings size={12} />
      </button>
      {count > 0 && (
        <span className="sb-unread" data-testid={`unread-${channel.id}`}>
          {count}
        </span>
      )}
    </div>
  );
}
