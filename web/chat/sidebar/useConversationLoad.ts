// Loads the signed-in user's conversations, their avatars and the history of every direct
// message into the store, once per signed-in user id.
import { useEffect } from 'react';
import { useAppStore, type ChatMessage, type Conversation } from '../../core/store';
import { apiClient, type ApiClient } from '../../core/api';
import { currentScope, isSessionEnded, recover, useCurrentSession } from '../../core/session';
import { byNewest } from './sidebarModel';

async function fillAvatars(userId: string, list: Conversation[], api: ApiClient): Promise<void> {
  const bots = await recover(api.getAllBots(userId), (e) => {
    console.warn('[Sidebar] getAllBots failed, conversation avatars skipped:', e);
    return null;
  });
  if (!bots) return;
  for (const conversation of list) {
    if (conversation.avatar) continue;
    if (conversation.friendId?.length === 9) {
      conversation.avatar = bots.find((b) => b.bot_id === conversation.friendId)?.avatar_url;
      continue;
    }
    // A failed profile look-up leaves the conversation without an avatar.
    const profile = await recover(api.getUserProfile(conversation.friendId), () => null);
    conversation.avatar = profile?.avatar;
  }
}

// Sender id to display name, filled while one load reads the histories.
type SenderNames = Map<string, string>;

function senderName(names: SenderNames, message: { senderId: string; senderName?: string; senderType?: string }, friendName: string): string {
  if (message.senderName) {
    names.set(message.senderId, message.senderName);
    return message.senderName;
  }
  if (!names.has(message.senderId)) names.set(message.senderId, message.senderType === 'bot' ? friendName : 'User');
  return names.get(message.senderId)!;
}

// History times come as milliseconds, as digits or as ISO text.
function toMillis(value: number | string): number {
  if (typeof value === 'number') return value;
  const n = Number(value);
  return Number.isFinite(n) ? n : Date.parse(value);
}

async function loadHistory(list: Conversation[], api: ApiClient): Promise<void> {
  const { addServerMessage } = useAppStore.getState();
  const names: SenderNames = new Map();
  try {
    for (const conversation of list) {
      const answer = await api.syncMessages({ channel_id: conversation.id });
      for (const m of answer?.messages ?? []) {
        addServerMessage(conversation.id, {
          id: m.id,
          senderId: m.senderId,
          senderName: senderName(names, m, conversation.friendName),
          senderAvatar: m.senderAvatar,
          content: m.content,
          timestamp: toMillis(m.timestamp),
          senderType: m.senderType as ChatMessage['senderType'],
          quotedId: m.quotedId,
        });
      }
    }
  } catch (e) {
    if (!isSessionEnded(e)) console.error('Failed to fetch DM history:', e);
  }
}

// Everything it loads is for the user signed in when it starts (`api` is bound to that sign-in);
// once that user has left, the answers still on their way are dropped.
export async function loadConversations(userId: string, api: ApiClient = apiClient.in(currentScope())): Promise<void> {
  const groups = api
    .getGroups(userId)
    .then((answer) => {
      if (Array.isArray(answer) && answer.length > 0) useAppStore.getState().setGroupChannels(byNewest(answer));
    })
    .catch((e) => {
      if (!isSessionEnded(e)) console.error('Failed to load group channels:', e);
    });
  try {
    const list = (await api.getDMs(userId)).map((c) => ({ ...c }));
    await fillAvatars(userId, list, api);
    useAppStore.getState().setDMChannels(list);
    await loadHistory(list, api);
  } catch (e) {
    if (!isSessionEnded(e)) console.error('Failed to load DM channels:', e);
  }
  await groups;
}

export function useConversationLoad(): void {
  const session = useCurrentSession();
  useEffect(() => {
    if (session) void loadConversations(session.userId);
  }, [session]);
}
