// The sidebar's content in conversation mode: direct messages and group chats, newest first,
// with the entries that open the friend, bot, support and group dialogs.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Bot, Headphones, UserPlus, UsersRound } from 'lucide-react';
import { useAppStore, type Conversation } from '../core/store';
import { toast } from './ui';
import { clearUnread, groupMemberAvatars, openConversation } from './conversationList/listRoad';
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
    void groupMemberAvatars(groupChannels, avatarsRef.current).then((found) => {
      if (alive) setGroupAvatars((map) => ({ ...map, ...found }));
    });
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

  return (
    <div className="cl-root" data-testid="conversation-list">
      <ConversationEntries onOpenAddFriend={onOpenAddFriend} onOpenBotManager={onOpenBotManager} onOpenCustomerService={onOpenCustomerService} onCreateGroup={() => setCreateOpen(true)} />
      <div className="cl-line" />
      <div className="cl-list">
        {entries.length === 0 && <div className="cl-empty">暂无消息</div>}
        {entries.map((entry) => (
          <ConversationRow
            key={`${entry.kind}-${entry.id}`}
            entry={entry}
            active={entry.id === currentChannelId}
            userId={userId}
            mosaic={groupAvatars[entry.id]}
            online={botOnlineStatuses[entry.friendId] === 'online'}
            onMenu={openMenu}
          />
        ))}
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

interface ConversationRowProps {
  entry: Entry;
  active: boolean;
  userId: string | undefined;
  // The group's member avatars for its mosaic.
  mosaic: string[] | undefined;
  // Whether the bot of a bot's DM is online.
  online: boolean;
  onMenu: (e: MouseEvent, entry: Entry) => void;
}

function ConversationRow({ entry, active, userId, mosaic, online, onMenu }: ConversationRowProps) {
  const badge = active ? '' : badgeText(entry.unreadCount);
  const isBotDm = entry.kind === 'dm' && entry.friendId?.length === 9;
  return (
    <div
      role="button"
      className={active ? 'cl-row cl-active' : 'cl-row'}
      data-testid={`conversation-${entry.id}`}
      onClick={() => void openConversation(entry.id)}
      onContextMenu={(e) => onMenu(e, entry)}
    >
      <div className="cl-avatar-wrap">
        <ConversationAvatar entry={entry} mosaic={mosaic ?? []} />
        {isBotDm && (
          <span className="cl-presence" data-testid={`presence-${entry.id}`} data-online={online ? 'yes' : 'no'} style={{ background: online ? '#22c55e' : '#9ca3af' }} />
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
}

// The entry's own avatar; else a DM's initial, or a group's mosaic of member avatars and initials.
function ConversationAvatar({ entry, mosaic }: { entry: Entry; mosaic: string[] }) {
  if (entry.avatar) {
    return (
      <div className={entry.kind === 'dm' ? 'cl-avatar cl-round' : 'cl-avatar cl-square'}>
        <img src={imageUrl(entry.avatar)} alt="" />
      </div>
    );
  }
  if (entry.kind === 'dm') return <div className="cl-avatar cl-round cl-dm-fill">{entry.friendName?.charAt(0) || '?'}</div>;
  const name = entry.friendName ?? '';
  return (
    <div className="cl-avatar cl-square cl-mosaic" data-testid={`mosaic-${entry.id}`}>
      {[0, 1, 2, 3].map((i) => {
        const path = mosaic[i];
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
}

// The entries that open the friend, bot, support and group dialogs.
function ConversationEntries({ onOpenAddFriend, onOpenBotManager, onOpenCustomerService, onCreateGroup }: ConversationListProps & { onCreateGroup: () => void }) {
  const entries = [
    { Icon: UserPlus, label: '添加好友', onClick: onOpenAddFriend },
    { Icon: Bot, label: '管理机器人', onClick: onOpenBotManager },
    { Icon: Headphones, label: '客服团队', onClick: onOpenCustomerService },
    { Icon: UsersRound, label: '发起群聊', onClick: onCreateGroup },
  ];
  return (
    <div className="cl-entries">
      {entries.map(({ Icon, label, onClick }) => (
        <button key={label} type="button" className="cl-entry" onClick={onClick}>
          <Icon size={20} />
          {label}
        </button>
      ))}
    </div>
  );
}
