// Direct messages with a bot of this machine: the text goes to the bot's gateway agent and the
// agent's final answer is posted back into the DM as the bot's message. Picture links are listed
// for the agent, a pending agent question is answered by the message, logistics queries of the
// agent are relayed to the logistics account and its results fed back, and a failed run gets a
// hint. The working state of a DM ends with the answer or after 300 s.

import type { ConversationMemberRecord } from '../api';
import type { GatewayState } from '../gateway';
import { API_BASE_URL } from '../service/config';
import { absoluteUrl } from '../absoluteUrl';
import { mapAnswers, PendingQuestions } from './agentQuestions';
import { botIdentity, isNoReply, onOtherDevice, parseJsonObject, pruneOlderThan, type BotIdentity, type SessionMeta } from './common';
import { errorText } from './errors';
import { GUEST_SESSION_SUFFIX } from './groupHandler';
import type { Question, QuestionPolicy } from './question';
import { RelayKind, type AgentRelay, type RelayKindInstance } from './relay';
import { LOGISTICS_ACCOUNT_ID, RUN_FAILED_HINT, RUN_FAILED_MARKS } from './texts';

const LOGISTICS_RESULT_PREFIX = '物流查询结果如下，请整理成自然语言回复用户：';

const DM_DUPLICATE_MS = 10_000;
const DM_DUPLICATE_LIMIT = 100;
const BOT_ID_LENGTH = 9;

const FILES_PATH = '/uploads/files/';

// Absolute and server-relative links to uploaded files compare equal.
function normaliseContent(content: string): string {
  return content.split(API_BASE_URL + FILES_PATH).join(FILES_PATH).split(FILES_PATH).join(API_BASE_URL + FILES_PATH);
}

const FILE_LINK = /\[文件:\s*([^\]]*)\]\(([^)]*)\)/g;
const PICTURE_NAME = /\.(png|jpe?g|gif|webp|svg|bmp)$/i;

export function formatImageMessage(content: string): string {
  const pictures: string[] = [];
  const rest = content
    .replace(FILE_LINK, (_link, name: string, url: string) => {
      if (PICTURE_NAME.test(name)) pictures.push(url);
      return '';
    })
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  if (pictures.length === 0) return rest || content;
  const list = pictures.map((url, i) => `  ${i + 1}. ${absoluteUrl(url)}`).join('\n');
  return `${rest || '用户发了一张图片'}\n\n📎 图片链接：\n${list}`;
}

function botMembers(members: ConversationMemberRecord[]): ConversationMemberRecord[] {
  return members.filter((m) => m.member_type === 'bot');
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (byte) => (byte % 36).toString(36)).join('');
}

// A direct message to a bot of this machine, as the realtime socket or the composer hands it over.
export interface DirectMessage {
  channelId: string;
  content: string;
  // The DM's bot, when known (its members are asked otherwise).
  botId: string;
  senderId: string;
  // The chat message's id: a message id already handed on is not asked again.
  messageId?: string;
}

// The DMs of one relay: the texts asked just before in each DM, the agent sessions each DM
// chatted into, the agents' pending questions and the logistics queries awaiting their result.
export class DirectMessages implements RelayKindInstance<DirectMessage> {
  private readonly recent = new Map<string, number>();
  // Logistics request id -> the DM its result goes back to.
  private readonly pendingLogistics = new Map<string, string>();
  // Which bot and DM each agent session answers for.
  readonly sessions = new Map<string, SessionMeta>();
  readonly questions: PendingQuestions;
  private localIds = 0;
  private readonly unsubscribe: () => void;

  constructor(private readonly relay: AgentRelay) {
    this.questions = new PendingQuestions(relay, this.sessions);
    this.unsubscribe = relay.gateway.onQuestionRequested((request) => {
      if (relay.live) this.questions.deliver(request);
    });
  }

  // A new connection to the gateway knows none of the sessions.
  gatewayState(state: GatewayState): void {
    if (state === 'authenticated') this.sessions.clear();
  }

  dispose(): void {
    this.unsubscribe();
    this.recent.clear();
    this.pendingLogistics.clear();
    this.sessions.clear();
    this.questions.clear();
  }

  // Hands a DM to its bot's agent (a question queued behind the earlier ones of the agent
  // session), or answers the agent's pending question with it. Never rejects.
  async hand({ channelId, content, botId, senderId, messageId }: DirectMessage): Promise<void> {
    const relay = this.relay;
    if (messageId && relay.handled.has(messageId)) {
      console.log('[DMHandler] Message already handed to the agent, skipping:', messageId);
      return;
    }
    const now = Date.now();
    const { recent } = this;
    const dedupeKey = `${channelId}:${normaliseContent(content)}`;
    const seen = recent.get(dedupeKey);
    if (seen !== undefined && now - seen < DM_DUPLICATE_MS) {
      console.log('[DMHandler] Skipping deduped DM message:', channelId);
      return;
    }
    recent.set(dedupeKey, now);
    pruneOlderThan(recent, DM_DUPLICATE_LIMIT, DM_DUPLICATE_MS, now);

    const id = messageId || `local-${Date.now()}-${(this.localIds += 1)}`;
    try {
      await relay.serial(channelId, () => this.handleDm(channelId, content, String(botId ?? ''), senderId, id));
    } catch (error) {
      console.error('[DMHandler] Failed to handle DM message:', errorText(error));
    }
  }

  private async handleDm(channelId: string, content: string, botId: string, senderId: string, messageId: string): Promise<void> {
    const relay = this.relay;
    let bot = botId;
    let members: ConversationMemberRecord[] | null = null;
    if (bot.length !== BOT_ID_LENGTH) {
      const fetched = await relay.api.getDmChannelMembers(channelId);
      members = Array.isArray(fetched) ? fetched : [];
      const first = botMembers(members)[0];
      if (!first) {
        console.log('[DMHandler] No bot found in DM channel members');
        return;
      }
      bot = String(first.user_id ?? '');
    }

    let botCount: number;
    if (members) {
      botCount = botMembers(members).length;
    } else {
      try {
        const fetched = await relay.api.getDmChannelMembers(channelId);
        botCount = botMembers(Array.isArray(fetched) ? fetched : []).length;
      } catch {
        botCount = 0;
      }
    }
    if (botCount === 0 && bot.length === BOT_ID_LENGTH) botCount = 1;
    if (botCount > 1) {
      console.log('[DMHandler] Several bots in DM, not handled here:', channelId);
      return;
    }

    relay.subscribe(channelId);

    const binding = await relay.api.getBotAgentBinding(bot);
    if (!binding?.bound || !binding.agent_id) {
      console.log('[DMHandler] Bot not bound to any agent:', bot);
      return;
    }
    if (onOtherDevice(binding, await relay.machineHash())) {
      console.log('[DMHandler] Bot on remote device, delegating to server broadcast');
      return;
    }
    const speaker = await relay.speaker(bot, binding.agent_id, senderId);
    if (!speaker || !relay.holds('DM')) return;

    relay.working.startDm(channelId, bot);

    let target = channelId;
    let agentText = formatImageMessage(content);

    // A logistics result travels back to the DM whose agent asked for it. Only the logistics
    // account's own messages count as results.
    const result = parseJsonObject(content);
    if (result && result.op === 'query_result' && result.request_id !== undefined && result.request_id !== null) {
      const requestId = String(result.request_id);
      const origin = this.pendingLogistics.get(requestId);
      if (origin !== undefined && senderId === LOGISTICS_ACCOUNT_ID) {
        target = origin;
        agentText = `${LOGISTICS_RESULT_PREFIX}\n${content}`;
        this.pendingLogistics.delete(requestId);
        relay.subscribe(target);
        console.log('[DMHandler] 物流查询结果路由回原频道:', target);
      } else if (origin !== undefined) {
        console.warn('[DMHandler] Logistics result from another sender ignored:', senderId);
      }
    }

    const pending = this.questions.take(target);
    if (pending) {
      try {
        await relay.gateway.resolveQuestion(pending.questionRecordId, mapAnswers(pending.questions, content));
        relay.handled.add(messageId);
        console.log('[DMHandler] ask_user answered:', pending.questionRecordId);
        return;
      } catch (error) {
        console.warn('[DMHandler] question.resolve failed, fallback to chat.send:', errorText(error));
      }
    }

    const restricted = speaker === 'guest';
    const question: Question = {
      id: `${messageId}:${bot}`,
      messageId,
      agentId: binding.agent_id,
      sessionUser: `dm-${target}${restricted ? GUEST_SESSION_SUFFIX : ''}`,
      channelId: target,
      botId: bot,
      message: agentText,
      restricted,
      policy: this.policy(channelId, target, bot, binding.agent_id),
    };
    relay.handled.add(messageId);
    relay.lanes.enqueue(question);
  }

  // `channelId` is the DM the message came from, `target` the DM its answer goes to (they differ
  // for a logistics result).
  private policy(channelId: string, target: string, bot: string, agentId: string): QuestionPolicy {
    const relay = this.relay;
    return {
      asked: (_question, sessionKey) => {
        if (!relay.holds('DM session')) return;
        this.sessions.set(sessionKey, { channelId: target, botId: bot, agentId });
        relay.store.getState().setBotSession(bot, sessionKey);
        relay.working.startDm(channelId, bot);
      },
      progress() {
        relay.working.startDm(target, bot);
        relay.store.getState().addChannelEventFeedback(target);
      },
      answer: (question, sessionKey, text) => this.postAnswer(question, target, bot, sessionKey, text),
      ended: (_question, how) => {
        if (how !== 'answered') this.turnOver(channelId, bot);
      },
      failed(question, reason) {
        console.error('[DMHandler] Failed to handle DM message:', reason);
        relay.working.clearDm(channelId);
        relay.postRunFailed(target, bot, question.id);
      },
    };
  }

  private async postAnswer(question: Question, channelId: string, bot: string, sessionKey: string, text: string): Promise<void> {
    const relay = this.relay;
    if (isNoReply(text)) {
      console.log('[DMHandler] NO_REPLY filtered out:', sessionKey);
      relay.working.clearDm(channelId);
      return;
    }
    relay.store.getState().addChannelEventFeedback(channelId);

    const identity: BotIdentity = botIdentity(await relay.userBots(), bot);
    if (!relay.holds('agent answer')) return;

    const query = parseJsonObject(text);
    if (query && query.op === 'query') {
      console.log('[DMHandler] 检测到物流查询指令，代发到系统号:', bot);
      await this.forwardLogisticsQuery(bot, identity.name, text, channelId);
      this.turnOver(channelId, bot);
      return;
    }

    relay.post(channelId, bot, identity, text, { answers: question.id });
    this.turnOver(channelId, bot);

    if (RUN_FAILED_MARKS.some((mark) => text.includes(mark))) relay.post(channelId, bot, identity, RUN_FAILED_HINT, { answers: question.id });
  }

  // The bot's turn in the DM is over: it shows working there no more, nor its session.
  private turnOver(channelId: string, bot: string): void {
    this.relay.working.clearDm(channelId);
    this.relay.store.getState().removeBotSessions([bot]);
  }

  async forwardLogisticsQuery(botId: string, botName: string, queryText: string, originChannelId: string): Promise<void> {
    const relay = this.relay;
    const requestId = `lg_${Date.now()}_${randomBase36(6)}`;
    const query = parseJsonObject(queryText);
    let content = queryText;
    if (query) {
      query.request_id = requestId;
      content = JSON.stringify(query);
    }
    this.pendingLogistics.set(requestId, originChannelId);
    try {
      const answer = await relay.api.request<{ data?: { dm_id?: unknown } }>('/api/dm/find-or-create', {
        method: 'POST',
        body: JSON.stringify({ user_id: botId, target_id: LOGISTICS_ACCOUNT_ID }),
      });
      const dmId = answer?.data?.dm_id;
      if (dmId === undefined || dmId === null || dmId === '') {
        console.warn('[DMHandler] find-or-create DM failed:', answer);
        this.pendingLogistics.delete(requestId);
        return;
      }
      const id = relay.newBotMessageId();
      relay.send({
        type: 'sync_message',
        message_id: id,
        channel_id: String(dmId),
        bot_id: botId,
        sender_id: botId,
        sender_type: 'bot',
        sender_name: botName,
        content,
        timestamp: Date.now(),
        mentioned_ids: [],
      });
      console.log('[DMHandler] 物流查询已代发到 DM:', dmId);
    } catch (error) {
      this.pendingLogistics.delete(requestId);
      console.error('[DMHandler] forwardLogisticsQuery failed:', errorText(error));
    }
  }

  // The manual reset of a DM ("卡死重置"): every agent session of the DM is reset and forgotten,
  // with the questions it still owed. True when at least one session was reset.
  async resetChannelSessions(channelId: string): Promise<boolean> {
    const relay = this.relay;
    const keys = [...this.sessions].filter(([, meta]) => meta.channelId === channelId).map(([key]) => key);
    const bots: string[] = [];
    for (const key of keys) {
      const meta = this.sessions.get(key);
      if (meta) bots.push(meta.botId);
      await relay.gateway.resetSession(key);
      relay.routes.forget(key);
      this.sessions.delete(key);
      relay.lanes.drop(key);
    }
    if (bots.length > 0) relay.store.getState().removeBotSessions(bots);
    // A question of a session that was reset waits for nobody.
    if (keys.length > 0) this.questions.take(channelId);
    relay.working.clearDm(channelId);
    console.log('[DMHandler] Manual reset done:', channelId, keys.length);
    return keys.length > 0;
  }
}

export const directMessages = new RelayKind<DirectMessage, DirectMessages>('DM', (relay) => new DirectMessages(relay));
