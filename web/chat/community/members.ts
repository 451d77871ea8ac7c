// The community members as the members tab shows them: names, order, counts and marks.
import { PERMISSION_LEVEL_NAMES } from '../../core/community';
import { PERMISSION_LEVEL_EMOJI } from './identityGroups';

export const MAX_BOTS_AT_ONCE = 5;

export interface CommunityMember {
  user_id: string;
  username?: string;
  name?: string;
  user_type?: string;
  role?: string;
  online_status?: string;
  avatar?: string;
  identity_group_color?: string;
  permission_level?: number;
  joined_at?: string;
}

export const displayName = (m: CommunityMember) => m.username || m.name || '未知';
export const isBot = (m: CommunityMember) => m.user_type === 'bot' || m.role === 'bot';

const ROLE_RANK: Record<string, number> = { owner: 0, admin: 1, member: 2, bot: 3 };
const STATUS_RANK: Record<string, number> = { online: 0, busy: 1, offline: 2 };

/** Stable order by role, then by presence. */
export function orderMembers(list: readonly CommunityMember[]): CommunityMember[] {
  return [...list].sort(
    (a, b) =>
      (ROLE_RANK[a.role ?? ''] ?? 4) - (ROLE_RANK[b.role ?? ''] ?? 4) ||
      (STATUS_RANK[a.online_status ?? ''] ?? 3) - (STATUS_RANK[b.online_status ?? ''] ?? 3),
  );
}

/** The members whose name or id holds the search text, in any case. */
export function matchingMembers(list: readonly CommunityMember[], search: string): CommunityMember[] {
  const needle = search.toLowerCase();
  return orderMembers(list).filter(
    (m) => displayName(m).toLowerCase().includes(needle) || (m.user_id ?? '').toLowerCase().includes(needle),
  );
}

/** Online people, people with another status, bots and everyone. */
export function memberCounts(list: readonly CommunityMember[]) {
  const people = list.filter((m) => !isBot(m));
  return {
    online: people.filter((m) => m.online_status === 'online').length,
    offline: people.filter((m) => m.online_status && m.online_status !== 'online').length,
    bots: list.length - people.length,
    total: list.length,
  };
}

const ROLE_MARKS: Record<string, { level: 5 | 4 | 2; title: string }> = {
  owner: { level: 5, title: '团主' },
  admin: { level: 4, title: '社团管理员' },
  bot: { level: 2, title: '普通成员' },
};

/** The mark beside a member's name: its level's, else its role's. */
export function levelMark(m: CommunityMember): { mark: string; title: string } | null {
  const level = m.permission_level as keyof typeof PERMISSION_LEVEL_NAMES | undefined;
  if (level && PERMISSION_LEVEL_EMOJI[level]) return { mark: PERMISSION_LEVEL_EMOJI[level], title: PERMISSION_LEVEL_NAMES[level] };
  const byRole = ROLE_MARKS[m.role ?? ''];
  return byRole ? { mark: PERMISSION_LEVEL_EMOJI[byRole.level], title: byRole.title } : null;
}

export function avatarColor(m: CommunityMember): string {
  if (isBot(m)) return '#6366f1';
  if (m.role === 'owner') return '#f59e0b';
  if (m.role === 'admin') return '#3b82f6';
  return '#5865f2';
}

export function presenceColor(status: string | undefined): string {
  if (status === 'online') return '#22c55e';
  if (status === 'busy') return '#ef4444';
  return '#9ca3af';
}
