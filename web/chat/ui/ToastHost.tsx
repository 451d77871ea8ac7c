import { useEffect, useState } from 'react';
import { CircleCheckBig, Info, TriangleAlert, X } from 'lucide-react';
import { Z_ORDER } from './zOrder';
import { nextNoticeId, registerToastHost, type Notice, type ToastType } from './toast';
import './ui.css';

export const MAX_NOTICES = 5;
export const NOTICE_LIFETIME_MS = 4000;

const ICONS = { error: TriangleAlert, success: CircleCheckBig, info: Info } as const;

function noticeIcon(type: ToastType) {
  return Object.prototype.hasOwnProperty.call(ICONS, type) ? ICONS[type] : null;
}

export function ToastHost() {
  const [notices, setNotices] = useState<Notice[]>([]);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const remove = (id: number) => setNotices((list) => list.filter((n) => n.id !== id));
    const unregister = registerToastHost((message, type) => {
      const id = nextNoticeId();
      setNotices((list) => [...list.slice(-(MAX_NOTICES - 1)), { id, message, type }]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        remove(id);
      }, NOTICE_LIFETIME_MS);
      timers.add(timer);
    });
    return () => {
      unregister();
      timers.forEach(clearTimeout);
    };
  }, []);

  if (notices.length === 0) return null;
  return (
    <div className="ui-toasts" style={{ zIndex: Z_ORDER.toast }} data-testid="toast-host">
      {notices.map((n) => {
        const Icon = noticeIcon(n.type);
        return (
          <div
            key={n.id}
            className={Icon ? `ui-toast ui-toast-${n.type}` : 'ui-toast'}
            data-testid="toast"
            data-type={n.type}
          >
            {Icon && <Icon size={16} className="ui-toast-icon" data-testid="toast-icon" />}
            <span className="ui-toast-message">{n.message}</span>
            <button
              type="button"
              className="ui-toast-close"
              data-testid="toast-close"
              onClick={() => setNotices((list) => list.filter((x) => x.id !== n.id))}
            >
              <X size={16} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
