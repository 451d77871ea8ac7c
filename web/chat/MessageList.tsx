import { useMemo, useState, type MouseEvent } from 'react';
import { ArrowUp, Loader2 } from 'lucide-react';
import { useAppStore, type ChatMessage, type Conversation } from '../core/store';
import { ContextMenu, MenuItem } from './ui';
import { ImageViewer } from './ImageViewer';
import { MessageItem, isBotMessage } from './MessageItem';
import { useMessageSync } from './useMessageSync';
import { useMessageScroll } from './messageScroll';
import { deleteMessage, togglePin } from './messageRoad';
import { copyText } from '../core/clipboard';
import './chat.css';
import './messageList.css';

const EMPTY: ChatMessage[] = [];

export function displayName(message: ChatMessage, dmChannels: Conversation[]): string {
  if (isBotMessage(message)) {
    if (message.senderName && message.senderName !== 'Bot') return message.senderName;
    const dm = dmChannels.find((c) => c.friendId === message.senderId);
    return dm?.friendName || message.senderName || 'Bot';
  }
  return message.senderName || '用户';
}

export function MessageList() {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const stored = useAppStore((s) => (s.currentChannelId ? s.serverMessages[s.currentChannelId] : undefined) ?? EMPTY);
  const dmChannels = useAppStore((s) => s.dmChannels);
  const channelAvatars = useAppStore((s) => (s.currentChannelId ? s.memberAvatars[s.currentChannelId] : undefined));
  const serverUser = useAppStore((s) => s.serverUser);
  const { loadOlderMessages, hasMoreOld, loadingMore } = useMessageSync();

  const [menu, setMenu] = useState<{ x: number; y: number; message: ChatMessage } | null>(null);
  const [image, setImage] = useState<{ url: string; name: string } | null>(null);

  const messages = useMemo(() => [...stored].sort((a, b) => a.timestamp - b.timestamp), [stored]);
  const dm = dmChannels.find((c) => c.id === currentChannelId);

  const avatarOf = (message: ChatMessage): string | undefined => {
    if (message.senderAvatar) return message.senderAvatar;
    const fromMembers = channelAvatars?.[message.senderId];
    if (fromMembers) return fromMembers;
    if (!dm) return undefined;
    if (isBotMessage(message)) return dm.avatar;
    if (serverUser && message.senderId === serverUser.id) return serverUser.avatar;
    return dm.avatar;
  };

  const { scrollRef, requestOlder, onScroll } = useMessageScroll(currentChannelId, messages.length, loadOlderMessages);

  const openMenu = (event: MouseEvent, message: ChatMessage) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, message });
  };

  if (!currentChannelId) {
    return (
      <div className="message-list message-list-empty" data-testid="message-list">
        选择一个频道开始聊天
      </div>
    );
  }

  return (
    <div className="message-list" data-testid="message-list">
      {hasMoreOld && (
        <div className="load-more">
          <button
            type="button"
            className="load-more-button"
            title="加载更多消息"
            disabled={loadingMore}
            onClick={() => requestOlder(currentChannelId)}
          >
            {loadingMore ? <Loader2 className="spin" size={16} /> : <ArrowUp size={16} />}
          </button>
          {loadingMore && <span className="load-more-label">加载中...</span>}
        </div>
      )}
      <div className="message-scroll" ref={scrollRef} data-testid="message-scroll" onScroll={onScroll}>
        {messages.length === 0 ? (
          <div className="message-list-empty">还没有消息，开始聊天吧！</div>
        ) : (
          messages.map((message) => (
            <MessageItem
              key={message.id}
              message={{ ...message, senderName: displayName(message, dmChannels) }}
              avatarUrl={avatarOf(message)}
              onContextMenu={openMenu}
              onImageClick={(url, name) => setImage({ url, name })}
            />
          ))
        )}
        <div className="message-list-end" />
      </div>
      {menu && <MessageMenu menu={menu} channelId={currentChannelId} onClose={() => setMenu(null)} />}
      <ImageViewer
        isOpen={image !== null}
        imageUrl={image?.url ?? ''}
        imageName={image?.name}
        onClose={() => setImage(null)}
      />
    </div>
  );
}

interface MessageMenuProps {
  menu: { x: number; y: number; message: ChatMessage };
  channelId: string;
  onClose: () => void;
}

// A message's context menu: copy, reply, delete, mark.
function MessageMenu({ menu, channelId, onClose }: MessageMenuProps) {
  const { message } = menu;
  const copySelection = () => {
    const selection = window.getSelection()?.toString() ?? '';
    if (selection.trim()) void copyText(selection);
    onClose();
  };
  const act = (action: () => unknown) => () => {
    onClose();
    void action();
  };
  return (
    <ContextMenu x={menu.x} y={menu.y} onClose={onClose}>
      <MenuItem onClick={copySelection}>复制选中内容</MenuItem>
      <MenuItem onClick={act(() => copyText(message.content))}>复制消息</MenuItem>
      <MenuItem onClick={act(() => useAppStore.getState().setQuotedMessage(message))}>回复消息</MenuItem>
      <MenuItem danger onClick={act(() => deleteMessage(channelId, message))}>
        删除消息
      </MenuItem>
      <MenuItem onClick={act(() => togglePin(channelId, message))}>{message.isPinned ? '取消标记' : '标记消息'}</MenuItem>
    </ContextMenu>
  );
}
