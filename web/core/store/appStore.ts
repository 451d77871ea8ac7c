import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { initialAppData, signedOutData, type AppData, type AppState } from './appState';
import { readLocalBotIdCache } from './localBotIdCache';
import { keptState, restoreStoredState, STORE_STORAGE_KEY, STORE_VERSION } from './persistence';
import { safeLocalStorage } from './safeLocalStorage';
import { isCategory, type ChannelEntry, type ChatMessage, type Server } from './types';

// Two messages with the same text and sender closer than this are one message sent twice.
export const DUPLICATE_CONTENT_WINDOW_MS = 30_000;

type SetState = (fn: (state: AppState) => Partial<AppData> | AppState) => void;

function withoutKey<V>(map: Record<string, V>, key: string): Record<string, V> {
  const next = { ...map };
  delete next[key];
  return next;
}

// Sender type and default status of a message entering the store.
function normaliseMessage(message: ChatMessage): ChatMessage {
  let senderType = message.senderType ?? 'user';
  try {
    if (readLocalBotIdCache().includes(message.senderId)) senderType = 'bot';
  } catch {
    // an unreadable cache leaves the message's own type
  }
  return { ...message, senderType, status: message.status ?? 'confirmed' };
}

function patchMessage(list: ChatMessage[], id: string, patch: Partial<ChatMessage>): ChatMessage[] {
  return list.map((m) => (m.id === id ? { ...m, ...patch } : m));
}

function patchServer(state: AppState, serverId: string, patch: (server: Server) => Server | null): Partial<AppData> | AppState {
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

function renameEntry(set: SetState, serverId: string, id: string, name: string) {
  set((s) =>
    patchServer(s, serverId, (server) => {
      const channels = patchEntry(server.channels, id, { name });
      return channels && { ...server, channels };
    }),
  );
}

function addServerMessage(state: AppState, channelId: string, incoming: ChatMessage): Partial<AppData> {
  const message = normaliseMessage(incoming);
  const list = state.serverMessages[channelId] ?? [];
  const kept = state.messages[channelId];

  const sameId = list.findIndex((m) => m.id === message.id);
  if (sameId >= 0) {
    const existing = list[sameId];
    console.log('[addServerMessage] === DUPLICATE BY ID ===, updating existing message', {
      channelId,
      existingId: existing.id,
      newId: message.id,
      existingStatus: existing.status,
      newStatus: message.status,
    });
    const serverList = [...list];
    serverList[sameId] = message;
    const patch: Partial<AppData> = { serverMessages: { ...state.serverMessages, [channelId]: serverList } };
    if (kept) patch.messages = { ...state.messages, [channelId]: kept.map((m) => (m.id === message.id ? message : m)) };
    return patch;
  }

  const sameContent = list.find(
    (m) =>
      m.content === message.content &&
      m.senderId === message.senderId &&
      Math.abs(m.timestamp - message.timestamp) < DUPLICATE_CONTENT_WINDOW_MS,
  );
  if (sameContent) {
    console.log(
      '[addServerMessage] === DUPLICATE BY CONTENT ===, skipping',
      sameContent.id,
      message.id,
      message.content.slice(0, 50),
    );
    const confirmed = { status: 'confirmed' as const };
    const patch: Partial<AppData> = {
      serverMessages: { ...state.serverMessages, [channelId]: patchMessage(list, sameContent.id, confirmed) },
    };
    if (kept) patch.messages = { ...state.messages, [channelId]: patchMessage(kept, sameContent.id, confirmed) };
    return patch;
  }

  console.log('[addServerMessage] === ADDING NEW MESSAGE ===', { channelId, ...message });
  return {
    serverMessages: { ...state.serverMessages, [channelId]: [...list, message] },
    messages: { ...state.messages, [channelId]: [...(kept ?? []), message] },
  };
}

function createState(set: SetState): AppState {
  return {
    ...initialAppData(),

    setConnected: (connected) => set(() => ({ connected })),
    setConnecting: (connecting) => set(() => ({ connecting })),
    setServers: (servers) => set(() => ({ servers, currentServerId: servers[0]?.id ?? null, currentChannelId: null })),
    setCurrentServer: (currentServerId) => set(() => ({ currentServerId })),
    setCurrentChannel: (currentChannelId) => set(() => ({ currentChannelId })),
    setServerName: (serverId, name) => set((s) => patchServer(s, serverId, (server) => ({ ...server, name }))),
    setServerIcon: (serverId, icon) => set((s) => patchServer(s, serverId, (server) => ({ ...server, icon }))),
    setServerDescription: (serverId, description) =>
      set((s) => patchServer(s, serverId, (server) => ({ ...server, description }))),
    setViewMode: (viewMode) => set(() => ({ viewMode })),
    setLastDMChannelId: (lastDMChannelId) => set(() => ({ lastDMChannelId })),
    setLastCommunityChannelId: (lastCommunityChannelId) => set(() => ({ lastCommunityChannelId })),
    setDmMode: (dmMode) => set(() => ({ dmMode })),
    toggleMemberSidebar: () => set((s) => ({ memberSidebarOpen: !s.memberSidebarOpen })),
    setUserSettingsOpen: (open, section) =>
      set(() => ({ userSettingsOpen: open, userSettingsDefaultSection: section ?? 'profile' })),
    setAddMembersModal: (addMembersModal) => set(() => ({ addMembersModal })),
    setQuotedMessage: (quotedMessage) => set(() => ({ quotedMessage })),
    clearQuotedMessage: () => set(() => ({ quotedMessage: null })),
    setDraft: (channelId, text) => set((s) => ({ drafts: { ...s.drafts, [channelId]: text } })),

    addChannel: (serverId, channel) =>
      set((s) =>
        patchServer(s, serverId, (server) => {
          if (!channel.category_id) return { ...server, channels: [...server.channels, channel] };
          const index = server.channels.findIndex((e) => e.id === channel.category_id && isCategory(e));
          if (index < 0) return null;
          const channels = server.channels.map((e, i) =>
            i === index ? { ...e, channels: [...(e.channels ?? []), channel] } : e,
          );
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
    renameChannel: (serverId, id, name) => renameEntry(set, serverId, id, name),
    renameCategory: (serverId, id, name) => renameEntry(set, serverId, id, name),
    setChannelDescription: (serverId, channelId, description) =>
      set((s) =>
        patchServer(s, serverId, (server) => {
          const channels = patchEntry(server.channels, channelId, { description });
          return channels && { ...server, channels };
        }),
      ),
    addCategory: (serverId, category) =>
      set((s) => patchServer(s, serverId, (server) => ({ ...server, channels: [...server.channels, category] }))),
    // The channels inside go with the entry; the tree is whole again when next loaded from the service.
    deleteCategory: (serverId, categoryId) =>
      set((s) =>
        patchServer(s, serverId, (server) => ({
          ...server,
          channels: server.channels.filter((e) => e.id !== categoryId),
        })),
      ),
    toggleCategoryCollapse: (categoryId) =>
      set((s) => ({
        collapsedCategories: s.collapsedCategories.includes(categoryId)
          ? s.collapsedCategories.filter((id) => id !== categoryId)
          : [...s.collapsedCategories, categoryId],
      })),
    setChannelBotRule: (channelId, rule) =>
      set((s) => ({
        channelBotRules: {
          ...s.channelBotRules,
          [channelId]: { ...s.channelBotRules[channelId], ...rule } as AppData['channelBotRules'][string],
        },
      })),

    setServerAuth: (serverToken, serverUser) => {
      console.log('[setServerAuth] Setting server auth, user:', serverUser?.username);
      set((s) => {
        const owner = serverUser?.id ? String(serverUser.id) : null;
        // Data left by another user (signed out by an expired session, or by an older build)
        // is dropped before this user sees anything.
        if (owner !== s.dataOwnerId) return { ...signedOutData(s), connected: s.connected, serverToken, serverUser, dataOwnerId: owner };
        return { serverToken, serverUser };
      });
    },
    clearServerAuth: () => set(() => ({ serverToken: null, serverUser: null })),
    // Nothing of the user stays, in memory or in storage.
    logout: () => set((s) => ({ ...signedOutData(s), connected: false })),
    setUserStatus: (userStatus) => set(() => ({ userStatus })),
    setMembers: (members) => set(() => ({ members })),
    refreshMembers: () => {
      console.log('[DEBUG] refreshMembers called, membersVersion will increase');
      set((s) => ({ membersVersion: s.membersVersion + 1 }));
    },
    setMemberAvatars: (channelId, members) =>
      set((s) => {
        const avatars: Record<string, string> = {};
        for (const m of members) if (m.avatar) avatars[m.user_id] = m.avatar;
        return { memberAvatars: { ...s.memberAvatars, [channelId]: avatars } };
      }),
    // The member list shows the same state for the bots it lists.
    setBotOnlineStatuses: (statuses) =>
      set((s) => ({
        botOnlineStatuses: { ...s.botOnlineStatuses, ...statuses },
        members: s.members.some((m) => m.memberType === 'bot' && statuses[m.id] && statuses[m.id] !== m.status)
          ? s.members.map((m) => (m.memberType === 'bot' && statuses[m.id] ? { ...m, status: statuses[m.id] } : m))
          : s.members,
      })),
    setDeviceInfo: (deviceInfo) => set(() => ({ deviceInfo })),
    setTotalExp: (totalExp) => set(() => ({ totalExp })),
    setTitleBarColor: (titleBarColor) => set(() => ({ titleBarColor })),
    setServerCommunities: (serverCommunities) => set(() => ({ serverCommunities })),
    setServerChannels: (serverId, channels) =>
      set((s) => ({ serverChannels: { ...s.serverChannels, [serverId]: channels } })),
    setDMChannels: (dmChannels) => set(() => ({ dmChannels })),
    setGroupChannels: (groupChannels) => set(() => ({ groupChannels })),

    addServerMessage: (channelId, message) => set((s) => addServerMessage(s, channelId, message)),
    batchAddServerMessages: (channelId, incoming) =>
      set((s) => {
        const list = s.serverMessages[channelId] ?? [];
        const known = new Set(list.map((m) => m.id));
        const added: ChatMessage[] = [];
        for (const message of incoming) {
          if (known.has(message.id)) continue;
          known.add(message.id);
          added.push(normaliseMessage(message));
        }
        if (added.length === 0) return s;
        return { serverMessages: { ...s.serverMessages, [channelId]: [...list, ...added] } };
      }),
    updateServerMessageStatus: (channelId, id, status, error) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        if (!list) return s;
        console.log(`[updateServerMessageStatus] ID:${id} status:${status}`);
        return {
          serverMessages: { ...s.serverMessages, [channelId]: patchMessage(list, id, { status, error }) },
          messages: { ...s.messages, [channelId]: patchMessage(s.messages[channelId] ?? [], id, { status, error }) },
        };
      }),
    updateServerMessageId: (channelId, tempId, serverId) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        if (!list) return s;
        console.log(`[updateServerMessageId] Replacing temp ID:${tempId} with server ID:${serverId}`);
        return {
          serverMessages: { ...s.serverMessages, [channelId]: patchMessage(list, tempId, { id: serverId }) },
          messages: { ...s.messages, [channelId]: patchMessage(s.messages[channelId] ?? [], tempId, { id: serverId }) },
        };
      }),
    removeServerMessage: (channelId, id) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        if (!list) return s;
        return { serverMessages: { ...s.serverMessages, [channelId]: list.filter((m) => m.id !== id) } };
      }),
    updateServerMessage: (channelId, id, patch) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        if (!list) return s;
        return { serverMessages: { ...s.serverMessages, [channelId]: patchMessage(list, id, patch) } };
      }),

    setChannelUnreadCounts: (channelUnreadCounts) => set(() => ({ channelUnreadCounts })),
    clearChannelUnread: (channelId) =>
      set((s) =>
        s.channelUnreadCounts[channelId] ? { channelUnreadCounts: withoutKey(s.channelUnreadCounts, channelId) } : s,
      ),
    addNotification: (notification) =>
      set((s) =>
        s.notifications.some((n) => n.id === notification.id)
          ? s
          : { notifications: [notification, ...s.notifications] },
      ),
    removeNotification: (id) => set((s) => ({ notifications: s.notifications.filter((n) => n.id !== id) })),
    markAllNotificationsAsRead: () =>
      set((s) => ({ notifications: s.notifications.map((n) => ({ ...n, isRead: true })) })),
    clearNotifications: () => set(() => ({ notifications: [] })),

    setBotThinking: (channelId, on) =>
      set((s) => ({
        botThinkingChannels: on
          ? { ...s.botThinkingChannels, [channelId]: true }
          : withoutKey(s.botThinkingChannels, channelId),
      })),
    setBotThinkingBots: (channelId, botIds) =>
      set((s) => ({ botThinkingBots: { ...s.botThinkingBots, [channelId]: [...botIds] } })),
    removeBotThinking: (channelId, botId) =>
      set((s) => {
        const bots = s.botThinkingBots[channelId];
        if (!bots) return s;
        const rest = bots.filter((id) => id !== botId);
        return {
          botThinkingBots:
            rest.length > 0 ? { ...s.botThinkingBots, [channelId]: rest } : withoutKey(s.botThinkingBots, channelId),
        };
      }),
    setBotSession: (botId, sessionKey) => set((s) => ({ botSessionMap: { ...s.botSessionMap, [botId]: sessionKey } })),
    removeBotSessions: (botIds) =>
      set((s) => {
        const botSessionMap = { ...s.botSessionMap };
        for (const id of botIds) delete botSessionMap[id];
        return { botSessionMap };
      }),
    resetChannelEventFeedback: (channelId) =>
      set((s) => ({ channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: 0 } })),
    addChannelEventFeedback: (channelId) =>
      set((s) => {
        const working = s.botThinkingChannels[channelId] === true || (s.botThinkingBots[channelId]?.length ?? 0) > 0;
        if (!working) return s;
        const count = s.channelEventFeedbacks[channelId] ?? 0;
        return { channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: count + 1 } };
      }),
    clearChannelEventFeedback: (channelId) =>
      set((s) => ({ channelEventFeedbacks: withoutKey(s.channelEventFeedbacks, channelId) })),
    setSyncLoadingMore: (syncLoadingMore) => set(() => ({ syncLoadingMore })),
    setSyncHasMoreOld: (syncHasMoreOld) => set(() => ({ syncHasMoreOld })),
  };
}

// Builds a store and restores its kept part from local storage at once. The page has one,
// `useAppStore`; tests build fresh ones.
export function createAppStore() {
  return create<AppState>()(
    persist((set) => createState(set as SetState), {
      name: STORE_STORAGE_KEY,
      version: STORE_VERSION,
      storage: createJSONStorage(() => safeLocalStorage),
      partialize: keptState,
      merge: restoreStoredState,
    }),
  );
}

export const useAppStore = createAppStore();

export type SignedInUserListener = (userId: string | null, previousUserId: string | null) => void;

// Calls the listener whenever the signed-in user changes: a sign-in, a sign-out or a switch.
export function onSignedInUserChange(listener: SignedInUserListener, store = useAppStore): () => void {
  return store.subscribe((state, previous) => {
    const now = state.serverUser?.id ? String(state.serverUser.id) : null;
    const before = previous.serverUser?.id ? String(previous.serverUser.id) : null;
    if (now !== before) listener(now, before);
  });
}
