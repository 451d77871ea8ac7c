// Takes the notifications fetched from the chat service into the store. A friend request the
// user has answered stays answered: the service may go on listing it for a while, so its id is
// remembered until a fetch no longer lists it. What is answered is remembered per user.
import { signedInUserId } from '../core/session';
import { useAppStore, type AppNotification } from '../core/store';

const answeredByUser = new Map<string, Set<string>>();

function answeredOf(userId: string): Set<string> {
  let set = answeredByUser.get(userId);
  if (!set) answeredByUser.set(userId, (set = new Set()));
  return set;
}

function requestKey(notification: AppNotification): string {
  const requestId = notification.data?.request_id;
  return typeof requestId === 'string' && requestId ? requestId : notification.id;
}

export function markRequestAnswered(notification: AppNotification): void {
  answeredOf(signedInUserId() ?? '').add(requestKey(notification));
}

/** Adds every fetched notice of the signed-in user that is new and not an answered request. */
export function receiveNotifications(list: readonly AppNotification[]): void {
  const answered = answeredOf(signedInUserId() ?? '');
  const listed = new Set(list.map(requestKey));
  for (const key of answered) if (!listed.has(key)) answered.delete(key);
  const store = useAppStore.getState();
  for (const notification of list) {
    if (!answered.has(requestKey(notification))) store.addNotification(notification);
  }
}

/** Tests: forget every answer. */
export function resetAnsweredRequests(): void {
  answeredByUser.clear();
}
