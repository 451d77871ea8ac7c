// The composer's one request to the chat service, and what its answer settles in the store.
import { failureText } from '../../core/failure';
import { isSessionEnded } from '../../core/session';
import { useAppStore, type ChatMessage, type Conversation } from '../../core/store';
import { apiClient } from '../services';

const BOT_ID_LENGTH = 9;

export interface Outgoing {
  channelId: string;
  // The temporary id the pending message is shown under.
  id: string;
  content: string;
  mentionedIds: string[];
  mentions?: ChatMessage['mentions'];
  quotedId: string | undefined;
  user: { id: string; username: string };
}

// Puts the conversation first in its list, with the sent text as its last message.
function moveToTop(channelId: string, content: string): void {
  const store = useAppStore.getState();
  const bump = (list: Conversation[]) => {
    const found = list.find((c) => c.id === channelId)!;
    return [{ ...found, lastMessageAt: Date.now(), lastMessage: content }, ...list.filter((c) => c.id !== channelId)];
  };
  if (store.groupChannels.some((c) => c.id === channelId)) store.setGroupChannels(bump(store.groupChannels));
  else if (store.dmChannels.some((c) => c.id === channelId)) store.setDMChannels(bump(store.dmChannels));
}

// Sends the message and settles its pending entry: confirmed under the service's id (the
// conversation moves to the top, the sender's XP is taken) or failed with the reason. Answers the
// service's id, or null when the message was not accepted.
export async function deliver({ channelId, id, content, mentionedIds, mentions, quotedId, user }: Outgoing): Promise<string | null> {
  console.log('[MessageInput] Send message:', { channelId, id, mentionedIds });
  try {
    const sent = await apiClient.sendMessage({
      channelId,
      id,
      content,
      senderId: user.id,
      senderName: user.username,
      senderType: 'user',
      quotedId,
      mentionedIds,
      ...(mentions && mentions.length > 0 ? { mentions } : {}),
    });
    console.log('[MessageInput] Sent, msg:', sent);
    const finalId = sent?.id || id;
    const store = useAppStore.getState();
    if (sent?.id && sent.id !== id) store.updateServerMessageId(channelId, id, sent.id);
    store.updateServerMessageStatus(channelId, finalId, 'confirmed');
    moveToTop(channelId, content);
    if (typeof sent?.sender_xp === 'number') store.setTotalExp(sent.sender_xp);
    return finalId;
  } catch (error) {
    // Sent by a user who has signed out since: nothing of it concerns whoever is here now.
    if (isSessionEnded(error)) return null;
    console.error('Failed to send message:', error);
    useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed', failureText(error, String(error)));
    return null;
  }
}

// The bots a DM message is for: the conversation's one bot, or the mentioned ones when it has
// several. When the members can't be read, the partner if its id is a bot's.
export async function dmBotIds(channelId: string, partnerId: string, mentionedIds: string[]): Promise<string[]> {
  try {
    const members = await apiClient.getDmChannelMembers(channelId);
    const bots = (Array.isArray(members) ? members : []).filter((m) => m.member_type === 'bot');
    if (bots.length === 1) return [bots[0].user_id];
    const known = new Set(bots.map((b) => b.user_id));
    return mentionedIds.filter((m) => known.has(m));
  } catch (error) {
    // The sender's session ended: there is nobody to hand the message on for.
    if (isSessionEnded(error)) throw error;
    console.error('[MessageInput] Failed to resolve DM bot mentions:', error);
    return partnerId.length === BOT_ID_LENGTH ? [partnerId] : [];
  }
}
