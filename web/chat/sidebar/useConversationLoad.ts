// Loads the signed-in user's conversations, their avatars and the history of every direct
// message into the store, once per signed-in user id.
import { useEffect } from 'react';
import { useAppStore, type ChatMessage, type Conversation } from '../../core/store';
import { apiClient } from '../../core/api';
import { signedInScope, type Scope } from '../../core/scope';
import { byNewest } from './sidebarModel';

// Sender id to display name, filled while direct-message history loads; lives as long as the page.
export const senderNameCache = new Map<string, string>();

async function fillAvatars(userId: string, list: Conversation[], scope: Scope): Promise<void> {
  let bots: { bot_id?: string; avatar_url?: string }[];
  try {
    bots = await apiClient.getAllBots(userId);
  } catch (e) {
    console.warn('[Sidebar] getAllBots failed, conversation avatars skipped:', e);
    return;
  }
  for (const conversation of list) {
    if (!scope.live) return;
    if (conversation.avatar) continue;
    if (conversation.friendId?.length === 9) {
      conversation.avatar = bots.find((b) => b.bot_id === conversation.friendId)?.avatar_url;
      continue;
    }
    try {
      const profile = await apiClient.getUserProfile(conversation.friendId);
      conversation.avatar = profile?.avatar;
    } catch {
      // a failed profile look-up leaves the conversation without an avatar
    }
  }
}

function senderName(message: { senderId: string; senderName?: string; senderType?: string }, friendName: string): string {
  if (message.senderName) {
    senderNameCache.set(message.senderId, message.senderName);
    return message.senderName;
  }
  if (!senderNameCache.has(message.senderId)) {
    senderNameCache.set(message.senderId, message.senderType === 'bot' ? friendName : 'User');
  }
  return senderNameCache.get(message.senderId)!;
}

// History times come as milliseconds, as digits or as ISO text.
function toMillis(value: number | string): number {
  if (typeof value === 'number') return value;
  const n = Number(value);
  return Number.isFinite(n) ? n : Date.parse(value);
}

async function loadHistory(list: Conversation[], scope: Scope): Promise<void> {
  const { addServerMessage } = useAppStore.getState();
  try {
    for (const conversation of list) {
      const answer = await apiClient.syncMessages({ channel_id: conversation.id });
      if (!scope.holds('conversation history')) return;
      for (const m of answer?.messages ?? []) {
        addServerMessage(conversation.id, {
          id: m.id,
          senderId: m.senderId,
          senderName: senderName(m, conversation.friendName),
          senderAvatar: m.senderAvatar,
          content: m.content,
          timestamp: toMillis(m.timestamp),
          senderType: m.senderType as ChatMessage['senderType'],
          quotedId: m.quotedId,
        });
      }
    }
  } catch (e) {
    console.error('Failed to fetch DM history:', e);
  }
}

// Everything it loads is for the user signed in when it starts; once that user has left, the
// answers still on their way are dropped.
export async function loadConversations(userId: string, scope: Scope = signedInScope()): Promise<void> {
  const groups = apiClient
    .getGroups(userId)
    .then((answer) => {
      if (!scope.holds('group list')) return;
      if (Array.isArray(answer) && answer.length > 0) useAppStore.getState().setGroupChannels(byNewest(answer));
    })
    .catch((e) => console.error('Failed to load group channels:', e));

  let list: Conversation[];
  try {
    list = (await apiClient.getDMs(userId)).map((c) => ({ ...c }));
  } catch (e) {
    console.error('Failed to load DM channels:', e);
    await groups;
    return;
  }
  await fillAvatars(userId, list, scope);
  if (!scope.holds('conversation list')) {
    await groups;
    return;
  }
  useAppStore.getState().setDMChannels(list);
  await loadHistory(list, scope);
  await groups;
}

export function useConversationLoad(): void {
  const userId = useAppStore((s) => s.serverUser?.id);
  useEffect(() => {
    if (userId) void loadConversations(userId);
  }, [userId]);
}
