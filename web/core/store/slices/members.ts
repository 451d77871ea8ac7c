// The members of the open conversation and their avatars.
import type { Member, MemberAvatarSource } from '../types';
import type { SetState } from './shared';

export interface MembersData {
  members: Member[];
  membersVersion: number;
  memberAvatars: Record<string, Record<string, string>>;
}

export interface MembersActions {
  setMembers(members: Member[]): void;
  refreshMembers(): void;
  setMemberAvatars(channelId: string, members: MemberAvatarSource[]): void;
}

export function membersData(): MembersData {
  return { members: [], membersVersion: 0, memberAvatars: {} };
}

export function membersActions(set: SetState): MembersActions {
  return {
    setMembers: (members) => set(() => ({ members })),
    refreshMembers: () => {
      console.log('[DEBUG] refreshMembers called, membersVersion will increase');
      set((s) => ({ membersVersion: s.membersVersion + 1 }));
    },
    setMemberAvatars: (channelId, members) =>
      set((s) => {
        const avatars: Record<string, string> = {};
        for (const m of members) if (m.avatar) avatars[m.user_id] = m.avatar;
        return { memberAvatars: { ...s.memberAvatars, [channelId]: avatars } };
      }),
  };
}
