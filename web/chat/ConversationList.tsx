// The sidebar's content in conversation mode: direct messages and group chats, newest first,
// with the entries that open the friend, bot, support and group dialogs.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Bot, Headphones, UserPlus, UsersRound } from 'lucide-react';
import { useAppStore, type Conversation } from '../core/store';
import { toast } from './ui';
import { apiClient } from '../core/api';
import { ChatExportDialog } from './dialogs/ChatExportDialog';
import { CreateGroupDialog } from './dialogs/CreateGroupDialog';
import { ConfirmDialog, type Confirmation } from './sidebar/ConfirmDialog';
import { byNewest, imageUrl } from './sidebar/sidebarModel';
import { ConversationMenu } from './conversationList/ConversationMenu';
import { createdByOther, MENU_H, MENU_W, type Ask, type Entry, type ExportTarget, type MenuState, type Rename } from './conversationList/model';
import { errorMessage } from '../core/failure';
import './conversationList.css';

export interface ConversationListProps {
  onOpenAddFriend: () => void;
  onOpenBotManager: () => void;
  onOpenCustomerService: () => void;
}

const MOSAIC_COLORS = ['#5865F2', '#3BA55D', '#FAA61A', '#ED4245'];

/** The unread badge: nothing for no or negative counts, "99+" above 99. */
function clearUnread(id: string): void {
  const store = useAppStore.getState();
  const clear = (list: Conversation[]) => (list.some((c) => c.id === id && c.unreadCount) ? list.map((c) => (c.id === id ? { ...c, unreadCount: 0 } : c)) : list);
  const groups = clear(store.groupChannels);
  if (groups !== store.groupChannels) store.setGroupChannels(groups);
  const dms = clear(store.dmChannels);
  if (dms !== store.dmChannels) store.setDMChannels(dms);
}

export function badgeText(count: number | undefined): string {
  if (count === undefined || count === null || !(count > 0)) return '';
  return count > 99 ? '99+' : String(count);
}

/** Groups then direct messages, without id-less entries, newest activity first (stable). */
export function conversationEntries(groups: readonly Conversation[], dms: readonly Conversation[]): Entry[] {
  const all: Entry[] = [
    ...groups.map((c) => ({ ...c, kind: 'group' as const })),
    ...dms.map((c) => ({ ...c, kind: 'dm' as const })),
  ].filter((c) => !!c.id);
  return byNewest(all);
}

// Whether someone other than the signed-in user created the conversation.
function membersOf(answer: unknown): { avatar?: string }[] {
  if (Array.isArray(answer)) return answer;
  const data = (answer as { data?: unknown } | null)?.data;
  return Array.isArray(data) ? data : [];
}

export function ConversationList({ onOpenAddFriend, onOpenBotManager, onOpenCustomerService }: ConversationListProps) {
  const dmChannels = useAppStore((s) => s.dmChannels);
  const groupChannels = useAppStore((s) => s.groupChannels);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const serverUser = useAppStore((s) => s.serverUser);
  const botOnlineStatuses = useAppStore((s) => s.botOnlineStatuses);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const [rename, setRename] = useState<Rename | null>(null);
  const [exportTarget, setExportTarget] = useState<ExportTarget | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [groupAvatars, setGroupAvatars] = useState<Record<string, string[]>>({});
  const [createOpen, setCreateOpen] = useState(false);
  const avatarsRef = useRef(groupAvatars);
  avatarsRef.current = groupAvatars;

  // Member avatars of groups without their own, one request at a time, stored once at the end.
  useEffect(() => {
    if (groupChannels.length === 0) return;
    let alive = true;
    void (async () => {
      const found: Record<string, string[]> = {};
      for (const group of groupChannels) {
        const known = avatarsRef.current[group.id];
        if (known && known.length > 0) {
          found[group.id] = known;
          continue;
        }
        try {
          const members = membersOf(await apiClient.getChannelMembers(group.id));
          found[group.id] = members.slice(0, 4).map((m) => m.avatar ?? '');
        } catch {
          found[group.id] = [];
        }
      }
      if (alive) setGroupAvatars((map) => ({ ...map, ...found }));
    })();
    return () => {
      alive = false;
    };
  }, [groupChannels]);

  const entries = conversationEntries(groupChannels, dmChannels);
  const userId = serverUser?.id;

  // The conversation on screen, however it was opened, counts nothing as unread.
  const shownUnread = [...groupChannels, ...dmChannels].find((c) => c.id === currentChannelId)?.unreadCount ?? 0;
  useEffect(() => {
    if (currentChannelId && shownUnread > 0) clearUnread(currentChannelId);
  }, [currentChannelId, shownUnread]);

  const open = async (entry: Entry) => {
    const store = useAppStore.getState();
    store.setCurrentChannel(entry.id);
    clearUnread(entry.id);
    try {
      const stored = store.serverMessages[entry.id];
      if (stored && stored.length > 0) {
        await apiClient.updateReadStatus(entry.id, stored[stored.length - 1].id);
      } else {
        const answer = await apiClient.syncMessages({ channel_id: entry.id });
        const messages = answer?.messages ?? [];
        if (messages.length > 0) await apiClient.updateReadStatus(entry.id, messages[messages.length - 1].id);
      }
    } catch (e) {
      console.error('[ConversationList] Failed to mark read:', e);
    }
  };

  const openMenu = (e: MouseEvent, entry: Entry) => {
    e.preventDefault();
    if (entry.kind === 'dm') {
      e.stopPropagation();
      let x = e.clientX;
      let y = e.clientY;
      if (x + MENU_W > window.innerWidth) x = window.innerWidth - (MENU_W + 10);
      if (y + MENU_H > window.innerHeight) y = window.innerHeight - (MENU_H + 10);
      setMenu({ x, y, id: entry.id, name: entry.friendName || '未命名', kind: 'dm' });
    } else {
      setMenu({ x: e.clientX, y: e.clientY, id: entry.id, name: entry.friendName, kind: 'group' });
    }
  };

  const closeAll = () => {
    setMenu(null);
    setConfirmation(null);
  };

  const ask: Ask = (confirmation, action, failure) => {
    setConfirmation({
      ...confirmation,
      onConfirm: async () => {
        try {
          await action();
          closeAll();
        } catch (e) {
          console.error(failure, e);
          toast(`${confirmation.confirmText}失败：${errorMessage(e) ?? '请重试'}`);
        }
      },
    });
  };

  const renderAvatar = (entry: Entry) => {
    if (entry.avatar) {
      return (
        <div className={entry.kind === 'dm' ? 'cl-avatar cl-round' : 'cl-avatar cl-square'}>
          <img src={imageUrl(entry.avatar)} alt="" />
        </div>
      );
    }
    if (entry.kind === 'dm') return <div className="cl-avatar cl-round cl-dm-fill">{entry.friendName?.charAt(0) || '?'}</div>;
    const cells = groupAvatars[entry.id] ?? [];
    const name = entry.friendName ?? '';
    return (
      <div className="cl-avatar cl-square cl-mosaic" data-testid={`mosaic-${entry.id}`}>
        {[0, 1, 2, 3].map((i) => {
          const path = cells[i];
          if (path) return <img key={i} className="cl-cell" src={imageUrl(path)} alt="" />;
          const letter = i === 0 ? name.charAt(0).toUpperCase() || '?' : i < name.length ? name.charAt(0).toUpperCase() : '';
          return (
            <span key={i} className="cl-cell" data-testid={`cell-${entry.id}-${i}`} style={{ background: MOSAIC_COLORS[i] }}>
              {letter}
            </span>
          );
        })}
      </div>
    );
  };

  return (
    <div className="cl-root" data-testid="conversation-list">
      <div className="cl-entries">
        <button type="button" className="cl-entry" onClick={onOpenAddFriend}>
          <UserPlus size={20} />
          添加好友
        </button>
        <button type="button" className="cl-entry" onClick={onOpenBotManager}>
          <Bot size={20} />
          管理机器人
        </button>
        <button type="button" className="cl-entry" onClick={onOpenCustomerService}>
          <Headphones size={20} />
          客服团队
        </button>
        <button type="button" className="cl-entry" onClick={() => setCreateOpen(true)}>
          <UsersRound size={20} />
          发起群聊
        </button>
      </div>
      <div className="cl-line" />
      <div className="cl-list">
        {entries.length === 0 && <div className="cl-empty">暂无消息</div>}
        {entries.map((entry) => {
          const badge = entry.id === currentChannelId ? '' : badgeText(entry.unreadCount);
          const isBotDm = entry.kind === 'dm' && entry.friendId?.length === 9;
          return (
            <div
              key={`${entry.kind}-${entry.id}`}
              role="button"
              className={entry.id === currentChannelId ? 'cl-row cl-active' : 'cl-row'}
              data-testid={`conversation-${entry.id}`}
              onClick={() => void open(entry)}
              onContextMenu={(e) => openMenu(e, entry)}
            >
              <div className="cl-avatar-wrap">
                {renderAvatar(entry)}
                {isBotDm && (
                  <span
                    className="cl-presence"
                    data-testid={`presence-${entry.id}`}
                    data-online={botOnlineStatuses[entry.friendId] === 'online' ? 'yes' : 'no'}
                    style={{ background: botOnlineStatuses[entry.friendId] === 'online' ? '#22c55e' : '#9ca3af' }}
                  />
                )}
              </div>
              <div className="cl-text">
                <div className="cl-name">
                  {entry.friendName}
                  {entry.kind === 'dm' && createdByOther(entry, userId) && <span title="对方是群主">👑</span>}
                </div>
                {entry.lastMessage && <div className="cl-last">{entry.lastMessage}</div>}
              </div>
              {badge && (
                <span className="cl-badge" data-testid={`badge-${entry.id}`}>
                  {badge}
                </span>
              )}
            </div>
          );
        })}
      </div>
      {menu && (
        <ConversationMenu
          menu={menu}
          conversation={groupChannels.find((c) => c.id === menu.id) ?? dmChannels.find((c) => c.id === menu.id)}
          userId={userId}
          rename={rename}
          setRename={setRename}
          setMenu={setMenu}
          setExportTarget={setExportTarget}
          ask={ask}
        />
      )}
      {confirmation && <ConfirmDialog confirmation={confirmation} onClose={() => setConfirmation(null)} />}
      {exportTarget && (
        <ChatExportDialog
          channelId={exportTarget.channelId}
          channelName={exportTarget.channelName}
          onClose={() => setExportTarget(null)}
        />
      )}
      <CreateGroupDialog isOpen={createOpen} onClose={() => setCreateOpen(false)} />
    </div>
  );
}
