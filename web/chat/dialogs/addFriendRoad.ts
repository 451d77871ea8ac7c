// The add-friend dialog's service calls, each in the dialog opening's scope: the search, the
// request and its withdrawal.
import { apiClient } from '../../core/api';
import { signedInUserId, type Scope } from '../../core/session';

export interface FoundUser {
  id: string;
  name: string;
  avatar?: string;
}

export interface SentRequest {
  id: string;
  to_user_id: string;
  to_user_name: string;
  to_user_avatar?: string;
  message: string;
  created_at: string;
}

// The id of the request the service created, when its answer names one.
function requestIdOf(answer: unknown): string | undefined {
  const record = answer as { id?: unknown; data?: { id?: unknown } } | null;
  const id = record?.id ?? record?.data?.id;
  return id === undefined || id === null || id === '' ? undefined : String(id);
}

// The first user found; null when none is.
export async function searchUser(opening: Scope, query: string): Promise<FoundUser | null> {
  const users = await apiClient.in(opening).searchUsers(query);
  if (!Array.isArray(users) || users.length === 0) return null;
  const first = users[0];
  return { id: first.id, name: first.username, avatar: first.avatar || undefined };
}

export async function sendFriendRequest(opening: Scope, target: FoundUser, greeting: string): Promise<SentRequest> {
  const answer = await apiClient.in(opening).sendFriendRequest(target.id, greeting);
  const now = Date.now();
  return {
    id: requestIdOf(answer) ?? String(now),
    to_user_id: target.id,
    to_user_name: target.name,
    to_user_avatar: target.avatar,
    message: greeting,
    created_at: new Date(now).toISOString(),
  };
}

// False when nobody is signed in to withdraw it.
export async function withdrawRequest(opening: Scope, entry: SentRequest): Promise<boolean> {
  const userId = signedInUserId();
  if (!userId) return false;
  await apiClient.in(opening).cancelFriendRequest(entry.id, userId);
  return true;
}
