// Channel mentions of this machine's bots: the message goes to each bot's gateway agent with a
// header naming sender, mentions and channel; the agent's final answer is posted in the channel
// as the bot's message and, when it mentions further bots of the user, handed on to them.

import type { BotBinding } from '../api';
import type { Mention } from '../store';
import { botIdentity, isNoReply, onOtherDevice, pruneOlderThan, type SessionMeta } from './common';
import { errorText } from './errors';
import type { Question, QuestionPolicy } from './question';
import { RelayKind, type AgentRelay, type RelayKindInstance } from './relay';

export const MSG_CONTINUE_MARKER = '\n{"msg_continue":"true"}';

const CHANNEL_DUPLICATE_MS = 5_000;
const CHANNEL_DUPLICATE_LIMIT = 50;
const BOT_DUPLICATE_MS = 60_000;
const BOT_DUPLICATE_LIMIT = 100;

// A turn of somebody other than the bots' owner goes to a session of its own.
export const GUEST_SESSION_SUFFIX = ':guest';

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
async function channelMemberIds(relay: AgentRelay, channelId: string): Promise<string[] | undefined> {
  try {
    const members = await relay.api.getChannelMembers(channelId);
    return Array.isArray(members) ? members.map(memberId) : [];
  } catch (error) {
    console.warn('[GroupHandler] getChannelMembers failed:', errorText(error));
    return undefined;
  }
}

const MENTION_PATTERN = /@([\u4e00-\u9fffA-Za-z0-9_-]+)/g;

export async function extractMentionedIds(
  relay: Pick<AgentRelay, 'api'>,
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
    const records = await relay.api.getChannelMembers(channelId);
    members = (Array.isArray(records) ? records : []).map((m) => ({ id: memberId(m), name: m.name || m.username || '' }));
  } catch (error) {
    console.warn('[GroupHandler] extractMentionedIds: getChannelMembers failed:', errorText(error));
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

// A channel message that mentions bots of this machine, as the realtime socket or the composer
// hands it over.
export interface ChannelMention {
  messageId: string;
  channelId: string;
  content: string;
  // The mentioned bots that may be asked (this machine's are kept).
  botIds: string[];
  senderId: string;
  // Everybody the message mentions (the agent's header names them).
  mentionedIds?: string[];
  // The channel's members, when known: a bot that is not one is not asked.
  memberIds?: string[];
}

// The channel mentions of one relay: the messages being handed over, and the texts asked just
// before in each channel and of each bot (a repeat within a few seconds is not asked again).
export class ChannelMentions implements RelayKindInstance<ChannelMention> {
  private readonly inFlight = new Set<string>();
  private readonly channelRecent = new Map<string, number>();
  private readonly botRecent = new Map<string, number>();
  // Which bot and channel each agent session answers for.
  readonly sessions = new Map<string, SessionMeta>();

  constructor(private readonly relay: AgentRelay) {}

  // Hands a channel message that mentions bots of this machine to their agents: each candidate
  // that is a member of the channel, bound here and not asked the same text just before gets a
  // question, queued behind the earlier questions of its agent session. Never rejects.
  async hand(mention: ChannelMention): Promise<void> {
    const { relay, inFlight } = this;
    const { messageId } = mention;
    if (inFlight.has(messageId)) {
      console.log('[GroupHandler] Message already being processed, skipping:', messageId);
      return;
    }
    if (relay.handled.has(messageId)) {
      console.log('[GroupHandler] Message already handed to the agents, skipping:', messageId);
      return;
    }
    inFlight.add(messageId);
    try {
      await relay.serial(mention.channelId, () => this.mentionBots(mention));
    } catch (error) {
      console.error('[GroupHandler] Failed to handle group mention:', errorText(error));
    } finally {
      inFlight.delete(messageId);
    }
  }

  dispose(): void {
    this.inFlight.clear();
    this.channelRecent.clear();
    this.botRecent.clear();
    this.sessions.clear();
  }

  private async mentionBots({ messageId, channelId, content, botIds, senderId, mentionedIds = [], memberIds }: ChannelMention): Promise<void> {
    const { relay, channelRecent, botRecent } = this;
    const channelKey = `${channelId}|${content.trim()}`;
    const seen = channelRecent.get(channelKey);
    if (seen !== undefined && Date.now() - seen < CHANNEL_DUPLICATE_MS) {
      console.log('[GroupHandler] Channel-level duplicate content, skipping:', messageId);
      return;
    }
    channelRecent.set(channelKey, Date.now());

    relay.subscribe(channelId);

    const local = relay.localBotIds();
    let candidates = botIds.map(String).filter((id) => local.includes(id));
    if (memberIds && memberIds.length > 0) {
      const members = memberIds.map(String);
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

    const message = `${content}\n\n${agentHeader(senderId, mentionedIds, channelId)}`;
    // Each bot is asked on its own: one whose look-up fails gets its hint, and the next is asked.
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

      let binding: BotBinding;
      try {
        binding = await relay.api.getBotAgentBinding(botId);
      } catch (error) {
        if (!relay.holds('mention')) return;
        console.error('[GroupHandler] Failed to handle group mention:', errorText(error));
        relay.handled.add(messageId);
        relay.postRunFailed(channelId, botId, `${messageId}:${botId}`);
        continue;
      }
      if (!binding?.bound || !binding.agent_id) {
        console.log('[GroupHandler] Bot not bound to any agent:', botId);
        continue;
      }
      if (onOtherDevice(binding, await relay.machineHash())) {
        console.log('[GroupHandler] Bot on remote device, skipping:', botId, binding.device_id);
        continue;
      }
      const speaker = await relay.speaker(botId, binding.agent_id, senderId);
      if (!relay.holds('mention')) return;
      if (!speaker) continue;
      const restricted = speaker === 'guest';

      const question: Question = {
        id: `${messageId}:${botId}`,
        messageId,
        agentId: binding.agent_id,
        // Each stranger of a channel has a session of their own: one's question never waits for another's.
        sessionUser: `channel-${channelId}${restricted ? `${GUEST_SESSION_SUFFIX}-${senderId}` : ''}`,
        channelId,
        botId,
        message,
        restricted,
        policy: this.policy(channelId, botId, binding.agent_id),
      };
      // Shown working once it passed the checks, until its answer, the gateway leaves or 300 s.
      relay.working.showInChannel(channelId, botId);
      relay.handled.add(messageId);
      relay.lanes.enqueue(question);
    }
  }

  private policy(channelId: string, botId: string, agentId: string): QuestionPolicy {
    const relay = this.relay;
    return {
      asked: (_question, sessionKey) => {
        if (!relay.holds('mention session')) return;
        this.sessions.set(sessionKey, { channelId, botId, agentId });
        relay.store.getState().setBotSession(botId, sessionKey);
        relay.working.showInChannel(channelId, botId);
      },
      progress() {
        relay.working.showInChannel(channelId, botId);
        relay.store.getState().addChannelEventFeedback(channelId);
      },
      answer: (question, sessionKey, text) => this.postAnswer(question, channelId, botId, sessionKey, text),
      ended: (_question, how) => {
        if (how !== 'answered') this.turnOver(channelId, botId);
      },
      failed: (question, reason) => {
        console.error('[GroupHandler] Failed to handle group mention:', reason);
        this.turnOver(channelId, botId);
        relay.postRunFailed(channelId, botId, question.id);
      },
    };
  }

  private async postAnswer(question: Question, channelId: string, bot: string, sessionKey: string, text: string): Promise<void> {
    const relay = this.relay;
    const store = relay.store;
    store.getState().addChannelEventFeedback(channelId);
    const { cleanContent, hasContinue } = stripContinueMarker(text);
    // The agent chose not to answer: nothing is posted, as in DMs and official accounts.
    if (isNoReply(text)) {
      console.log('[GroupHandler] NO_REPLY filtered out:', sessionKey);
      this.turnOver(channelId, bot);
      return;
    }
    const id = relay.newBotMessageId();

    const bots = await relay.userBots();
    const identity = botIdentity(bots, bot);
    const { mentionedIds, mentions } = await extractMentionedIds(relay, cleanContent, channelId);
    if (!relay.holds('agent answer')) return;

    const allowBotAtMembers = store.getState().channelBotRules[channelId]?.allowBotAtMembers ?? true;
    if (allowBotAtMembers) {
      const ownBots = new Set(bots.map((b) => String(b.bot_id)));
      const forward = [...new Set(mentionedIds.filter((mid) => mid !== bot && ownBots.has(mid)))];
      if (forward.length > 0) {
        const members = await channelMemberIds(relay, channelId);
        if (!relay.holds('forwarded mention')) return;
        void this.hand({ messageId: id, channelId, content: cleanContent, botIds: forward, senderId: bot, mentionedIds, memberIds: members });
      }
    } else {
      console.log('[GroupHandler] allowBotAtMembers is OFF for channel:', channelId);
    }

    relay.post(channelId, bot, identity, cleanContent, { id, mentionedIds, mentions, answers: question.id });

    if (hasContinue) {
      store.getState().setBotThinkingBots(channelId, [bot]);
      relay.working.showInChannel(channelId, bot);
    } else {
      this.turnOver(channelId, bot);
    }
  }

  // The bot's turn in the channel is over: it shows working there no more, nor its session.
  private turnOver(channelId: string, botId: string): void {
    this.relay.working.stopInChannel(channelId, botId);
    this.relay.store.getState().removeBotSessions([botId]);
  }
}

export const channelMentions = new RelayKind<ChannelMention, ChannelMentions>('mention', (relay) => new ChannelMentions(relay));
