// Messages written to a WeChat official account bound to one of the user's bots: each goes to
// the bot's gateway agent when that runs on this machine, and the agent's final answer goes back
// to the chat service as "mp_reply". Nothing of it shows in the chat workspace.

import { apiClient, type BotBinding } from '../api';
import { localGateway, type SessionMessage } from '../gateway';
import { getMachineHash } from '../identity';
import { singletonSendWsMessage } from '../sync/outbox';
import { signedInScope } from '../scope';
import { errorStack, isNoReply, onOtherDevice, onUserChange, readAgentAnswer, RepeatedAnswerFilter } from './common';

export const MP_ANSWER_LIMIT_MS = 120_000;

export interface MpMessage {
  mp_msg_id: string;
  bot_id: string;
  agent_id: string;
  channel_key: string;
  from_openid: string;
  msg_type: string;
  content: string;
}

// channel_key -> the message waiting for its answer.
const pendingReplies = new Map<string, string>();
const replyTimers = new Map<string, ReturnType<typeof setTimeout>>();
const subscribedKeys = new Set<string>();
const answers = new RepeatedAnswerFilter();

export function sendMpReply(mpMsgId: string, content: string, error?: string, scope = signedInScope()): void {
  singletonSendWsMessage({ type: 'mp_reply', mp_msg_id: mpMsgId, content, ...(error !== undefined ? { error } : {}) }, scope);
}

function cancelTimer(channelKey: string): void {
  const timer = replyTimers.get(channelKey);
  if (timer !== undefined) {
    clearTimeout(timer);
    replyTimers.delete(channelKey);
  }
}

export async function handleMpMessage(message: MpMessage): Promise<void> {
  if (!message.mp_msg_id || !message.content) return;
  const scope = signedInScope();
  try {
    await sendToAgent(message);
  } catch (error) {
    console.error('[MpHandler] handleMpMessage failed:', errorStack(error));
    sendMpReply(message.mp_msg_id, '', 'agent error', scope);
  }
}

function withoutAgentPrefix(agentId: string): string {
  return agentId.replace(/^openclaw[/-]/, '');
}

async function sendToAgent(message: MpMessage): Promise<void> {
  const scope = signedInScope();
  const hash = await getMachineHash();
  let binding: BotBinding;
  try {
    binding = await apiClient.getBotAgentBinding(message.bot_id);
  } catch (error) {
    console.warn('[MpHandler] binding lookup failed, skip:', message.bot_id, error);
    return;
  }
  if (!binding?.bound || !binding.agent_id) {
    console.log('[MpHandler] bot not bound, skip:', message.bot_id);
    return;
  }
  if (onOtherDevice(binding, hash)) {
    console.log('[MpHandler] bot on remote device, skip:', binding.device_id);
    return;
  }

  // The binding names the agent; a frame that names another one is refused, whatever it says.
  const agent = binding.agent_id;
  if (message.agent_id && withoutAgentPrefix(message.agent_id) !== withoutAgentPrefix(agent)) {
    console.warn('[MpHandler] agent_id differs from the bot binding, refused:', message.mp_msg_id, message.agent_id, agent);
    return;
  }
  if (!scope.holds('official-account message')) return;

  const channelKey = message.channel_key;
  if (!subscribedKeys.has(channelKey)) {
    subscribedKeys.add(channelKey);
    localGateway.subscribeToChannel(channelKey, (reply) => handleMpAgentReply(channelKey, reply));
  }
  pendingReplies.set(channelKey, message.mp_msg_id);

  const { sessionKey } = await localGateway.chat({
    agentId: agent,
    message: message.content,
    user: `dm-${channelKey.slice(-8)}`,
    channelId: channelKey,
    channelType: 'mp',
  });
  console.log('[MpHandler] agent chat sent:', sessionKey, message.mp_msg_id);

  cancelTimer(channelKey);
  replyTimers.set(
    channelKey,
    setTimeout(() => {
      replyTimers.delete(channelKey);
      const pending = pendingReplies.get(channelKey);
      if (pending === undefined) return;
      pendingReplies.delete(channelKey);
      sendMpReply(pending, '', 'timeout');
    }, MP_ANSWER_LIMIT_MS),
  );
}

export function handleMpAgentReply(channelKey: string, message: SessionMessage): void {
  const pending = pendingReplies.get(channelKey);
  if (pending === undefined) return;
  const answer = readAgentAnswer(message, answers);
  if (!answer || answer.partial) return;
  const { text } = answer;

  cancelTimer(channelKey);
  pendingReplies.delete(channelKey);
  if (isNoReply(text)) return;
  sendMpReply(pending, text);
}

onUserChange(() => {
  for (const key of [...replyTimers.keys()]) cancelTimer(key);
  pendingReplies.clear();
});
