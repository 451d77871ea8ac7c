// The context menu of one conversation: copy its id, export, rename, dissolve or leave a group,
// reset a stuck agent, unfriend or block, clear the messages and delete the conversation.
import { Ban, CircleX, Copy, Download, LogOut, Pencil, RefreshCw, Trash2, UsersRound, UserX, type LucideIcon } from 'lucide-react';
import { copyText } from '../../core/clipboard';
import { errorMessage } from '../../core/failure';
import { resetChannelSessions } from '../../core/handlers';
import type { Conversation } from '../../core/store';
import type { Confirmation } from '../sidebar/ConfirmDialog';
import { MenuItem, toast, Z_ORDER } from '../ui';
import { createdByOther, MENU_H, MENU_W, type Ask, type ExportTarget, type MenuState, type Rename } from './model';
import { blockFriend, clearMessages, deleteConversation, dissolveGroup, leaveGroup, renameGroup, unfriend } from './conversationRoad';

export interface ConversationMenuProps {
  menu: MenuState;
  conversation: Conversation | undefined;
  userId: string | undefined;
  rename: Rename | null;
  setRename: (rename: Rename | null) => void;
  setMenu: (menu: MenuState | null) => void;
  setExportTarget: (target: ExportTarget) => void;
  ask: Ask;
}

type Asking = Omit<Confirmation, 'onConfirm'>;

// What each danger item asks before it acts.
function confirmations(name: string, target: string): Record<'dissolve' | 'leave' | 'unfriend' | 'block' | 'clear' | 'remove', Asking> {
  return {
    dissolve: {
      title: '确认解散群聊',
      message: `确定要解散「${name}」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。`,
      confirmText: '解散',
    },
    leave: { title: '确认退出群聊', message: `确定要退出「${name}」吗？退出后你将不再接收该群聊的消息。`, confirmText: '退出' },
    unfriend: { title: '确认解除好友', message: `确定要解除与 ${name} 的好友关系吗？`, confirmText: '解除' },
    block: {
      title: '确认拉入黑名单',
      message: `确定要将 ${name} 拉入黑名单吗？\n拉入后：\n• 对方无法给你发送消息\n• 对方无法给你发送好友请求\n• 你不会收到对方的任何消息`,
      confirmText: '拉入黑名单',
    },
    clear: { title: '确认清空聊天内容', message: `确定要清空${target} 的所有聊天记录吗？此操作不可逆。`, confirmText: '清空' },
    remove: { title: '确认删除会话', message: `确定要删除${target} 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除`, confirmText: '删除' },
  };
}

// Resets the agent sessions of a direct conversation whose bot is stuck.
function ResetItem({ id, onDone }: { id: string; onDone: () => void }) {
  return (
    <MenuItem
      onClick={() => {
        onDone();
        resetChannelSessions(id)
          .then((reset) => {
            if (reset) toast('重置已完成，请重新发消息', 'success');
            else toast('当前无活跃会话，请直接重新发消息', 'info');
          })
          .catch((e) => {
            console.error('[ConversationList] Failed to reset sessions:', e);
            toast('重置失败：' + (errorMessage(e) ?? '请重试'));
          });
      }}
    >
      <RefreshCw size={16} />
      卡死重置
    </MenuItem>
  );
}

function MenuHeader({ name, id, isGroup, crown }: { name: string; id: string; isGroup: boolean; crown: boolean }) {
  return (
    <div className="cl-menu-header">
      <div className={isGroup ? 'cl-menu-badge cl-square' : 'cl-menu-badge'}>{isGroup ? <UsersRound size={16} /> : name.charAt(0).toUpperCase() || '?'}</div>
      <div className="cl-menu-title">
        <div className="cl-menu-name">
          {name}
          {crown && ' 👑'}
        </div>
        <div className="cl-menu-id">{id}</div>
      </div>
    </div>
  );
}

function RenameEditor({ name, onName, onSubmit, onCancel }: { name: string; onName: (typed: string) => void; onSubmit: () => void; onCancel: () => void }) {
  return (
    <div className="cl-rename">
      <input
        className="cl-input"
        autoFocus
        placeholder="输入新群名"
        value={name}
        onChange={(e) => onName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSubmit();
          else if (e.key === 'Escape') onCancel();
        }}
      />
      <div className="cl-rename-buttons">
        <button type="button" className="cl-button" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="cl-button cl-button-primary" onClick={onSubmit}>
          确定
        </button>
      </div>
    </div>
  );
}

export function ConversationMenu({ menu, conversation, userId, rename, setRename, setMenu, setExportTarget, ask }: ConversationMenuProps) {
  const name = conversation?.friendName ?? '';
  const isGroup = menu.kind === 'group';
  const own = isGroup && !!userId && menu.id.startsWith(userId);
  const crown = conversation ? createdByOther(conversation, userId) : false;
  const asks = confirmations(name, isGroup ? '该群聊' : `与 ${name}`);
  const left = Math.min(menu.x, window.innerWidth - MENU_W);
  const top = Math.min(menu.y, window.innerHeight - MENU_H);
  const menuName = menu.name || '未命名';
  // The friend a direct conversation is with; the friend actions need them and a signed-in user.
  const friend = userId && conversation ? { user: userId, id: conversation.friendId } : null;

  // A danger item that asks first; without an action it does nothing.
  const confirmedItem = (
    Icon: LucideIcon,
    label: string,
    confirmation: Asking,
    action: (() => Promise<void>) | null,
    failure: string,
  ) => (
    <MenuItem danger onClick={() => action && ask(confirmation, action, failure)}>
      <Icon size={16} />
      {label}
    </MenuItem>
  );

  // An empty name is refused and the editor stays open.
  const submitRename = (typed: string) => {
    const trimmed = typed.trim();
    if (!trimmed) {
      toast('群名不能为空');
      return;
    }
    const id = menu.id;
    setRename(null);
    setMenu(null);
    renameGroup(id, trimmed).catch((e) => {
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
          <MenuHeader name={menuName} id={menu.id} isGroup={isGroup} crown={crown} />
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
              <RenameEditor
                name={rename.name}
                onName={(typed) => setRename({ groupId: menu.id, name: typed.slice(0, 30) })}
                onSubmit={() => submitRename(rename.name)}
                onCancel={() => setRename(null)}
              />
            ) : (
              <MenuItem onClick={() => setRename({ groupId: menu.id, name: conversation?.friendName ?? '' })}>
                <Pencil size={16} />
                修改群名
              </MenuItem>
            ))}
          {own && confirmedItem(Trash2, '解散本群', asks.dissolve, () => dissolveGroup(menu.id), 'Failed to dissolve group:')}
          {isGroup && !own && confirmedItem(LogOut, '退出群聊', asks.leave, () => leaveGroup(menu.id), 'Failed to leave group:')}
          {!isGroup && <ResetItem id={menu.id} onDone={() => setMenu(null)} />}
          {!isGroup && confirmedItem(UserX, '解除好友', asks.unfriend, friend && (() => unfriend(menu.id, friend.id)), 'Failed to unfriend:')}
          {!isGroup && confirmedItem(Ban, '拉入黑名单', asks.block, friend && (() => blockFriend(menu.id, friend.user, friend.id)), 'Failed to block user:')}
          {confirmedItem(Trash2, '清空聊天内容', asks.clear, () => clearMessages(menu.id), 'Failed to clear messages:')}
          {confirmedItem(CircleX, '删除会话', asks.remove, () => deleteConversation(menu.id), 'Failed to delete conversation:')}
          <div className="cl-spacer" />
        </div>
      </div>
    </>
  );
}
