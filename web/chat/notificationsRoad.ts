// The notification panel's service calls: clearing all notices and deleting one. A notice the
// service refuses to delete stays, with the reason shown: otherwise the next fetch would bring
// back what the user saw disappear.
import type { ServerUser } from '../core/store';
import { useAppStore } from '../core/store';
import { errorMessage } from '../core/failure';
import { apiClient } from './services';
import { toast } from './ui';

// True when the notices are gone from the service (or nobody is signed in) and from the store.
export async function clearAllNotifications(user: ServerUser | null): Promise<boolean> {
  if (user) {
    try {
      await apiClient.clearAllNotifications(user.id);
    } catch (e) {
      console.error('[Notifications] Failed to clear notifications:', e);
      toast('清空通知失败：' + (errorMessage(e) ?? '请重试'));
      return false;
    }
  }
  useAppStore.getState().clearNotifications();
  return true;
}

export async function deleteNotification(user: ServerUser | null, id: string): Promise<boolean> {
  if (user) {
    try {
      await apiClient.deleteNotification(user.id, id);
    } catch (e) {
      console.error('[Notifications] Failed to delete notification:', e);
      toast('删除通知失败：' + (errorMessage(e) ?? '请重试'));
      return false;
    }
  }
  useAppStore.getState().removeNotification(id);
  return true;
}
