// The user's own presence status.
import type { UserStatus } from '../types';
import type { SetState } from './shared';

export interface ProfileData {
  userStatus: UserStatus;
}

export interface ProfileActions {
  setUserStatus(status: UserStatus): void;
}

export function profileData(): ProfileData {
  return { userStatus: 'online' };
}

export function profileActions(set: SetState): ProfileActions {
  return { setUserStatus: (userStatus) => set(() => ({ userStatus })) };
}
