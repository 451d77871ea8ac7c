// Messages written to a WeChat official account bound to one of the user's bots: each goes to
// the bot's gateway agent when that runs on this machine, and the agent's final answer goes back
// to the chat service as "mp_reply". Nothing of it shows in the chat workspace. Official-account
// messages come from strangers: their turns run in read-only sessions of their own.

import type { BotBinding } from '../api';
import { isNoReply, onOtherDevice } from './common';
import { errorText } from './errors';
import { GUEST_SESSION_SUFFIX } from './groupHandler';
import type { Question, QuestionPolicy } from './question';
import { RelayKind, type AgentRelay, type RelayKindInstance } from './relay';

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

export function sendMpReply(relay: AgentRelay, mpMsgId: string, content: string, error?: string): void {
  relay.send({ type: 'mp_reply', mp_msg_id: mpMsgId, content, ...(error !== undefined ? { error } : {}) });
}

function withoutAgentPrefix(agentId: string): string {
  return agentId.replace(/^openclaw[/-]/, '');
}

// The official-account messages of one relay: each question's policy keeps its own reply.
export class OfficialAccounts implements RelayKindInstance<MpMessage> {
  constructor(private readonly relay: AgentRelay) {}

  // Never rejects; a message whose agent cannot be asked is answered "agent error".
  async hand(message: MpMessage): Promise<void> {
    const relay = this.relay;
    if (!message.mp_msg_id || !message.content) return;
    if (relay.handled.has(message.mp_msg_id)) {
      console.log('[MpHandler] message already handed to the agent, skipping:', message.mp_msg_id);
      return;
    }
    try {
      await relay.serial(message.channel_key, () => sendToAgent(relay, message));
    } catch (error) {
      console.error('[MpHandler] handleMpMessage failed:', errorText(error));
      sendMpReply(relay, message.mp_msg_id, '', 'agent error');
    }
  }

  dispose(): void {}
}

export const officialAccounts = new RelayKind<MpMessage, OfficialAccounts>('official-account message', (relay) => new OfficialAccounts(relay));

async function sendToAgent(relay: AgentRelay, message: MpMessage): Promise<void> {
  const hash = await relay.machineHash();
  let binding: BotBinding;
  try {
    binding = await relay.api.getBotAgentBinding(message.bot_id);
  } catch (error) {
    console.warn('[MpHandler] binding lookup failed, skip:', message.bot_id, errorText(error));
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
  // A stranger's message, always; but only to a bot of the signed-in user's here.
  const speaker = await relay.speaker(message.bot_id, agent, message.from_openid);
  if (!speaker || !relay.holds('official-account message')) return;

  const channelKey = message.channel_key;
  relay.subscribe(channelKey);
  const question: Question = {
    id: `${message.mp_msg_id}:${message.bot_id}`,
    messageId: message.mp_msg_id,
    agentId: agent,
    sessionUser: `dm-${channelKey.slice(-8)}${GUEST_SESSION_SUFFIX}`,
    channelId: channelKey,
    botId: message.bot_id,
    message: message.content,
    restricted: true,
    policy: mpPolicy(relay, message.mp_msg_id),
  };
  relay.handled.add(message.mp_msg_id);
  relay.lanes.enqueue(question);
}

// One reply per message: its first final answer, "timeout" after 120 s, or "agent error".
function mpPolicy(relay: AgentRelay, mpMsgId: string): QuestionPolicy {
  let replied = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const reply = (content: string, error?: string) => {
    cancel();
    if (replied) return;
    replied = true;
    if (content !== '' || error !== undefined) sendMpReply(relay, mpMsgId, content, error);
  };
  return {
    asked(_question, sessionKey) {
      console.log('[MpHandler] agent chat sent:', sessionKey, mpMsgId);
      cancel();
      timer = setTimeout(() => {
        timer = null;
        if (relay.live) reply('', 'timeout');
      }, MP_ANSWER_LIMIT_MS);
    },
    progress() {},
    async answer(_question, _sessionKey, text) {
      reply(isNoReply(text) ? '' : text);
    },
    ended() {
      cancel();
    },
    failed(_question, reason) {
      console.error('[MpHandler] handleMpMessage failed:', reason);
      reply('', 'agent error');
    },
  };
}
