// The member popups' calls: the community's channels a member may join and the joining, the
// identity groups and the move into one, and a new permission level.
import { apiClient, type ChannelTreeEntry, type IdentityGroup } from '../services';

export interface ChannelChoice {
  loose: { id: string; name: string }[];
  categories: { id: string; name: string; channels: { id: string; name: string }[] }[];
}

export function channelChoice(entries: ChannelTreeEntry[]): ChannelChoice {
  const choice: ChannelChoice = { loose: [], categories: [] };
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (Array.isArray(entry.channels)) {
      const channels = entry.channels.map((c) => ({ id: String(c.id), name: c.name ?? '' }));
      if (channels.length > 0) choice.categories.push({ id: String(entry.id), name: entry.name || '未命名分类', channels });
      continue;
    }
    const kind = String(entry.type ?? entry.channel_type ?? '').toLowerCase();
    if (kind !== '' && kind !== 'category') choice.loose.push({ id: String(entry.id), name: entry.name ?? '' });
  }
  return choice;
}

export async function joinableChannels(guildId: string): Promise<ChannelChoice> {
  return channelChoice(await apiClient.getChannels(guildId));
}

// A bot joins as a bot, anyone else as a user.
export async function addToChannel(channelId: string, member: { user_id: string; user_type?: string }): Promise<void> {
  const bot = member.user_type === 'bot';
  await apiClient.addChannelMembers(channelId, { user_ids: bot ? [] : [member.user_id], bot_ids: bot ? [member.user_id] : [], role_ids: [] });
}

export async function communityIdentityGroups(guildId: string): Promise<IdentityGroup[]> {
  const list = await apiClient.getIdentityGroups(guildId);
  return Array.isArray(list) ? list : [];
}

export async function moveToIdentityGroup(guildId: string, userId: string, group: IdentityGroup): Promise<void> {
  await apiClient.updateMemberIdentityGroup(guildId, userId, String(group.id));
}

export async function setPermissionLevel(guildId: string, userId: string, level: number): Promise<void> {
  await apiClient.updateMemberPermission(guildId, userId, level);
}
