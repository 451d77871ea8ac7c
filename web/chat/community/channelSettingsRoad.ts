// The channel settings' service calls and what each answer changes in the store: the name and
// topic, the bot rule, the member list, deleting the channel and leaving it.
import { apiClient, type ApiClient } from '../../core/api';
import { useAppStore, type ChannelEntry, type Server } from '../../core/store';
import { isSessionEnded, recover, signedInUserId } from '../../core/session';
import { firstChannelId } from '../sidebar/sidebarModel';
import { toChannelMembers, type ChannelMember } from './channelMembers';

export function findEntry(server: Server | undefined, id: string): ChannelEntry | undefined {
  for (const entry of server?.channels ?? []) {
    if (entry.id === id) return entry;
    const inner = entry.channels?.find((c) => c.id === id);
    if (inner) return inner;
  }
  return undefined;
}

// After the current channel went away: the first other top-level group channel, else the first
// channel the tree shows, so the view never stays on a channel that is gone.
function selectFallback(serverId: string, goneId: string): void {
  const store = useAppStore.getState();
  if (store.currentChannelId !== goneId) return;
  const server = store.servers.find((s) => s.id === serverId);
  const next = server?.channels.find((e) => e.type === 'group' && e.id !== goneId);
  const rest = server && { ...server, channels: server.channels.filter((e) => e.id !== goneId) };
  store.setCurrentChannel(next?.id ?? firstChannelId(rest) ?? null);
}

// The list through `api` (the opening's); a failure lists nobody, an ended opening rejects.
export async function loadChannelMembers(api: ApiClient, channelId: string): Promise<ChannelMember[]> {
  return toChannelMembers(await recover(api.getChannelMembers(channelId), () => []));
}

export async function saveChannel(serverId: string, channelId: string, name: string, description: string): Promise<void> {
  await apiClient.updateChannel(channelId, { name, description });
  const store = useAppStore.getState();
  store.renameChannel(serverId, channelId, name);
  store.setChannelDescription(serverId, channelId, description);
}

// The rule is stored at once; a refusal puts the one before back and rethrows. After a
// sign-out the store is another user's: nothing is put back there.
export async function setBotRule(channelId: string, allow: boolean): Promise<void> {
  useAppStore.getState().setChannelBotRule(channelId, { allowBotAtMembers: allow });
  try {
    await apiClient.updateChannel(channelId, { allow_bot_at_members: allow });
  } catch (e) {
    if (!isSessionEnded(e)) useAppStore.getState().setChannelBotRule(channelId, { allowBotAtMembers: !allow });
    throw e;
  }
}

export async function deleteChannel(serverId: string, channelId: string): Promise<void> {
  await apiClient.deleteChannel(channelId);
  useAppStore.getState().deleteChannel(serverId, channelId);
  selectFallback(serverId, channelId);
}

// False when nobody is signed in to leave it.
export async function leaveChannel(serverId: string, channelId: string): Promise<boolean> {
  const userId = signedInUserId();
  if (!userId) return false;
  await apiClient.removeChannelMember(channelId, userId);
  selectFallback(serverId, channelId);
  return true;
}
