// The support team as the service lists it: its bots and its people.
import { apiClient } from '../../core/api';

export interface StaffMember {
  id: string;
  username: string;
  avatar?: string;
  memberType?: string;
  onlineStatus?: string;
}

interface StaffEntry {
  bot_id?: string | number;
  bot_name?: string;
  avatar_url?: string;
  member_type?: string;
  online_status?: string;
}

export function toStaffMember(entry: StaffEntry): StaffMember {
  const id = entry.bot_id === undefined || entry.bot_id === null ? '' : String(entry.bot_id);
  return {
    id,
    username: entry.bot_name || `客服${id.slice(-2)}`,
    avatar: entry.avatar_url || undefined,
    memberType: entry.member_type,
    onlineStatus: entry.online_status,
  };
}

export const isHuman = (m: StaffMember) => m.memberType === 'human';

// Throws when the answer is no list.
export async function loadStaff(): Promise<{ bots: StaffMember[]; humans: StaffMember[] }> {
  const answer = await apiClient.request<unknown>('/api/staff');
  if (!Array.isArray(answer)) throw new Error('staff list is not a list');
  const members = (answer as StaffEntry[]).map(toStaffMember);
  return { humans: members.filter(isHuman), bots: members.filter((m) => !isHuman(m)) };
}
