// Direct messages with a bot of this machine: the text goes to the bot's gateway agent and the
// agent's final answer is posted back into the DM as the bot's message. Picture links are listed
// for the agent, a pending agent question is answered by the message, logistics queries of the
// agent are relayed to the logistics account and its results fed back, and a failed run gets a
// hint. The working state of a DM ends with the answer or after 300 s.

import { apiClient, type ConversationMemberRecord } from '../api';
import { localGateway, type SessionMessage } from '../gateway';
import { API_BASE_URL } from '../service/config';
import { absoluteUrl } from '../absoluteUrl';
import { useAppStore } from '../store';
import { singletonSendWsMessage } from '../sync/outbox';
import { signedInScope, type Scope } from '../scope';
import { mapAnswers, takePendingQuestion } from './agentQuestions';
import {
  botIdentity,
  errorStack,
  machineHash,
  newBotMessageId,
  onOtherDevice,
  parseJsonObject,
  postBotMessage,
  pruneOlderThan,
  RepeatedAnswerFilter,
  onUserChange,
  signedInUserId,
  userBots,
  type BotIdentity,
  isNoReply,
  readAgentAnswer,
} from './common';
import { clearAllDmWorking, clearDmWorking, dmSessionMeta, startDmWorking } from './dmState';

export { dmSessionMeta, clearDmWorking, startDmWorking, DM_WORKING_LIMIT_MS } from './dmState';

// The chat service's logistics system account.
export const LOGISTICS_ACCOUNT_ID = '000031';

export const RUN_FAILED_HINT =
  '如果机器人一直不能回复，输入指示灯长时间没有新的表情包出现，可能是卡住了，请右键该私聊 → 卡死重置。若一直提示 the agent run failed，请检查模型和KEY。';

const RUN_FAILED_MARKS = ['The agent run failed before producing a reply', 'LLM request failed'];
const LOGISTICS_RESULT_PREFIX = '物流查询结果如下，请整理成自然语言回复用户：';

const DM_DUPLICATE_MS = 10_000;
const DM_DUPLICATE_LIMIT = 100;
const BOT_ID_LENGTH = 9;

const recentDms = new Map<string, number>();
const dmSubscriptions = new Map<string, () => void>();
const dmSubscriptionList: { channelId: string; botId: string }[] = [];
const answers = new RepeatedAnswerFilter();
// Logistics request id -> the DM its result goes back to.
const pendingLogistics = new Map<string, string>();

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

function subscribeDm(channelId: string, botId: string): void {
  if (dmSubscriptions.has(channelId)) return;
  dmSubscriptions.set(
    channelId,
    localGateway.subscribeToChannel(channelId, (message) => {
      void handleDmAgentReply(channelId, botId, message);
    }),
  );
}

export async function handleDmMessage(channelId: string, content: string, botId: string, senderId: string): Promise<void> {
  const now = Date.now();
  const dedupeKey = `${channelId}:${normaliseContent(content)}`;
  const seen = recentDms.get(dedupeKey);
  if (seen !== undefined && now - seen < DM_DUPLICATE_MS) {
    console.log('[DMHandler] Skipping deduped DM message:', channelId);
    return;
  }
  recentDms.set(dedupeKey, now);
  pruneOlderThan(recentDms, DM_DUPLICATE_LIMIT, DM_DUPLICATE_MS, now);

  try {
    await handleDm(channelId, content, String(botId ?? ''), senderId);
  } catch (error) {
    console.error('[DMHandler] Failed to handle DM message:', errorStack(error));
  }
}

async function handleDm(channelId: string, content: string, botId: string, senderId: string): Promise<void> {
  const scope = signedInScope();
  let bot = botId;
  let members: ConversationMemberRecord[] | null = null;
  if (bot.length !== BOT_ID_LENGTH) {
    const fetched = await apiClient.getDmChannelMembers(channelId);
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
      const fetched = await apiClient.getDmChannelMembers(channelId);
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

  subscribeDm(channelId, bot);
  if (!dmSubscriptionList.some((entry) => entry.channelId === channelId)) dmSubscriptionList.push({ channelId, botId: bot });

  const binding = await apiClient.getBotAgentBinding(bot);
  if (!binding?.bound || !binding.agent_id) {
    console.log('[DMHandler] Bot not bound to any agent:', bot);
    return;
  }
  if (onOtherDevice(binding, await machineHash())) {
    console.log('[DMHandler] Bot on remote device, delegating to server broadcast');
    return;
  }
  if (!scope.holds('DM')) return;

  startDmWorking(channelId, bot);

  let target = channelId;
  let agentText = formatImageMessage(content);

  // A logistics result travels back to the DM whose agent asked for it. Only the logistics
  // account's own messages count as results.
  const result = parseJsonObject(content);
  if (result && result.op === 'query_result' && result.request_id !== undefined && result.request_id !== null) {
    const requestId = String(result.request_id);
    const origin = pendingLogistics.get(requestId);
    if (origin !== undefined && senderId === LOGISTICS_ACCOUNT_ID) {
      target = origin;
      agentText = `${LOGISTICS_RESULT_PREFIX}\n${content}`;
      pendingLogistics.delete(requestId);
      console.log('[DMHandler] 物流查询结果路由回原频道:', target);
    } else if (origin !== undefined) {
      console.warn('[DMHandler] Logistics result from another sender ignored:', senderId);
    }
  }

  const question = takePendingQuestion(target);
  if (question) {
    try {
      await localGateway.resolveQuestion(question.questionRecordId, mapAnswers(question.questions, content));
      console.log('[DMHandler] ask_user answered:', question.questionRecordId);
      return;
    } catch (error) {
      console.warn('[DMHandler] question.resolve failed, fallback to chat.send:', error);
    }
  }

  const { sessionKey } = await localGateway.chat({
    agentId: binding.agent_id,
    message: agentText,
    user: `dm-${target}`,
    channelId: target,
    channelType: 'dm',
  });
  if (!scope.holds('DM session')) return;
  dmSessionMeta.set(sessionKey, { channelId: target, botId: bot, agentId: binding.agent_id });
  useAppStore.getState().setBotSession(bot, sessionKey);
}

export async function handleDmAgentReply(channelId: string, botId: string, message: SessionMessage): Promise<void> {
  try {
    await postDmAnswer(channelId, botId, message);
  } catch (error) {
    console.error('[DMHandler] Failed to handle agent reply:', errorStack(error));
  }
}

async function postDmAnswer(channelId: string, botId: string, message: SessionMessage): Promise<void> {
  const scope = signedInScope();
  const answer = readAgentAnswer(message, answers, 'DMHandler');
  if (!answer) return;
  const { text, sessionKey } = answer;
  const meta = sessionKey ? dmSessionMeta.get(sessionKey) : undefined;
  const store = useAppStore.getState();

  if (answer.partial) {
    if (meta) startDmWorking(channelId, meta.botId);
    useAppStore.getState().addChannelEventFeedback(channelId);
    return;
  }
  if (isNoReply(text)) {
    console.log('[DMHandler] NO_REPLY filtered out:', sessionKey);
    clearDmWorking(channelId);
    return;
  }
  store.addChannelEventFeedback(channelId);

  const bot = meta?.botId ?? botId;
  const identity: BotIdentity = signedInUserId() ? botIdentity(await userBots(), bot) : { name: 'Bot' };
  if (!scope.holds('agent answer')) return;

  const query = parseJsonObject(text);
  if (query && query.op === 'query') {
    console.log('[DMHandler] 检测到物流查询指令，代发到系统号:', bot);
    await forwardLogisticsQuery(bot, identity.name, text, channelId, scope);
    clearDmWorking(channelId);
    useAppStore.getState().removeBotSessions([bot]);
    return;
  }

  const postChannel = meta?.channelId ?? channelId;
  postBotMessage(postChannel, bot, identity, text, { scope });
  clearDmWorking(postChannel);
  useAppStore.getState().removeBotSessions([bot]);

  if (RUN_FAILED_MARKS.some((mark) => text.includes(mark))) {
    postBotMessage(postChannel, bot, identity, RUN_FAILED_HINT, { scope });
  }
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (byte) => (byte % 36).toString(36)).join('');
}

export async function forwardLogisticsQuery(
  botId: string,
  botName: string,
  queryText: string,
  originChannelId: string,
  scope: Scope = signedInScope(),
): Promise<void> {
  const requestId = `lg_${Date.now()}_${randomBase36(6)}`;
  const query = parseJsonObject(queryText);
  let content = queryText;
  if (query) {
    query.request_id = requestId;
    content = JSON.stringify(query);
  }
  pendingLogistics.set(requestId, originChannelId);
  try {
    const answer = await apiClient.request<{ data?: { dm_id?: unknown } }>('/api/dm/find-or-create', {
      method: 'POST',
      body: JSON.stringify({ user_id: botId, target_id: LOGISTICS_ACCOUNT_ID }),
    });
    const dmId = answer?.data?.dm_id;
    if (dmId === undefined || dmId === null || dmId === '') {
      console.warn('[DMHandler] find-or-create DM failed:', answer);
      pendingLogistics.delete(requestId);
      return;
    }
    const id = newBotMessageId();
    singletonSendWsMessage({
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
    }, scope);
    console.log('[DMHandler] 物流查询已代发到 DM:', dmId);
  } catch (error) {
    pendingLogistics.delete(requestId);
    console.error('[DMHandler] forwardLogisticsQuery failed:', errorStack(error));
  }
}

export async function resetChannelSessions(channelId: string): Promise<boolean> {
  const keys = [...dmSessionMeta].filter(([, meta]) => meta.channelId === channelId).map(([key]) => key);
  const bots: string[] = [];
  for (const key of keys) {
    const meta = dmSessionMeta.get(key);
    if (meta) bots.push(meta.botId);
    await localGateway.resetSession(key);
    dmSessionMeta.delete(key);
  }
  if (bots.length > 0) useAppStore.getState().removeBotSessions(bots);
  // A question of a session that was reset waits for nobody.
  if (keys.length > 0) takePendingQuestion(channelId);
  clearDmWorking(channelId);
  console.log('[DMHandler] Manual reset done:', channelId, keys.length);
  return keys.length > 0;
}

function forgetSubscriptions(): void {
  for (const unsubscribe of dmSubscriptions.values()) unsubscribe();
  dmSubscriptions.clear();
}

onUserChange(() => {
  clearAllDmWorking();
  dmSessionMeta.clear();
  forgetSubscriptions();
  dmSubscriptionList.length = 0;
  pendingLogistics.clear();
});

// A reconnected gateway knows none of the earlier sessions' channels: subscribe every DM again.
// One that went away answers nothing: no DM stays shown working.
localGateway.onStateChange((state) => {
  if (state === 'disconnected' || state === 'error') clearAllDmWorking();
  if (state !== 'authenticated') return;
  console.log('[DMHandler] Gateway reconnected, restoring subscriptions');
  for (const channelId of dmSubscriptions.keys()) clearDmWorking(channelId);
  dmSessionMeta.clear();
  forgetSubscriptions();
  for (const { channelId, botId } of dmSubscriptionList) subscribeDm(channelId, botId);
});
