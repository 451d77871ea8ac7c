// Adding friends and bots to a channel: the picker's lists with who is in the channel already,
// and the addition itself.
import { apiClient } from '../../core/api';
import { recover, type Scope } from '../../core/session';
import { loadPickerSources, type LoadedSources } from './memberSources';
import type { PickerMembers } from './memberPicker';

export interface ChannelPicker {
  sources: LoadedSources;
  // null when the check failed: the marks shown before stay.
  members: PickerMembers | null;
}

// In the dialog opening's scope: an opening that ended meanwhile rejects.
export async function loadChannelPicker(opening: Scope, channelId: string, userId: string, machineHash: string): Promise<ChannelPicker> {
  const api = apiClient.in(opening);
  const sources = await loadPickerSources(opening, userId, machineHash);
  const friendIds = (sources.friends ?? []).map((r) => r.userId);
  const botIds = (sources.devices ?? []).flatMap((g) => g.bots.map((b) => b.bot_id));
  const checked = await recover(
    api.checkChannelMembers(channelId, { user_ids: friendIds, bot_ids: botIds }).then((answer) => new Set((answer?.checked ?? []).map(String))),
    (error) => {
      console.error('Failed to check channel members:', error);
      return null;
    },
  );
  if (!checked) return { sources, members: null };
  return { sources, members: { users: new Set(friendIds.filter((id) => checked.has(id))), bots: new Set(botIds.filter((id) => checked.has(id))) } };
}

export async function addChannelMembers(opening: Scope, channelId: string, users: string[], bots: string[]): Promise<void> {
  await apiClient.in(opening).addChannelMembers(channelId, { user_ids: users, bot_ids: bots, role_ids: [] });
}
