// A channel's members as its settings list them: read from the service's answer, grouped by
// identity group with the owners first.
import type { Member } from '../../core/store';
import { groupByIdentity } from '../../core/community';

// A member as the channel's member list reads it: the status as the service sent it.
export type ChannelMember = Omit<Member, 'status' | 'deviceName'> & { status: string };

export interface MemberGroup {
  key: string;
  name: string | null; // null: the owners, shown without a heading
  color?: string;
  members: ChannelMember[];
}

/** Channel members of a `getChannelMembers` answer. */
export function toChannelMembers(answer: unknown): ChannelMember[] {
  const data = (answer as { data?: unknown } | null)?.data;
  const rows = data !== undefined ? data : answer;
  if (!Array.isArray(rows)) return [];
  return (rows as Record<string, any>[]).map((r) => ({
    id: r.member_id ?? r.user_id,
    name: r.name && r.name !== 'Unknown' ? r.name : r.username || '未知',
    memberType: (r.member_type ?? r.user_type) === 'bot' ? 'bot' : 'user',
    status: r.online_status || 'offline',
    avatar: r.avatar,
    permissionLevel: r.permission_level,
    identityGroupId: r.identity_group_id,
    identityGroupName: r.identity_group_name,
    identityGroupColor: r.identity_group_color,
    identityGroupSortOrder: r.identity_group_sort_order,
  }));
}

const STATUS_RANK: Record<string, number> = { online: 0, busy: 1 };
const byStatus = (a: ChannelMember, b: ChannelMember) => (STATUS_RANK[a.status] ?? 2) - (STATUS_RANK[b.status] ?? 2);

/** Owners first without a heading, then identity groups by sort order, then "未分组". */
export function groupMembers(members: readonly ChannelMember[]): MemberGroup[] {
  const owners = members.filter((m) => m.permissionLevel === 5);
  const rest = members.filter((m) => m.permissionLevel !== 5);
  const { groups, ungrouped } = groupByIdentity(rest);
  if (ungrouped.length > 0) groups.push({ key: '__none__', name: '未分组', members: ungrouped });
  for (const g of groups) g.members = [...g.members].sort(byStatus);
  return [...(owners.length > 0 ? [{ key: '__owners__', name: null, members: owners }] : []), ...groups];
}


/** The members whose name holds the search (any case), grouped. */
export function shownGroups(members: readonly ChannelMember[], search: string): MemberGroup[] {
  const needle = search.toLowerCase();
  return groupMembers(members.filter((m) => m.name.toLowerCase().includes(needle)));
}
