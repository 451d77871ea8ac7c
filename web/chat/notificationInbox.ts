// Takes the notifications fetched from the chat service into the store. A friend request the
// user has answered stays answered: the service may go on listing it for a while, so its id is
// remembered until a fetch no longer lists it.
import { useAppStore, type AppNotification } from '../core/store';

const answered = new Set<string>();

function requestKey(notification: AppNotification): string {
  const requestId = notification.data?.request_id;
  return typeof requestId === 'string' && requestId ? requestId : notification.id;
}

export function markRequestAnswered(notification: AppNotification): void {
  answered.add(requestKey(notification));
}

/** Adds every fetched notice that is new and not an answered request. */
export function receiveNotifications(list: readonly AppNotification[]): void {
  const listed = new Set(list.map(requestKey));
  for (const key of answered) if (!listed.has(key)) answered.delete(key);
  const store = useAppStore.getState();
  for (const notification of list) {
    if (!answered.has(requestKey(notification))) store.addNotification(notification);
  }
}

/** Tests: forget every answer. */
export function resetAnsweredRequests(): void {
  answered.clear();
}
