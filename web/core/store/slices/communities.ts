// The user's communities: the sidebar's tree with its collapsed categories, per-channel bot rules
// and unread counts, and the lists loaded at sign-in.
import { demoServers } from '../seed';
import { isCategory, type ChannelBotRule, type ChannelEntry, type Server } from '../types';
import { withoutKey, type SetState } from './shared';
import type { AppState } from '../appState';

export interface CommunitiesData {
  servers: Server[];
  serverCommunities: Server[];
  serverChannels: Record<string, ChannelEntry[]>;
  collapsedCategories: string[];
  channelBotRules: Record<string, ChannelBotRule>;
  channelUnreadCounts: Record<string, number>;
}

export interface CommunitiesActions {
  setServers(servers: Server[]): void;
  setServerName(serverId: string, name: string): void;
  setServerIcon(serverId: string, icon: string): void;
  setServerDescription(serverId: string, description: string): void;
  addChannel(serverId: string, channel: ChannelEntry): void;
  deleteChannel(serverId: string, channelId: string): void;
  renameChannel(serverId: string, id: string, name: string): void;
  renameCategory(serverId: string, id: string, name: string): void;
  setChannelDescription(serverId: string, channelId: string, description: string): void;
  addCategory(serverId: string, category: ChannelEntry): void;
  deleteCategory(serverId: string, categoryId: string): void;
  toggleCategoryCollapse(categoryId: string): void;
  setChannelBotRule(channelId: string, rule: Partial<ChannelBotRule>): void;
  setServerCommunities(communities: Server[]): void;
  setServerChannels(serverId: string, channels: ChannelEntry[]): void;
  setChannelUnreadCounts(counts: Record<string, number>): void;
  clearChannelUnread(channelId: string): void;
  /** A message from someone else arrived in a channel: one more unread unless it is open. */
  countChannelMessage(channelId: string): void;
}

export function communitiesData(): CommunitiesData {
  return { servers: demoServers(), serverCommunities: [], serverChannels: {}, collapsedCategories: [], channelBotRules: {}, channelUnreadCounts: {} };
}

// The ids of a community's channels, those inside categories included.
function channelIdsOf(entries: readonly ChannelEntry[]): string[] {
  return entries.flatMap((e) => [...(isCategory(e) ? [] : [e.id]), ...channelIdsOf(e.channels ?? [])]);
}

/** The unread messages of a community: the sum of its channels' counts. */
export function communityUnreadCount(server: Server, counts: Readonly<Record<string, number>>): number {
  return channelIdsOf(server.channels).reduce((sum, id) => sum + Math.max(0, counts[id] ?? 0), 0);
}

function patchServer(state: AppState, serverId: string, patch: (server: Server) => Server | null): Partial<AppState> | AppState {
  const index = state.servers.findIndex((s) => s.id === serverId);
  if (index < 0) return state;
  const next = patch(state.servers[index]);
  if (!next) return state;
  const servers = [...state.servers];
  servers[index] = next;
  return { servers };
}

// Sets fields on the top-level entry with that id, else on the matching channel inside a category.
function patchEntry(channels: ChannelEntry[], id: string, patch: Partial<ChannelEntry>): ChannelEntry[] | null {
  const top = channels.findIndex((e) => e.id === id);
  if (top >= 0) return channels.map((e, i) => (i === top ? { ...e, ...patch } : e));
  const parent = channels.findIndex((e) => e.channels?.some((c) => c.id === id));
  if (parent < 0) return null;
  return channels.map((e, i) =>
    i === parent ? { ...e, channels: e.channels!.map((c) => (c.id === id ? { ...c, ...patch } : c)) } : e,
  );
}

export function communitiesActions(set: SetState): CommunitiesActions {
  const patchEntryOf = (serverId: string, id: string, patch: Partial<ChannelEntry>) =>
    set((s) =>
      patchServer(s, serverId, (server) => {
        const channels = patchEntry(server.channels, id, patch);
        return channels && { ...server, channels };
      }),
    );
  return {
    setServers: (servers) => set(() => ({ servers, currentServerId: servers[0]?.id ?? null, currentChannelId: null })),
    setServerName: (serverId, name) => set((s) => patchServer(s, serverId, (server) => ({ ...server, name }))),
    setServerIcon: (serverId, icon) => set((s) => patchServer(s, serverId, (server) => ({ ...server, icon }))),
    setServerDescription: (serverId, description) => set((s) => patchServer(s, serverId, (server) => ({ ...server, description }))),
    addChannel: (serverId, channel) =>
      set((s) =>
        patchServer(s, serverId, (server) => {
          if (!channel.category_id) return { ...server, channels: [...server.channels, channel] };
          const index = server.channels.findIndex((e) => e.id === channel.category_id && isCategory(e));
          if (index < 0) return null;
          const channels = server.channels.map((e, i) => (i === index ? { ...e, channels: [...(e.channels ?? []), channel] } : e));
          return { ...server, channels };
        }),
      ),
    deleteChannel: (serverId, channelId) =>
      set((s) =>
        patchServer(s, serverId, (server) => ({
          ...server,
          channels: server.channels
            .filter((e) => e.id !== channelId)
            .map((e) => (e.channels ? { ...e, channels: e.channels.filter((c) => c.id !== channelId) } : e)),
        })),
      ),
    renameChannel: (serverId, id, name) => patchEntryOf(serverId, id, { name }),
    renameCategory: (serverId, id, name) => patchEntryOf(serverId, id, { name }),
    setChannelDescription: (serverId, channelId, description) => patchEntryOf(serverId, channelId, { description }),
    addCategory: (serverId, category) =>
      set((s) => patchServer(s, serverId, (server) => ({ ...server, channels: [...server.channels, category] }))),
    // The channels inside go with the entry; the tree is whole again when next loaded from the service.
    deleteCategory: (serverId, categoryId) =>
      set((s) => patchServer(s, serverId, (server) => ({ ...server, channels: server.channels.filter((e) => e.id !== categoryId) }))),
    toggleCategoryCollapse: (categoryId) =>
      set((s) => ({
        collapsedCategories: s.collapsedCategories.includes(categoryId)
          ? s.collapsedCategories.filter((id) => id !== categoryId)
          : [...s.collapsedCategories, categoryId],
      })),
    setChannelBotRule: (channelId, rule) =>
      set((s) => ({
        channelBotRules: { ...s.channelBotRules, [channelId]: { ...s.channelBotRules[channelId], ...rule } as ChannelBotRule },
      })),
    setServerCommunities: (serverCommunities) => set(() => ({ serverCommunities })),
    setServerChannels: (serverId, channels) => set((s) => ({ serverChannels: { ...s.serverChannels, [serverId]: channels } })),
    setChannelUnreadCounts: (channelUnreadCounts) => set(() => ({ channelUnreadCounts })),
    clearChannelUnread: (channelId) =>
      set((s) => (s.channelUnreadCounts[channelId] ? { channelUnreadCounts: withoutKey(s.channelUnreadCounts, channelId) } : s)),
    countChannelMessage: (channelId) =>
      set((s) => {
        if (channelId === s.currentChannelId || !s.servers.some((server) => channelIdsOf(server.channels).includes(channelId))) return s;
        return { channelUnreadCounts: { ...s.channelUnreadCounts, [channelId]: (s.channelUnreadCounts[channelId] ?? 0) + 1 } };
      }),
  };
}
