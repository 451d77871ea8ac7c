// The member column's loads: a channel's (or group chat's) members with their presence, and a
// direct conversation's, stored only while their conversation is still the open one.
import { useAppStore, type Member, type MemberStatus } from '../core/store';
import { apiClient, type ChannelMemberRecord, type DmMemberRecord } from './services';

export const MISSING_ACCOUNT = '账号不存在';

function channelRecord(m: ChannelMemberRecord): Member {
  const name = m.name && m.name !== 'Unknown' ? m.name : MISSING_ACCOUNT;
  const record: Member = {
    id: String(m.member_id ?? m.user_id ?? ''),
    name,
    memberType: (m.member_type || m.user_type || 'user') === 'bot' ? 'bot' : 'user',
    status: 'online',
  };
  if (m.avatar) record.avatar = m.avatar;
  if (m.permission_level !== undefined && m.permission_level !== null) record.permissionLevel = m.permission_level;
  if (m.identity_group_id !== undefined && m.identity_group_id !== null) record.identityGroupId = m.identity_group_id;
  if (m.identity_group_name) record.identityGroupName = m.identity_group_name;
  if (m.identity_group_color) record.identityGroupColor = m.identity_group_color;
  if (m.identity_group_sort_order !== undefined && m.identity_group_sort_order !== null) {
    record.identityGroupSortOrder = m.identity_group_sort_order;
  }
  return record;
}

function dmRecord(m: DmMemberRecord): Member {
  const bot = m.member_type === 'bot' || /^\d{9}$/.test(m.user_id);
  const record: Member = {
    id: m.user_id,
    name: m.name || m.username || '未知用户',
    memberType: bot ? 'bot' : 'user',
    status: bot ? 'online' : 'offline',
  };
  if (m.avatar) record.avatar = m.avatar;
  if (m.device_name) record.deviceName = m.device_name;
  return record;
}

const asStatus = (value: string | undefined, fallback: MemberStatus): MemberStatus => (value as MemberStatus) ?? fallback;

// Each load takes a number; only the newest load for the conversation still open may store
// its members, so a slow answer for a channel the user has left never replaces the open one's.
let lastLoad = 0;

function stillWanted(load: number, channelId: string): boolean {
  return load === lastLoad && useAppStore.getState().currentChannelId === channelId;
}

export async function loadChannelMembers(channelId: string, groupChat: boolean): Promise<void> {
  const load = ++lastLoad;
  let list: ChannelMemberRecord[];
  try {
    const answer = await apiClient.getChannelMembers(channelId);
    list = Array.isArray(answer) ? answer : [];
  } catch (error) {
    if (groupChat) console.error('[MemberList] Failed to load group chat members:', error);
    else console.error('[DEBUG] Failed to load channel members:', error);
    return;
  }
  const store = useAppStore.getState();
  store.setMemberAvatars(
    channelId,
    list.map((m) => ({ user_id: String(m.member_id ?? m.user_id ?? ''), avatar: m.avatar })),
  );
  let records = list.map(channelRecord);
  const userIds = records.filter((m) => m.memberType !== 'bot').map((m) => m.id);
  const bots = store.botOnlineStatuses;
  const withBotStatus = (m: Member): Member => (m.memberType === 'bot' ? { ...m, status: bots[m.id] ?? 'offline' } : m);
  if (userIds.length > 0) {
    try {
      const statuses = (await apiClient.batchGetOnlineStatus(userIds)) ?? {};
      records = records.map((m) => (m.memberType === 'bot' ? withBotStatus(m) : { ...m, status: asStatus(statuses[m.id], 'offline') }));
    } catch (error) {
      // Without presence nobody is claimed online: users show offline, bots their known state.
      console.warn('[MemberList] Failed to load member presence:', error);
      records = records.map((m) => (m.memberType === 'bot' ? withBotStatus(m) : { ...m, status: 'offline' }));
    }
  } else {
    records = records.map(withBotStatus);
  }
  records = records.map((m) => (m.name === MISSING_ACCOUNT ? { ...m, status: 'offline' } : m));
  if (stillWanted(load, channelId)) useAppStore.getState().setMembers(records);
}

export async function loadDmMembers(conversationId: string): Promise<void> {
  const load = ++lastLoad;
  let records: Member[];
  try {
    const answer = await apiClient.getDmChannelMembers(conversationId);
    records = (Array.isArray(answer) ? answer : []).map(dmRecord);
  } catch (error) {
    console.error('[MemberList] Failed to load DM members:', error);
    return;
  }
  const userIds = records.filter((m) => m.memberType !== 'bot').map((m) => m.id);
  let statuses: Record<string, string> = {};
  if (userIds.length > 0) {
    try {
      statuses = (await apiClient.batchGetOnlineStatus(userIds)) ?? {};
    } catch (error) {
      console.error('[MemberList] Failed to resolve DM user status:', error);
    }
  }
  const bots = useAppStore.getState().botOnlineStatuses;
  records = records.map((m) =>
    m.memberType === 'bot' ? { ...m, status: bots[m.id] ?? 'offline' } : { ...m, status: asStatus(statuses[m.id], 'offline') },
  );
  const store = useAppStore.getState();
  store.setMemberAvatars(conversationId, records.map((m) => ({ user_id: m.id, avatar: m.avatar })));
  if (stillWanted(load, conversationId)) store.setMembers(records);
}


// An identity group changed in the menu shows on the member at once, before the reload.
export function showIdentityGroup(change: { memberId?: string; identityGroupId?: string | number; identityGroupName?: string; identityGroupColor?: string }): void {
  if (!change.identityGroupColor || !change.memberId) return;
  const s = useAppStore.getState();
  s.setMembers(
    s.members.map((m) =>
      m.id === change.memberId ? { ...m, identityGroupId: change.identityGroupId, identityGroupName: change.identityGroupName, identityGroupColor: change.identityGroupColor } : m,
    ),
  );
}

// The open channel's members again, unless a direct conversation is open.
export function reloadChannelMembers(): void {
  const s = useAppStore.getState();
  if (!s.dmMode && s.currentServerId && s.currentChannelId) void loadChannelMembers(s.currentChannelId, false);
}
