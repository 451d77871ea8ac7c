// The member menu's calls: removing the member from the channel or the community, changing their
// permission level or identity group, and the community's identity groups. Each change answers
// the feedback the menu reports, also when it failed.
import { apiClient, type IdentityGroup } from './services';
import { communityIdentityGroups, moveToIdentityGroup, setPermissionLevel } from './community/memberPopupsRoad';

export interface MenuMember {
  id: string;
  name: string;
  memberType?: string;
  permissionLevel?: number;
  identityGroupId?: string | number | null;
}

export type MemberFeedback =
  | { type: 'profile'; memberId: string }
  | { type: 'copied' }
  | { type: 'copyFailed' }
  | { type: 'noPermission' }
  | { type: 'removedChannel'; memberId: string }
  | { type: 'removedCommunity'; memberId: string }
  | { type: 'permissionChanged'; memberId: string }
  | {
      type: 'identityGroupChanged';
      memberId: string;
      identityGroupId: string | number;
      identityGroupName: string;
      identityGroupColor: string;
    }
  | { type: 'error'; message: string }
  | { type: 'info'; message: string };

async function change(work: () => Promise<unknown>, done: MemberFeedback, failure: string): Promise<MemberFeedback> {
  try {
    await work();
    return done;
  } catch {
    return { type: 'error', message: failure };
  }
}

export function removeFromChannel(channelId: string, member: MenuMember): Promise<MemberFeedback> {
  return change(() => apiClient.removeChannelMember(channelId, member.id), { type: 'removedChannel', memberId: member.id }, '移出频道失败');
}

export function removeFromCommunity(serverId: string, member: MenuMember): Promise<MemberFeedback> {
  return change(() => apiClient.removeMember(serverId, member.id), { type: 'removedCommunity', memberId: member.id }, '移出社团失败');
}

export function changeLevel(serverId: string, member: MenuMember, level: number): Promise<MemberFeedback> {
  return change(() => setPermissionLevel(serverId, member.id, level), { type: 'permissionChanged', memberId: member.id }, '更改权限失败');
}

export function changeIdentityGroup(serverId: string, member: MenuMember, group: IdentityGroup): Promise<MemberFeedback> {
  return change(
    () => moveToIdentityGroup(serverId, member.id, group),
    { type: 'identityGroupChanged', memberId: member.id, identityGroupId: group.id, identityGroupName: group.name, identityGroupColor: group.color },
    '更改身份组失败',
  );
}

// The community's identity groups; none when they cannot be loaded.
export function identityGroupsOf(serverId: string): Promise<IdentityGroup[]> {
  return communityIdentityGroups(serverId).catch(() => []);
}
