// The conversations' history (what the views show, and the kept copy beside it), drafts, the
// quoted message and the history paging flags.
import { demoMessages } from '../seed';
import { readLocalBotIdCache } from '../localBotIdCache';
import type { ChatMessage, MessageStatus } from '../types';
import type { AppState } from '../appState';
import type { SetState } from './shared';

// Two messages with the same text and sender closer than this are one message sent twice,
// unless they answer different questions.
export const DUPLICATE_CONTENT_WINDOW_MS = 30_000;

export interface MessagesData {
  serverMessages: Record<string, ChatMessage[]>;
  messages: Record<string, ChatMessage[]>;
  drafts: Record<string, string>;
  quotedMessage: ChatMessage | null;
  syncLoadingMore: boolean;
  syncHasMoreOld: boolean;
}

export interface MessagesActions {
  addServerMessage(channelId: string, message: ChatMessage): void;
  batchAddServerMessages(channelId: string, messages: ChatMessage[]): void;
  updateServerMessageStatus(channelId: string, id: string, status: MessageStatus, error?: string): void;
  updateServerMessageId(channelId: string, tempId: string, serverId: string): void;
  removeServerMessage(channelId: string, id: string): void;
  updateServerMessage(channelId: string, id: string, patch: Partial<ChatMessage>): void;
  setDraft(channelId: string, text: string): void;
  setQuotedMessage(message: ChatMessage | null): void;
  clearQuotedMessage(): void;
  setSyncLoadingMore(on: boolean): void;
  setSyncHasMoreOld(on: boolean): void;
}

export function messagesData(now: number = Date.now()): MessagesData {
  return { serverMessages: {}, messages: demoMessages(now), drafts: {}, quotedMessage: null, syncLoadingMore: false, syncHasMoreOld: false };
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

function addServerMessage(state: AppState, channelId: string, incoming: ChatMessage): Partial<AppState> {
  const message = normaliseMessage(incoming);
  const list = state.serverMessages[channelId] ?? [];
  const kept = state.messages[channelId];

  const sameId = list.findIndex((m) => m.id === message.id);
  if (sameId >= 0) {
    const existing = list[sameId];
    console.debug('[addServerMessage] same id, replacing', { channelId, id: message.id, from: existing.status, to: message.status });
    const serverList = [...list];
    serverList[sameId] = message;
    const patch: Partial<AppState> = { serverMessages: { ...state.serverMessages, [channelId]: serverList } };
    if (kept) patch.messages = { ...state.messages, [channelId]: kept.map((m) => (m.id === message.id ? message : m)) };
    return patch;
  }

  const sameContent = list.find(
    (m) =>
      m.content === message.content &&
      m.senderId === message.senderId &&
      m.answersTo === message.answersTo &&
      Math.abs(m.timestamp - message.timestamp) < DUPLICATE_CONTENT_WINDOW_MS,
  );
  if (sameContent) {
    // Ids only: chat text never goes to the console.
    console.debug('[addServerMessage] same text and sender, skipping', { channelId, kept: sameContent.id, id: message.id });
    // A message posted here again is no sign that the service has the first one.
    if (message.status === 'pending') return {};
    const confirmed = { status: 'confirmed' as const };
    const patch: Partial<AppState> = {
      serverMessages: { ...state.serverMessages, [channelId]: patchMessage(list, sameContent.id, confirmed) },
    };
    if (kept) patch.messages = { ...state.messages, [channelId]: patchMessage(kept, sameContent.id, confirmed) };
    return patch;
  }

  console.debug('[addServerMessage] adding', { channelId, id: message.id, sender: message.senderId, length: message.content.length });
  return {
    serverMessages: { ...state.serverMessages, [channelId]: [...list, message] },
    messages: { ...state.messages, [channelId]: [...(kept ?? []), message] },
  };
}

export function messagesActions(set: SetState): MessagesActions {
  return {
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
    // A deleted message is gone from the kept copy too, so it is not stored for the next start.
    removeServerMessage: (channelId, id) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        const kept = s.messages[channelId];
        if (!list && !kept) return s;
        const patch: Partial<AppState> = {};
        if (list) patch.serverMessages = { ...s.serverMessages, [channelId]: list.filter((m) => m.id !== id) };
        if (kept?.some((m) => m.id === id)) patch.messages = { ...s.messages, [channelId]: kept.filter((m) => m.id !== id) };
        return patch;
      }),
    updateServerMessage: (channelId, id, patch) =>
      set((s) => {
        const list = s.serverMessages[channelId];
        if (!list) return s;
        return { serverMessages: { ...s.serverMessages, [channelId]: patchMessage(list, id, patch) } };
      }),
    setDraft: (channelId, text) => set((s) => ({ drafts: { ...s.drafts, [channelId]: text } })),
    setQuotedMessage: (quotedMessage) => set(() => ({ quotedMessage })),
    clearQuotedMessage: () => set(() => ({ quotedMessage: null })),
    setSyncLoadingMore: (syncLoadingMore) => set(() => ({ syncLoadingMore })),
    setSyncHasMoreOld: (syncHasMoreOld) => set(() => ({ syncHasMoreOld })),
  };
}
