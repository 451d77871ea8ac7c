// What the realtime socket's incoming frames do: chat messages go into the store and on to the
// direct-message or mention handler; membership, conversation, delete and pin events update the
// store; official-account messages go to their handler.
import { apiClient } from '../api/client';
import { currentScope, signedInUserId } from '../session';
import { handleDmMessage, handleGroupMention, handleMpMessage, stripContinueMarker, withdrawQuestions } from '../handlers';
import { useAppStore, type ChannelEntry, type ChatMessage, type Conversation, type Mention, type Server } from '../store';
import { localBotIds } from './localBots';
import { isRecentlySent, recordSentId, wasHandlerSent } from './outbox';
import { communityRecord } from '../community/record';

export const READ_STATUS_THROTTLE_MS = 1_000;

type Frame = Record<string, unknown>;

const readStatusTimes = new Map<string, number>();

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return '';
}

function listFrom(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      return Array.isArray(parsed) ? parsed : [];
    } catch {
      return [];
    }
  }
  return [];
}

// A list of ids, given as a list or as the JSON text of one; anything else is no ids.
export function parseIdList(value: unknown): string[] {
  return listFrom(value).map(text).filter((id) => id !== '');
}

export function parseMentions(value: unknown): Mention[] {
  return listFrom(value)
    .filter((m): m is Frame => typeof m === 'object' && m !== null)
    .map((m) => ({ userId: text(m.user_id), name: text(m.name), offset: Number(m.offset) || 0, length: Number(m.length) || 0 }));
}

function timestampOf(value: unknown, now: number): number {
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return value;
  if (typeof value === 'string' && value !== '') {
    const numeric = Number(value);
    if (Number.isFinite(numeric) && numeric > 0) return numeric;
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return now;
}

export function isChatFrame(frame: Frame): boolean {
  return text(frame.channel_id) !== '' && text(frame.sender_id) !== '' && typeof frame.content === 'string' && frame.content !== '';
}

// A direct message of this machine's bot: listed in the store's DMs, or a "99" id while this
// machine has bots.
export function isDmChannel(channelId: string): boolean {
  if (useAppStore.getState().dmChannels.some((c) => c.id === channelId)) return true;
  return channelId.includes('99') && localBotIds.length > 0;
}

export function resolveDmBotId(channelId: string): string | undefined {
  const entry = useAppStore.getState().dmChannels.find((c) => c.id === channelId);
  if (entry) return entry.friendId && entry.friendId.length !== 6 ? entry.friendId : undefined;
  const prefix = channelId.slice(0, 9);
  return localBotIds.includes(prefix) ? prefix : undefined;
}

function throttled(channelId: string, now: number): boolean {
  const last = readStatusTimes.get(channelId);
  if (last !== undefined && now - last < READ_STATUS_THROTTLE_MS) return true;
  readStatusTimes.set(channelId, now);
  return false;
}

function markRead(channelId: string, messageId: string, now: number): void {
  const store = useAppStore.getState();
  if (store.dmChannels.some((c) => c.id === channelId)) {
    if (!throttled(channelId, now)) {
      apiClient.updateReadStatus(channelId, messageId).catch((error) => console.error('[ServerSync] Failed to mark DM read:', error));
    }
    store.setDMChannels(store.dmChannels.map((c) => (c.id === channelId ? { ...c, unreadCount: 0 } : c)));
    return;
  }
  if ((store.channelUnreadCounts[channelId] ?? 0) > 0) {
    if (!throttled(channelId, now)) {
      apiClient.updateChannelReadStatus(channelId, messageId).catch((error) => console.error('[ServerSync] Failed to mark channel read:', error));
    }
    store.clearChannelUnread(channelId);
  }
}

function bumpConversation(channelId: string, lastMessage: string, now: number): void {
  const store = useAppStore.getState();
  const isGroup = channelId.includes('95');
  const list = isGroup ? store.groupChannels : store.dmChannels;
  const index = list.findIndex((c) => c.id === channelId);
  if (index < 0) return;
  const entry = list[index];
  const unreadCount = (entry.unreadCount ?? 0) + (channelId === store.currentChannelId ? 0 : 1);
  const next: Conversation[] = [{ ...entry, lastMessageAt: now, lastMessage, unreadCount }, ...list.filter((_, i) => i !== index)];
  if (isGroup) store.setGroupChannels(next);
  else store.setDMChannels(next);
}

async function memberIdsOf(channelId: string): Promise<string[] | undefined> {
  try {
    const members = await apiClient.getChannelMembers(channelId);
    return (Array.isArray(members) ? members : []).map((m) => text(m.member_id ?? m.user_id));
  } catch (error) {
    console.warn('[ServerSync] Failed to load channel members for mentions:', error);
    return undefined;
  }
}

function startHandler(what: string, work: () => Promise<unknown>): void {
  try {
    work().catch((error) => console.error(`[ServerSync] ${what} failed:`, error));
  } catch (error) {
    console.error(`[ServerSync] ${what} failed:`, error);
  }
}

// A chat message, from the socket or caught up from the history after a reconnect.
export async function handleChatFrame(frame: Frame): Promise<void> {
  const now = Date.now();
  const bots = [...localBotIds];
  const channelId = text(frame.channel_id);
  const senderId = text(frame.sender_id);
  const rawContent = frame.content as string;
  const { cleanContent, hasContinue } = stripContinueMarker(rawContent);
  const frameId = text(frame.message_id);
  const id = frameId || `msg-${now}`;

  const message: ChatMessage = {
    id,
    senderId,
    senderName: text(frame.sender_name) || 'Unknown',
    content: cleanContent,
    timestamp: timestampOf(frame.timestamp, now),
    senderType: frame.sender_type === 'bot' ? 'bot' : 'user',
  };
  const avatar = text(frame.sender_avatar);
  if (avatar) message.senderAvatar = avatar;
  if (typeof frame.user_xp === 'number') message.userXp = frame.user_xp;
  const mentionedIds = parseIdList(frame.mentioned_ids);
  if (mentionedIds.length > 0) message.mentionedIds = mentionedIds;
  const mentions = parseMentions(frame.mentions);
  if (mentions.length > 0) message.mentions = mentions;

  // Echo check.
  const store = useAppStore.getState();
  const recent = isRecentlySent(id, now);
  const stored = store.serverMessages[channelId]?.find((m) => m.id === id);
  if (stored) {
    // The service has it: one shown pending, or failed, is confirmed.
    if (stored.status === 'pending' || stored.status === 'failed') store.updateServerMessageStatus(channelId, id, 'confirmed');
  } else if (recent) {
    console.log('[ServerSync] Duplicate within 30s window, highlight:', id);
  } else {
    store.addServerMessage(channelId, message);
  }

  const userId = signedInUserId();
  const fromOther = senderId !== userId;
  if (fromOther && userId && channelId === useAppStore.getState().currentChannelId) markRead(channelId, id, now);
  if (fromOther) bumpConversation(channelId, cleanContent, now);
  if (fromOther && !stored && !recent) useAppStore.getState().countChannelMessage(channelId);

  if (typeof frame.user_xp === 'number' && userId && senderId === userId) useAppStore.getState().setTotalExp(frame.user_xp);

  if (bots.includes(senderId)) {
    if (hasContinue) useAppStore.getState().setBotThinkingBots(channelId, [senderId]);
    else useAppStore.getState().removeBotThinking(channelId, senderId);
  }

  // Direct message.
  const dm = isDmChannel(channelId);
  const echo = dm && wasHandlerSent(id);
  const dmBot = dm ? resolveDmBotId(channelId) : undefined;
  let handledByDm = false;
  if (dmBot && !bots.includes(senderId) && !recent && !echo && frame.sender_type !== 'bot') {
    startHandler('handleDmMessage', () => handleDmMessage({ channelId, content: rawContent, botId: dmBot, senderId, messageId: frameId || undefined }));
    handledByDm = true;
  } else if (echo) {
    console.log('[ServerSync] Skipping DM echo (sent by dmHandler):', id);
  }

  if (!stored && !recent) recordSentId(id, now);

  // Mentions.
  if (frame.mentioned_ids === undefined || frame.mentioned_ids === null || handledByDm) return;
  if (mentionedIds.length === 0 || !frameId) return;
  recordSentId(frameId, now);
  const candidates = [...new Set(mentionedIds.filter((m) => m !== senderId && bots.includes(m)))];
  if (candidates.length === 0) {
    console.log('[ServerSync] No local bot mentioned in', channelId);
    return;
  }
  const scope = currentScope();
  const memberIds = await memberIdsOf(channelId);
  if (!scope.holds('mention')) return;
  startHandler('handleGroupMention', () =>
    handleGroupMention({ messageId: frameId, channelId, content: rawContent, botIds: candidates, senderId, mentionedIds, memberIds }),
  );
}

function channelOf(entry: ChannelEntry & Frame): ChannelEntry {
  const type = text(entry.type) || text(entry.channel_type) || (Array.isArray(entry.channels) ? 'category' : 'group');
  const channel: ChannelEntry = { ...entry, type };
  if (Array.isArray(entry.channels)) channel.channels = entry.channels.map((c) => channelOf(c as ChannelEntry & Frame));
  return channel;
}

async function reloadCommunities(userId: string): Promise<void> {
  const scope = currentScope();
  try {
    const communities = await apiClient.getCommunitiesWithPermission(userId);
    const channelLists = await Promise.all(communities.map((c) => apiClient.getChannels(c.id)));
    const servers: Server[] = communities.map((c, i) =>
      communityRecord(c, (channelLists[i] ?? []).map((entry) => channelOf(entry as ChannelEntry & Frame))),
    );
    if (scope.holds('community refresh')) useAppStore.setState({ servers });
  } catch (error) {
    console.error('[ServerSync] Failed to refresh communities on member_joined:', error);
  }
}

async function handleMemberJoined(frame: Frame): Promise<void> {
  const joined = parseIdList(frame.joined_member_ids);
  if (joined.length === 0) return;
  const userId = signedInUserId();
  if (userId && (joined.includes(userId) || joined.some((id) => localBotIds.includes(id)))) await reloadCommunities(userId);
  if (text(frame.channel_id)) useAppStore.getState().refreshMembers();
}

// The service's list, with the conversations not listed yet first.
async function refreshConversations(kind: 'group' | 'dm', newId: string): Promise<void> {
  const store = useAppStore.getState();
  const userId = signedInUserId();
  if (!userId) return;
  const current = kind === 'group' ? store.groupChannels : store.dmChannels;
  if (current.some((c) => c.id === newId)) return;
  const scope = currentScope();
  try {
    const answer = kind === 'group' ? await apiClient.getGroups(userId) : await apiClient.getDMs(userId);
    if (!scope.holds('conversation refresh')) return;
    const fresh = Array.isArray(answer) ? answer : [];
    const known = new Set((kind === 'group' ? useAppStore.getState().groupChannels : useAppStore.getState().dmChannels).map((c) => c.id));
    const next = [...fresh.filter((c) => !known.has(c.id)), ...fresh.filter((c) => known.has(c.id))];
    if (kind === 'group') useAppStore.getState().setGroupChannels(next);
    else useAppStore.getState().setDMChannels(next);
  } catch (error) {
    if (kind === 'group') console.error('[ServerSync] Failed to refresh groups on new_group:', error);
    else console.error('[ServerSync] Failed to refresh DMs on new_dm:', error);
  }
}

function handleMpFrame(frame: Frame): void {
  const message = {
    mp_msg_id: text(frame.mp_msg_id),
    bot_id: text(frame.bot_id),
    agent_id: text(frame.agent_id),
    channel_key: text(frame.channel_key),
    from_openid: text(frame.from_openid),
    msg_type: text(frame.msg_type) || 'text',
    content: text(frame.content),
  };
  if (!message.mp_msg_id || !message.content) return;
  console.log('[ServerSync] mp_message received:', message.mp_msg_id);
  startHandler('handleMpMessage', () => handleMpMessage(message));
}

async function dispatch(frame: Frame): Promise<void> {
  if (isChatFrame(frame)) {
    await handleChatFrame(frame);
    return;
  }
  const channelId = text(frame.channel_id);
  const messageId = text(frame.message_id);
  switch (frame.type) {
    case 'member_joined':
      await handleMemberJoined(frame);
      return;
    case 'new_group':
      await refreshConversations('group', text(frame.group_id));
      return;
    case 'new_dm':
      await refreshConversations('dm', text(frame.dm_id));
      return;
    case 'message_deleted':
      if (!channelId || !messageId) return;
      useAppStore.getState().removeServerMessage(channelId, messageId);
      withdrawQuestions(messageId);
      return;
    case 'message_pinned':
    case 'message_unpinned':
      if (channelId && messageId) useAppStore.getState().updateServerMessage(channelId, messageId, { isPinned: frame.type === 'message_pinned' });
      return;
    case 'ack':
      console.log('[ServerSync] ack:', frame);
      return;
    case 'mp_message':
      handleMpFrame(frame);
      return;
    default:
      console.log('[ServerSync] Unknown message type:', frame.type);
  }
}

// One incoming frame, as the socket delivered it; never rejects.
export async function handleServerFrame(data: unknown): Promise<void> {
  try {
    const frame: unknown = JSON.parse(String(data));
    if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) throw new Error('frame is not a JSON object');
    await dispatch(frame as Frame);
  } catch (error) {
    console.error('[ServerSync] Failed to parse message:', error);
  }
}
