import { useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { ArrowUp, Loader2 } from 'lucide-react';
import { useAppStore, type ChatMessage, type Conversation } from '../core/store';
import { ContextMenu, MenuItem } from './ui';
import { ImageViewer } from './ImageViewer';
import { MessageItem, isBotMessage } from './MessageItem';
import { useMessageSync } from './useMessageSync';
import { apiClient } from './services';
import { copyText } from '../core/clipboard';
import './chat.css';
import './messageList.css';

const TOP_TRIGGER_PX = 40;
const SCROLL_THROTTLE_MS = 300;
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
  const menuMessage = useRef<ChatMessage | null>(null);
  const [image, setImage] = useState<{ url: string; name: string } | null>(null);

  const scrollRef = useRef<HTMLDivElement>(null);
  const lastCount = useRef(0);
  const olderMark = useRef(false);
  const savedHeight = useRef<number | null>(null);
  const lastTrigger = useRef(0);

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

  useLayoutEffect(() => {
    if (!currentChannelId) return;
    useAppStore.getState().setQuotedMessage(null);
    lastCount.current = 0;
    olderMark.current = false;
    savedHeight.current = null;
    lastTrigger.current = 0;
    const frame = requestAnimationFrame(() => {
      const el = scrollRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [currentChannelId]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    const count = messages.length;
    if (el && count > lastCount.current) {
      if (olderMark.current) {
        olderMark.current = false;
        if (savedHeight.current !== null) {
          el.scrollTop = el.scrollHeight - savedHeight.current;
          savedHeight.current = null;
        }
      } else {
        el.scrollTop = el.scrollHeight;
      }
    }
    lastCount.current = count;
  });

  const requestOlder = (channelId: string) => {
    lastTrigger.current = Date.now();
    olderMark.current = true;
    savedHeight.current = scrollRef.current?.scrollHeight ?? null;
    void loadOlderMessages(channelId);
  };

  const onScroll = () => {
    const el = scrollRef.current;
    const { syncLoadingMore, syncHasMoreOld } = useAppStore.getState();
    if (!el || !currentChannelId || syncLoadingMore) return;
    if (!syncHasMoreOld) {
      console.log('[MessageList] scroll ignored: syncHasMoreOld=false, scrollTop:', el.scrollTop);
      return;
    }
    if (el.scrollTop <= TOP_TRIGGER_PX && Date.now() - lastTrigger.current >= SCROLL_THROTTLE_MS) {
      console.log('[MessageList] scroll trigger loadOlder, scrollTop:', el.scrollTop);
      requestOlder(currentChannelId);
    }
  };

  const openMenu = (event: MouseEvent, message: ChatMessage) => {
    event.preventDefault();
    menuMessage.current = message;
    setMenu({ x: event.clientX, y: event.clientY, message });
  };
  const closeMenu = () => setMenu(null);

  const copySelection = () => {
    const selection = window.getSelection()?.toString() ?? '';
    if (selection.trim()) void copyText(selection);
    closeMenu();
  };
  const copyMessage = () => {
    const message = menuMessage.current;
    if (message) void copyText(message.content);
    closeMenu();
  };
  const reply = () => {
    if (menuMessage.current) useAppStore.getState().setQuotedMessage(menuMessage.current);
    closeMenu();
  };
  const remove = async () => {
    const message = menuMessage.current;
    const channelId = currentChannelId;
    closeMenu();
    if (!message || !channelId) return;
    console.log('[MessageList] 🗑️ Delete:', message.id);
    try {
      await apiClient.deleteMessage(channelId, message.id);
      useAppStore.getState().removeServerMessage(channelId, message.id);
    } catch (error) {
      console.error('[MessageList] Delete failed:', error);
    }
  };
  const togglePin = async () => {
    const message = menuMessage.current;
    const channelId = currentChannelId;
    closeMenu();
    if (!message || !channelId) return;
    const pinned = message.isPinned === true;
    console.log('[MessageList] 📌 Pin toggle:', message.id, pinned);
    try {
      await apiClient.togglePinMessage(channelId, message.id);
      useAppStore.getState().updateServerMessage(channelId, message.id, { isPinned: !pinned });
    } catch (error) {
      console.error('[MessageList] Pin toggle failed:', error);
    }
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
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          <MenuItem onClick={copySelection}>复制选中内容</MenuItem>
          <MenuItem onClick={copyMessage}>复制消息</MenuItem>
          <MenuItem onClick={reply}>回复消息</MenuItem>
          <MenuItem danger onClick={() => void remove()}>
            删除消息
          </MenuItem>
          <MenuItem onClick={() => void togglePin()}>{menu.message.isPinned ? '取消标记' : '标记消息'}</MenuItem>
        </ContextMenu>
      )}
      <ImageViewer
        isOpen={image !== null}
        imageUrl={image?.url ?? ''}
        imageName={image?.name}
        onClose={() => setImage(null)}
      />
    </div>
  );
}
