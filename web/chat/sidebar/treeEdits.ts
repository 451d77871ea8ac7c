// Edits of the community rail and the channel tree that the sidebar's drags, menus and dialogs
// end in: the store is changed in place of a reload, and the rail's order is saved with the service.
import { apiClient } from '../../core/api';
import { useAppStore, type ChannelEntry, type Server } from '../../core/store';
import { storeTree } from '../storeEdits';
import { buildTreeRows, firstChannelId, moveItem, rebuildChannels } from './sidebarModel';

/** Puts the dragged community where the target was and saves the new order. */
export function moveCommunity(draggedId: string, targetId: string): void {
  const list = useAppStore.getState().servers;
  const from = list.findIndex((s) => s.id === draggedId);
  const to = list.findIndex((s) => s.id === targetId);
  if (from < 0 || to < 0) return;
  const next = moveItem(list, from, to);
  storeTree(next);
  apiClient
    .reorderCommunities(next.map((s, i) => ({ id: s.id, sort_order: i })))
    .catch((e) => console.error('[Sidebar] Failed to persist server order:', e));
}

/** Puts the dragged channel of the open community where the target channel was. */
export function moveChannel(draggedId: string, targetId: string): void {
  const store = useAppStore.getState();
  const server = store.servers.find((s) => s.id === store.currentServerId);
  if (draggedId === targetId || !server) return;
  const rows = buildTreeRows(server).filter((r) => r.kind === 'channel');
  const from = rows.findIndex((r) => r.id === draggedId);
  const to = rows.findIndex((r) => r.id === targetId);
  if (from < 0 || to < 0) return;
  editChannels(server.id, (s) => rebuildChannels(s, moveItem(rows, from, to)));
}

/** Replaces one community's entries with what `edit` makes of that community, selection kept. */
export function editChannels(serverId: string, edit: (server: Server) => ChannelEntry[]): void {
  const servers = useAppStore.getState().servers;
  storeTree(servers.map((s) => (s.id === serverId ? { ...s, channels: edit(s) } : s)));
}

/** Drops a dissolved or left community and makes the first remaining one current. */
export function dropCommunity(serverId: string): void {
  const store = useAppStore.getState();
  const rest = store.servers.filter((s) => s.id !== serverId);
  store.setServers(rest);
  store.setCurrentServer(rest[0]?.id ?? '');
}

/** Drops a deleted channel; when it was open, the community's first channel opens instead. */
export function dropChannel(serverId: string, channelId: string): void {
  const store = useAppStore.getState();
  store.deleteChannel(serverId, channelId);
  if (store.currentChannelId === channelId) {
    const rest = useAppStore.getState().servers.find((s) => s.id === serverId);
    store.setCurrentChannel(firstChannelId(rest) ?? null);
  }
}
