// Members of a community or channel by the identity group each belongs to.

export interface IdentityMember {
  identityGroupId?: string | number | null;
  identityGroupName?: string;
  identityGroupColor?: string;
  identityGroupSortOrder?: number;
}

export interface IdentityGroup<T> {
  key: string;
  name: string;
  color?: string;
  members: T[];
}

const UNSORTED = 999;
const hasGroup = (m: IdentityMember) => m.identityGroupId !== undefined && m.identityGroupId !== null && m.identityGroupId !== '';

/**
 * The groups in their sort order (a tie keeps the order the members came in), each with its
 * members in the order they came, named by the group's name or else its id; and the members
 * without a group.
 */
export function groupByIdentity<T extends IdentityMember>(members: readonly T[]): { groups: IdentityGroup<T>[]; ungrouped: T[] } {
  const grouped = members.filter(hasGroup);
  const sorted = [...grouped].sort((a, b) => (a.identityGroupSortOrder ?? UNSORTED) - (b.identityGroupSortOrder ?? UNSORTED));
  const byKey = new Map<string, IdentityGroup<T>>();
  for (const m of sorted) {
    const key = String(m.identityGroupId);
    if (!byKey.has(key)) byKey.set(key, { key, name: m.identityGroupName || key, color: m.identityGroupColor, members: [] });
  }
  for (const m of grouped) byKey.get(String(m.identityGroupId))!.members.push(m);
  return { groups: [...byKey.values()], ungrouped: members.filter((m) => !hasGroup(m)) };
}
