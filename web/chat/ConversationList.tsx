// The sidebar's content in conversation mode: direct messages and group chats, newest first,
// with the entries that open the friend, bot, support and group dialogs.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import {
  Ban,
  Bot,
  CircleX,
  Copy,
  Download,
  Headphones,
  LogOut,
  Pencil,
  RefreshCw,
  Trash2,
  UserPlus,
  UsersRound,
  UserX,
  type LucideIcon,
} from 'lucide-react';
import { useAppStore, type Conversation } from '../core/store';
import { MenuItem, toast, Z_ORDER } from './ui';
import { apiClient } from '../core/api';
import { resetChannelSessions } from '../core/handlers';
import { ChatExportDialog } from './dialogs/ChatExportDialog';
import { CreateGroupDialog } from './dialogs/CreateGroupDialog';
import { ConfirmDialog, type Confirmation } from './sidebar/ConfirmDialog';
import { byNewest, imageUrl } from './sidebar/sidebarModel';
import { clearConversationMessages } from './storeEdits';
import { errorMessage } from '../core/failure';
import { copyText } from '../core/clipboard';
import './conversationList.css';

export interface ConversationListProps {
  onOpenAddFriend: () => void;
  onOpenBotManager: () => void;
  onOpenCustomerService: () => void;
}

type Kind = 'dm' | 'group';
type Entry = Conversation & { kind: Kind };

interface MenuState {
  x: number;
  y: number;
  id: string;
  name: string | undefined;
  kind: Kind;
}

const MENU_W = 220;
const MENU_H = 350;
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
function createdByOther(conversation: Conversation, userId: string | undefined): boolean {
  if (!userId || !conversation.id) return false;
  if (conversation.creator_id) return conversation.creator_id !== userId;
  return !conversation.id.startsWith(userId);
}

function membersOf(answer: unknown): { avatar?: string }[] {
  if (Array.isArray(answer)) return answer;
  const data = (answer as { data?: unknown } | null)?.data;
  return Array.isArray(data) ? data : [];
}

function without(list: Conversation[], id: string): Conversation[] {
  return list.filter((c) => c.id !== id);
}

export function ConversationList({ onOpenAddFriend, onOpenBotManager, onOpenCustomerService }: ConversationListProps) {
  const dmChannels = useAppStore((s) => s.dmChannels);
  const groupChannels = useAppStore((s) => s.groupChannels);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const serverUser = useAppStore((s) => s.serverUser);
  const botOnlineStatuses = useAppStore((s) => s.botOnlineStatuses);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const [rename, setRename] = useState<{ groupId: string; name: string } | null>(null);
  const [exportTarget, setExportTarget] = useState<{ channelId: string; channelName: string } | null>(null);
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

  const ask = (confirmation: Omit<Confirmation, 'onConfirm'>, action: () => Promise<void>, failure: string) => {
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

  const dropGroup = (id: string) => {
    const store = useAppStore.getState();
    store.setGroupChannels(without(store.groupChannels, id));
    if (store.currentChannelId === id) store.setCurrentChannel('');
  };

  const dropEverywhere = (id: string) => {
    const store = useAppStore.getState();
    store.setDMChannels(without(store.dmChannels, id));
    store.setGroupChannels(without(store.groupChannels, id));
  };

  const renderMenu = () => {
    if (!menu) return null;
    const conversation =
      groupChannels.find((c) => c.id === menu.id) ?? dmChannels.find((c) => c.id === menu.id);
    const name = conversation?.friendName ?? '';
    const isGroup = menu.kind === 'group';
    const own = isGroup && !!userId && menu.id.startsWith(userId);
    const crown = conversation ? createdByOther(conversation, userId) : false;
    const target = isGroup ? '该群聊' : `与 ${name}`;
    const left = Math.min(menu.x, window.innerWidth - MENU_W);
    const top = Math.min(menu.y, window.innerHeight - MENU_H);
    const menuName = menu.name || '未命名';
    // The friend a direct conversation is with; the friend actions need them and a signed-in user.
    const friend = userId && conversation ? { user: userId, id: conversation.friendId } : null;

    // A danger item that asks first; without an action it does nothing.
    const confirmedItem = (
      Icon: LucideIcon,
      label: string,
      confirmation: Omit<Confirmation, 'onConfirm'>,
      action: (() => Promise<void>) | null,
      failure: string,
    ) => (
      <MenuItem danger onClick={() => action && ask(confirmation, action, failure)}>
        <Icon size={16} />
        {label}
      </MenuItem>
    );

    // An empty name is refused and the editor stays open. The answer renames the group in the
    // list as it is then, so updates that arrived meanwhile are kept.
    const submitRename = (typed: string) => {
      const trimmed = typed.trim();
      if (!trimmed) {
        toast('群名不能为空');
        return;
      }
      const id = menu.id;
      setRename(null);
      setMenu(null);
      apiClient
        .renameGroup(id, trimmed)
        .then(() => {
          const store = useAppStore.getState();
          store.setGroupChannels(store.groupChannels.map((c) => (c.id === id ? { ...c, friendName: trimmed } : c)));
        })
        .catch((e) => {
          console.error('Failed to rename:', e);
          toast('修改群名失败：' + (errorMessage(e) ?? '请重试'));
        });
    };

    return (
      <>
        <div
          className="cl-catcher"
          style={{ zIndex: Z_ORDER.conversationMenuCatcher }}
          data-testid="conversation-menu-catcher"
          onClick={() => setMenu(null)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu(null);
          }}
        />
        <div
          className="cl-menu"
          role="menu"
          data-testid="conversation-menu"
          style={{ left, top, zIndex: Z_ORDER.conversationMenu }}
          onClick={(e) => e.stopPropagation()}
          onContextMenu={(e) => e.preventDefault()}
        >
          <div className="cl-menu-column">
            <div className="cl-spacer" />
            <div className="cl-menu-header">
              <div className={isGroup ? 'cl-menu-badge cl-square' : 'cl-menu-badge'}>
                {isGroup ? <UsersRound size={16} /> : menuName.charAt(0).toUpperCase() || '?'}
              </div>
              <div className="cl-menu-title">
                <div className="cl-menu-name">
                  {menuName}
                  {crown && ' 👑'}
                </div>
                <div className="cl-menu-id">{menu.id}</div>
              </div>
            </div>
            <div className="cl-line" />
            <MenuItem
              onClick={() => {
                void copyText(menu.id);
                setMenu(null);
              }}
            >
              <Copy size={16} />
              复制会话ID
            </MenuItem>
            <MenuItem
              onClick={() => {
                setExportTarget({ channelId: menu.id, channelName: menu.name || '聊天记录' });
                setMenu(null);
              }}
            >
              <Download size={16} />
              导出聊天记录
            </MenuItem>
            {own &&
              (rename?.groupId === menu.id ? (
                <div className="cl-rename">
                  <input
                    className="cl-input"
                    autoFocus
                    placeholder="输入新群名"
                    value={rename.name}
                    onChange={(e) => setRename({ groupId: menu.id, name: e.target.value.slice(0, 30) })}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') submitRename(rename.name);
                      else if (e.key === 'Escape') setRename(null);
                    }}
                  />
                  <div className="cl-rename-buttons">
                    <button type="button" className="cl-button" onClick={() => setRename(null)}>
                      取消
                    </button>
                    <button
                      type="button"
                      className="cl-button cl-button-primary"
                      onClick={() => submitRename(rename.name)}
                    >
                      确定
                    </button>
                  </div>
                </div>
              ) : (
                <MenuItem onClick={() => setRename({ groupId: menu.id, name: conversation?.friendName ?? '' })}>
                  <Pencil size={16} />
                  修改群名
                </MenuItem>
              ))}
            {own &&
              confirmedItem(Trash2, '解散本群', {
                title: '确认解散群聊',
                message: `确定要解散「${name}」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。`,
                confirmText: '解散',
              }, async () => {
                await apiClient.dissolveGroup(menu.id);
                dropGroup(menu.id);
              }, 'Failed to dissolve group:')}
            {isGroup &&
              !own &&
              confirmedItem(LogOut, '退出群聊', {
                title: '确认退出群聊',
                message: `确定要退出「${name}」吗？退出后你将不再接收该群聊的消息。`,
                confirmText: '退出',
              }, async () => {
                await apiClient.leaveGroup(menu.id);
                dropGroup(menu.id);
              }, 'Failed to leave group:')}
            {!isGroup && (
              <MenuItem
                onClick={() => {
                  const id = menu.id;
                  setMenu(null);
                  resetChannelSessions(id)
                    .then((reset) => {
                      if (reset) toast('重置已完成，请重新发消息', 'success');
                      else toast('当前无活跃会话，请直接重新发消息', 'info');
                    })
                    .catch((e) => console.error('[ConversationList] Failed to reset sessions:', e));
                }}
              >
                <RefreshCw size={16} />
                卡死重置
              </MenuItem>
            )}
            {!isGroup &&
              confirmedItem(UserX, '解除好友', { title: '确认解除好友', message: `确定要解除与 ${name} 的好友关系吗？`, confirmText: '解除' }, friend && (async () => {
                await apiClient.deleteFriend(friend.id);
                dropEverywhere(menu.id);
              }), 'Failed to unfriend:')}
            {!isGroup &&
              confirmedItem(Ban, '拉入黑名单', {
                title: '确认拉入黑名单',
                message: `确定要将 ${name} 拉入黑名单吗？\n拉入后：\n• 对方无法给你发送消息\n• 对方无法给你发送好友请求\n• 你不会收到对方的任何消息`,
                confirmText: '拉入黑名单',
              }, friend && (async () => {
                await apiClient.blockUser(friend.user, friend.id);
                dropEverywhere(menu.id);
              }), 'Failed to block user:')}
            {confirmedItem(Trash2, '清空聊天内容', {
              title: '确认清空聊天内容',
              message: `确定要清空${target} 的所有聊天记录吗？此操作不可逆。`,
              confirmText: '清空',
            }, async () => {
              await apiClient.clearChannelMessages(menu.id);
              clearConversationMessages(menu.id);
            }, 'Failed to clear messages:')}
            {confirmedItem(CircleX, '删除会话', {
              title: '确认删除会话',
              message: `确定要删除${target} 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除`,
              confirmText: '删除',
            }, async () => {
              await apiClient.deleteChannel(menu.id);
              dropEverywhere(menu.id);
              const store = useAppStore.getState();
              if (store.currentChannelId === menu.id) store.setCurrentChannel('');
            }, 'Failed to delete conversation:')}
            <div className="cl-spacer" />
          </div>
        </div>
      </>
    );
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
      {renderMenu()}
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
