// The profile's service calls: the profile shown in the form, a new avatar, and the saved
// profile with the status, after which the signed-in user in the store carries them.
import { apiClient } from '../../core/api';
import { signedInUser, updateSignedInUser, type Scope } from '../../core/session';
import { useAppStore } from '../../core/store';
import { avatarPath } from '../../core/absoluteUrl';

export async function loadProfile(opening: Scope, userId: string): Promise<{ bio?: string; status?: string } | null> {
  return (await apiClient.in(opening).getUserProfile(userId)) ?? null;
}

// The avatar the service keeps, when it names one; a failure is only logged.
export async function changeAvatar(userId: string, url: string): Promise<string | undefined> {
  try {
    const answer = await apiClient.updateUserAvatar(userId, url);
    updateSignedInUser({ avatar: answer?.avatar || url });
    return answer?.avatar || undefined;
  } catch (e) {
    console.error('Failed to update avatar:', e);
    return undefined;
  }
}

export interface ProfileEdit {
  username: string;
  bio: string;
  // A picked avatar not sent yet.
  pending: string | null;
}

// Sends the picked avatar first (`avatarSent` hears what the service keeps, when it names it),
// then the profile with the current status and a heartbeat; throws on the first failure.
export async function saveProfile(userId: string, edit: ProfileEdit, avatarSent: (kept: string | undefined) => void): Promise<void> {
  let sentAvatar: string | null = null;
  if (edit.pending !== null) {
    sentAvatar = avatarPath(edit.pending);
    const answer = await apiClient.updateUserAvatar(userId, sentAvatar);
    avatarSent(answer?.avatar || undefined);
  }
  const status = useAppStore.getState().userStatus;
  await apiClient.updateUserProfile(userId, { username: edit.username, status, bio: edit.bio });
  await apiClient.heartbeat(userId, status);
  useAppStore.getState().refreshMembers();
  updateSignedInUser({ username: edit.username, avatar: sentAvatar ?? (signedInUser()?.avatar || '') });
}
