import { useState } from 'react';
import { Bell } from 'lucide-react';
import { useAppStore } from '../core/store';
import { CountBadge, NotificationPanel, unreadCount } from './NotificationPanel';
import './notifications.css';

export function NotificationBell() {
  const count = useAppStore((s) => unreadCount(s.notifications));
  const [open, setOpen] = useState(false);
  return (
    <span className="notice-bell-wrap">
      <button type="button" className="notice-bell" title="通知" onClick={() => setOpen((o) => !o)}>
        <Bell size={18} />
        <CountBadge count={count} testId="bell-badge" />
      </button>
      {open && <NotificationPanel onClose={() => setOpen(false)} />}
    </span>
  );
}
