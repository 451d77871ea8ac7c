// Channel messages, pins and read marks.
import type { Mention } from '../../store/types';
import { dataOr, del, field, formQuery, isRecord, listOf, post, put, type RequestCore } from './shared';
import type { SendMessageInput, SentMessage, ServiceMention, SyncMessage, SyncMessagesAnswer, SyncMessagesQuery } from './types';

function toStoreMention(mention: ServiceMention): Mention {
  return { userId: mention.user_id, name: mention.name, offset: mention.offset, length: mention.length };
}

function toServiceMention(mention: Mention | ServiceMention): ServiceMention {
  const userId = 'user_id' in mention ? mention.user_id : mention.userId;
  return { user_id: userId, name: mention.name, offset: mention.offset, length: mention.length };
}

// A history message with its mentions in the store's form; every other field as it came.
export function toSyncMessage(message: Record<string, unknown>): SyncMessage {
  const mentions = message.mentions;
  if (!Array.isArray(mentions)) return message as unknown as SyncMessage;
  return { ...message, mentions: (mentions as ServiceMention[]).map(toStoreMention) } as unknown as SyncMessage;
}

export const messageEndpoints = {
  async syncMessages(this: RequestCore, query: SyncMessagesQuery): Promise<SyncMessagesAnswer> {
    const search = formQuery([['channel_id', query.channel_id], ['limit', query.limit], ['before', query.before]]);
    const answer = await this.request(`/api/messages/sync?${search}`);
    const messages = listOf<Record<string, unknown>>(field(answer, 'messages')).map(toSyncMessage);
    return { messages, has_more: field(answer, 'has_more') as boolean };
  },

  sendMessage(this: RequestCore, message: SendMessageInput): Promise<SentMessage> {
    return this.request(`/api/channels/${message.channelId}/messages`, post({
      id: message.id,
      content: message.content,
      sender_id: message.senderId,
      sender_name: message.senderName,
      sender_type: message.senderType || 'user',
      quoted_id: message.quotedId || undefined,
      mentioned_ids: message.mentionedIds ?? [],
      mentions: message.mentions && message.mentions.length > 0 ? message.mentions.map(toServiceMention) : null,
    }));
  },

  deleteMessage(this: RequestCore, channelId: string, messageId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/messages/${messageId}`, del);
  },

  togglePinMessage(this: RequestCore, channelId: string, messageId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/messages/${messageId}/pin`, put());
  },

  clearChannelMessages(this: RequestCore, channelId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/messages`, del);
  },

  updateChannelReadStatus(this: RequestCore, channelId: string, lastReadMsgId: string): Promise<unknown> {
    return this.request(`/api/channels/${channelId}/read-status`, put({ last_read_msg_id: lastReadMsgId }));
  },

  // Channel id to unread count; a count that is not a number counts 0. No ids, no request.
  async getChannelUnreadBatch(this: RequestCore, channelIds: string[]): Promise<Record<string, number>> {
    if (channelIds.length === 0) return {};
    const answer = dataOr(await this.request(`/api/channels/unread-batch?channel_ids=${channelIds.join(',')}`));
    const counts: Record<string, number> = {};
    if (!isRecord(answer)) return counts;
    for (const [id, value] of Object.entries(answer)) {
      const count = typeof value === 'number' ? value : Number(value);
      counts[id] = Number.isFinite(count) && value !== null && value !== '' ? count : 0;
    }
    return counts;
  },

  updateReadStatus(this: RequestCore, conversationId: string, lastReadMsgId: string): Promise<unknown> {
    return this.request(`/api/dm/${conversationId}/read-status`, put({ last_read_msg_id: lastReadMsgId }));
  },
};
