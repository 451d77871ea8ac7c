// The user's notifications, newest first.
import type { AppNotification } from '../types';
import type { SetState } from './shared';

export interface NotificationsData {
  notifications: AppNotification[];
}

export interface NotificationsActions {
  addNotification(notification: AppNotification): void;
  removeNotification(id: string): void;
  markAllNotificationsAsRead(): void;
  clearNotifications(): void;
}

export function notificationsData(): NotificationsData {
  return { notifications: [] };
}

export function notificationsActions(set: SetState): NotificationsActions {
  return {
    addNotification: (notification) =>
      set((s) =>
        s.notifications.some((n) => n.id === notification.id) ? s : { notifications: [notification, ...s.notifications] },
      ),
    removeNotification: (id) => set((s) => ({ notifications: s.notifications.filter((n) => n.id !== id) })),
    markAllNotificationsAsRead: () => set((s) => ({ notifications: s.notifications.map((n) => ({ ...n, isRead: true })) })),
    clearNotifications: () => set(() => ({ notifications: [] })),
  };
}
