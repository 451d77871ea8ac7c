// Channel mentions of this machine's bots: the message goes to each bot's gateway agent with a
// header naming sender, mentions and channel; the agent's final answer is posted in the channel
// as the bot's message and, when it mentions further bots of the user, handed on to them.

import { apiClient } from '../api';
import { localGateway, type SessionMessage } from '../gateway';
import { readLocalBotIdCache, useAppStore, type Mention } from '../store';
import { DM_WORKING_LIMIT_MS } from './dmState';
import { signedInScope } from '../scope';
import {
  botIdentity,
  errorStack,
  machineHash,
  newBotMessageId,
  onOtherDevice,
  postBotMessage,
  pruneOlderThan,
  onUserChange,
  RepeatedAnswerFilter,
  userBots,
  type SessionMeta,
  isNoReply,
  readAgentAnswer,
} from './common';

export const MSG_CONTINUE_MARKER = '\n{"msg_continue":"true"}';

const CHANNEL_DUPLICATE_MS = 5_000;
const CHANNEL_DUPLICATE_LIMIT = 50;
const BOT_DUPLICATE_MS = 60_000;
const BOT_DUPLICATE_LIMIT = 100;

const inFlight = new Set<string>();
const channelRecent = new Map<string, number>();
const botRecent = new Map<string, number>();
const channelSubscriptions = new Map<string, () => void>();
const answers = new RepeatedAnswerFilter();

// Which bot each agent session answers for in a channel.
export const groupSessionMeta = new Map<string, SessionMeta>();

// "<channelId>|<botId>" -> the time limit of a bot shown working, the same a DM has.
const workingTimers = new Map<string, ReturnType<typeof setTimeout>>();
export const GROUP_WORKING_LIMIT_MS = DM_WORKING_LIMIT_MS;

function cancelWorkingTimer(key: string): void {
  const timer = workingTimers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  workingTimers.delete(key);
}

// Shows the bot working in the channel, for at most 300 s from now.
function showWorking(channelId: string, botId: string): void {
  const store = useAppStore.getState();
  const working = store.botThinkingBots[channelId] ?? [];
  if (!working.includes(botId)) store.setBotThinkingBots(channelId, [...working, botId]);
  const key = `${channelId}|${botId}`;
  cancelWorkingTimer(key);
  workingTimers.set(
    key,
    setTimeout(() => {
      workingTimers.delete(key);
      console.log('[GroupHandler] Working time limit reached:', channelId, botId);
      stopWorking(channelId, botId);
    }, GROUP_WORKING_LIMIT_MS),
  );
}

function stopWorking(channelId: string, botId: string): void {
  cancelWorkingTimer(`${channelId}|${botId}`);
  const store = useAppStore.getState();
  store.removeBotThinking(channelId, botId);
  if ((useAppStore.getState().botThinkingBots[channelId]?.length ?? 0) === 0) store.clearChannelEventFeedback(channelId);
}

function stopAllWorking(): void {
  for (const key of [...workingTimers.keys()]) {
    const split = key.lastIndexOf('|');
    stopWorking(key.slice(0, split), key.slice(split + 1));
  }
}

// No answer comes from a gateway that went away.
localGateway.onStateChange((state) => {
  if (state === 'disconnected' || state === 'error') stopAllWorking();
});

onUserChange(() => {
  stopAllWorking();
  groupSessionMeta.clear();
});

export function stripContinueMarker(text: string): { cleanContent: string; hasContinue: boolean } {
  if (text.endsWith(MSG_CONTINUE_MARKER)) {
    return { cleanContent: text.slice(0, -MSG_CONTINUE_MARKER.length).trimEnd(), hasContinue: true };
  }
  return { cleanContent: text, hasContinue: false };
}

function agentHeader(senderId: string, mentionedIds: string[], channelId: string): string {
  return [
    '<!-- 澜贝多人频道消息，禁用 ask_user -->',
    `senderId: ${senderId}`,
    `mentionedIds: [${mentionedIds.join(', ')}]`,
    `channelId: ${channelId}`,
  ].join('\n');
}

function memberId(member: { member_id?: unknown; user_id?: unknown }): string {
  return String(member.member_id ?? member.user_id ?? '');
}

// The ids of the channel's members, or undefined when they can't be fetched.
async function channelMemberIds(channelId: string): Promise<string[] | undefined> {
  try {
    const members = await apiClient.getChannelMembers(channelId);
    return Array.isArray(members) ? members.map(memberId) : [];
  } catch (error) {
    console.warn('[GroupHandler] getChannelMembers failed:', error);
    return undefined;
  }
}

const MENTION_PATTERN = /@([\u4e00-\u9fffA-Za-z0-9_-]+)/g;

export async function extractMentionedIds(
  text: string,
  channelId: string,
): Promise<{ mentionedIds: string[]; mentions: Mention[] }> {
  const names: { name: string; offset: number; length: number }[] = [];
  for (const match of text.matchAll(MENTION_PATTERN)) {
    const name = match[1];
    if (names.some((n) => n.name === name)) continue;
    names.push({ name, offset: match.index ?? 0, length: match[0].length });
  }
  if (names.length === 0) return { mentionedIds: [], mentions: [] };

  let members: { id: string; name: string }[];
  try {
    const records = await apiClient.getChannelMembers(channelId);
    members = (Array.isArray(records) ? records : []).map((m) => ({ id: memberId(m), name: m.name || m.username || '' }));
  } catch (error) {
    console.warn('[GroupHandler] extractMentionedIds: getChannelMembers failed:', error);
    return { mentionedIds: [], mentions: [] };
  }
  console.log('[GroupHandler] Mention candidates:', names.map((n) => n.name), 'members:', members.slice(0, 20));

  const mentionedIds: string[] = [];
  const mentions: Mention[] = [];
  for (const { name, offset, length } of names) {
    const lower = name.toLowerCase();
    const member = members.find((m) => m.id === name || m.name.toLowerCase() === lower);
    if (!member || mentionedIds.includes(member.id)) continue;
    mentionedIds.push(member.id);
    mentions.push({ userId: member.id, name: member.name, offset, length });
  }
  return { mentionedIds, mentions };
}

function subscribeChannel(channelId: string): void {
  if (channelSubscriptions.has(channelId)) return;
  channelSubscriptions.set(
    channelId,
    localGateway.subscribeToChannel(channelId, (message) => {
      void handleGroupAgentReply(channelId, message);
    }),
  );
}

export async function handleGroupMention(
  messageId: string,
  channelId: string,
  content: string,
  mentionedBotIds: string[],
  senderId: string,
  mentionedIds: string[] = [],
  channelMemberIds?: string[],
): Promise<void> {
  if (!localGateway.isReady()) {
    console.log('[GroupHandler] Gateway not connected, skipping mention handling');
    return;
  }
  if (inFlight.has(messageId)) {
    console.log('[GroupHandler] Message already being processed, skipping:', messageId);
    return;
  }
  inFlight.add(messageId);
  try {
    await mentionBots(messageId, channelId, content, mentionedBotIds, senderId, mentionedIds, channelMemberIds);
  } catch (error) {
    console.error('[GroupHandler] Failed to handle group mention:', errorStack(error));
  } finally {
    inFlight.delete(messageId);
  }
}

async function mentionBots(
  messageId: string,
  channelId: string,
  content: string,
  mentionedBotIds: string[],
  senderId: string,
  mentionedIds: string[],
  channelMemberIds: string[] | undefined,
): Promise<void> {
  const channelKey = `${channelId}|${content.trim()}`;
  const seen = channelRecent.get(channelKey);
  if (seen !== undefined && Date.now() - seen < CHANNEL_DUPLICATE_MS) {
    console.log('[GroupHandler] Channel-level duplicate content, skipping:', messageId);
    return;
  }
  channelRecent.set(channelKey, Date.now());

  subscribeChannel(channelId);

  const local = readLocalBotIdCache();
  let candidates = mentionedBotIds.map(String).filter((id) => local.includes(id));
  if (channelMemberIds && channelMemberIds.length > 0) {
    const members = channelMemberIds.map(String);
    const kept = candidates.filter((id) => members.includes(id));
    if (kept.length < candidates.length) {
      console.log('[GroupHandler] Filtered out bots not in channel:', candidates.length - kept.length);
    }
    candidates = kept;
  }
  if (candidates.length === 0) {
    console.log('[GroupHandler] No actual bots to mention, skipping');
    return;
  }

  const scope = signedInScope();
  const message = `${content}\n\n${agentHeader(senderId, mentionedIds, channelId)}`;
  for (const botId of candidates) {
    const now = Date.now();
    const botKey = `${botId}|${content}`;
    const sent = botRecent.get(botKey);
    if (sent !== undefined && now - sent < BOT_DUPLICATE_MS) {
      console.log('[GroupHandler] Duplicate call detected, skipping:', botId);
      continue;
    }
    botRecent.set(botKey, now);
    pruneOlderThan(botRecent, BOT_DUPLICATE_LIMIT, BOT_DUPLICATE_MS, now);
    pruneOlderThan(channelRecent, CHANNEL_DUPLICATE_LIMIT, CHANNEL_DUPLICATE_MS, now);

    const binding = await apiClient.getBotAgentBinding(botId);
    if (!binding?.bound || !binding.agent_id) {
      console.log('[GroupHandler] Bot not bound to any agent:', botId);
      continue;
    }
    if (onOtherDevice(binding, await machineHash())) {
      console.log('[GroupHandler] Bot on remote device, skipping:', botId, binding.device_id);
      continue;
    }
    if (!scope.holds('mention')) return;

    // Shown working once it passed the checks, until its answer, the gateway leaves or 300 s.
    showWorking(channelId, botId);
    let sessionKey: string;
    try {
      ({ sessionKey } = await localGateway.chat({
        agentId: binding.agent_id,
        message,
        user: `channel-${channelId}`,
        channelId,
        channelType: 'group',
      }));
    } catch (error) {
      stopWorking(channelId, botId);
      throw error;
    }
    if (!scope.holds('mention session')) return;
    groupSessionMeta.set(sessionKey, { channelId, botId, agentId: binding.agent_id });
    useAppStore.getState().setBotSession(botId, sessionKey);
  }
}

export async function handleGroupAgentReply(channelId: string, message: SessionMessage): Promise<void> {
  try {
    await postAnswer(channelId, message);
  } catch (error) {
    console.error('[GroupHandler] Failed to handle agent reply:', errorStack(error));
  }
}

async function postAnswer(channelId: string, message: SessionMessage): Promise<void> {
  const scope = signedInScope();
  const answer = readAgentAnswer(message, answers, 'GroupHandler');
  if (!answer) return;
  const { text, sessionKey } = answer;

  const meta = sessionKey ? groupSessionMeta.get(sessionKey) : undefined;
  const store = useAppStore.getState();
  if (answer.partial) {
    if (meta) showWorking(channelId, meta.botId);
    useAppStore.getState().addChannelEventFeedback(channelId);
    return;
  }

  store.addChannelEventFeedback(channelId);
  const { cleanContent, hasContinue } = stripContinueMarker(text);
  if (!meta) {
    console.warn('[GroupHandler] No session meta found for:', sessionKey);
    return;
  }
  const bot = meta.botId;
  // The agent chose not to answer: nothing is posted, as in DMs and official accounts.
  if (isNoReply(text)) {
    console.log('[GroupHandler] NO_REPLY filtered out:', sessionKey);
    stopWorking(channelId, bot);
    store.removeBotSessions([bot]);
    return;
  }
  const id = newBotMessageId();

  const bots = await userBots();
  const identity = botIdentity(bots, bot);
  const { mentionedIds, mentions } = await extractMentionedIds(cleanContent, channelId);
  if (!scope.holds('agent answer')) return;

  const allowBotAtMembers = useAppStore.getState().channelBotRules[channelId]?.allowBotAtMembers ?? true;
  if (allowBotAtMembers) {
    const ownBots = new Set(bots.map((b) => String(b.bot_id)));
    const forward = [...new Set(mentionedIds.filter((mid) => mid !== bot && ownBots.has(mid)))];
    if (forward.length > 0) {
      const members = await channelMemberIds(channelId);
      if (!scope.holds('forwarded mention')) return;
      void handleGroupMention(id, channelId, cleanContent, forward, bot, mentionedIds, members);
    }
  } else {
    console.log('[GroupHandler] allowBotAtMembers is OFF for channel:', channelId);
  }

  postBotMessage(channelId, bot, identity, cleanContent, { id, mentionedIds, mentions, scope });

  if (hasContinue) {
    useAppStore.getState().setBotThinkingBots(channelId, [bot]);
    showWorking(channelId, bot);
  } else {
    stopWorking(channelId, bot);
    useAppStore.getState().removeBotSessions([bot]);
  }
}
