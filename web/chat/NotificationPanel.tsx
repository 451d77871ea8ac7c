import { useEffect, useState } from 'react';
import { Bell, UserPlus, X } from 'lucide-react';
import { useAppStore, type AppNotification } from '../core/store';
import { FriendRequestDialog, NotificationAvatar, localDateTime } from './FriendRequestDialog';
import { clearAllNotifications, deleteNotification } from './notificationsRoad';
import './notifications.css';

export function unreadCount(list: AppNotification[]): number {
  return list.filter((n) => n.isRead !== true).length;
}

export function CountBadge({ count, testId }: { count: number; testId?: string }) {
  if (count <= 0) return null;
  return (
    <span className="notice-count" data-testid={testId}>
      {count > 99 ? '99+' : count}
    </span>
  );
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function NoticeCard({ notice: n, onOpen, onRemove }: { notice: AppNotification; onOpen: () => void; onRemove: () => void }) {
  const request = n.type === 'friend_request';
  const name = text(n.data?.from_user_name);
  return (
    <div className={n.isRead ? 'notice-card read' : 'notice-card unread'} data-testid="notice-card" onClick={onOpen}>
      <span className="notice-card-avatar">
        {request ? (
          <>
            <NotificationAvatar name={name} avatar={text(n.data?.from_user_avatar) || undefined} />
            <span className="notice-card-mark">
              <UserPlus size={10} />
            </span>
          </>
        ) : (
          <NotificationAvatar name="?" />
        )}
      </span>
      <span className="notice-card-main">
        <span className="notice-card-title">{request ? name : '系统通知'}</span>
        <span className="notice-card-line">{text(n.data?.message) || (request ? '请求添加你为好友' : '系统通知')}</span>
        <span className="notice-card-time">{localDateTime(n.createdAt)}</span>
      </span>
      <button
        type="button"
        className="notice-card-delete"
        title="删除"
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function NotificationPanel({ onClose }: { onClose: () => void }) {
  const notifications = useAppStore((s) => s.notifications);
  const user = useAppStore((s) => s.serverUser);
  const [list, setList] = useState(notifications);
  const [opened, setOpened] = useState<AppNotification | null>(null);

  useEffect(() => setList(notifications), [notifications]);

  const unread = unreadCount(list);

  const markAllRead = () => {
    useAppStore.getState().markAllNotificationsAsRead();
    setList((l) => l.map((n) => ({ ...n, isRead: true })));
  };

  const clearAll = async () => {
    if (await clearAllNotifications(user)) setList([]);
  };

  const remove = async (id: string) => {
    if (await deleteNotification(user, id)) setList((l) => l.filter((n) => n.id !== id));
  };

  return (
    <>
      <div className="notice-catcher" data-testid="notice-catcher" onClick={onClose} />
      <div className="notice-panel" data-testid="notification-panel">
        <div className="notice-panel-header">
          <Bell size={16} />
          <span className="notice-panel-title">通知</span>
          <CountBadge count={unread} testId="panel-badge" />
          <span className="notice-panel-spacer" />
          {unread > 0 && (
            <button type="button" className="notice-link" onClick={markAllRead}>
              全部已读
            </button>
          )}
          {list.length > 0 && (
            <button type="button" className="notice-link" onClick={() => void clearAll()}>
              清空
            </button>
          )}
          <button type="button" className="notice-close" title="关闭" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="notice-list">
          {list.length === 0 ? (
            <div className="notice-empty">
              <Bell size={48} />
              <span>暂无通知</span>
            </div>
          ) : (
            list.map((n) => <NoticeCard key={n.id} notice={n} onOpen={() => setOpened(n)} onRemove={() => void remove(n.id)} />)
          )}
        </div>
      </div>
      {opened && (
        <FriendRequestDialog
          notification={opened}
          onClose={() => setOpened(null)}
          onRemove={(id) => {
            useAppStore.getState().removeNotification(id);
            setList((l) => l.filter((n) => n.id !== id));
            setOpened(null);
          }}
        />
      )}
    </>
  );
}
