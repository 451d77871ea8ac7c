// What the agent handlers share: the filter that drops an
// answer repeated within a few seconds, this machine's hash check, the bot's display data and
// the posting of a bot message into the store and to the chat service.

import { apiClient, type BotBinding, type UserBot } from '../api';
import { localGateway, LocalGatewayClient, type SessionMessage } from '../gateway';
import { invoke } from '../native';
import { onSignedInUserChange, useAppStore } from '../store';
import type { Mention } from '../store';
import { markHandlerSent, singletonSendWsMessage } from '../sync/outbox';
import { isRecord } from '../values';
import { signedInScope, type Scope } from '../scope';

export interface SessionMeta {
  channelId: string;
  botId: string;
  agentId: string;
}

// The JSON object a text holds, or null.
export function parseJsonObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

export const REPEATED_ANSWER_MS = 5_000;

// Remembers the last answer text of each agent session; true when the same text came less than
// 5 s ago (the caller then drops it).
export class RepeatedAnswerFilter {
  private last = new Map<string, { content: string; time: number }>();

  isRepeat(sessionKey: string, content: string): boolean {
    const now = Date.now();
    const previous = this.last.get(sessionKey);
    if (previous && previous.content === content && now - previous.time < REPEATED_ANSWER_MS) return true;
    this.last.set(sessionKey, { content, time: now });
    return false;
  }
}

export interface AgentAnswer {
  text: string;
  sessionKey: string;
  // a piece of a streamed answer or one without text: the agent is still working
  partial: boolean;
}

// The text and session of an agent answer; null when the session gave the same text just before
// (logged under `tag` when one is given).
export function readAgentAnswer(message: SessionMessage, filter: RepeatedAnswerFilter, tag?: string): AgentAnswer | null {
  const text = LocalGatewayClient.extractContent(message);
  const sessionKey = typeof message.sessionKey === 'string' ? message.sessionKey : '';
  if (text !== '' && sessionKey !== '' && filter.isRepeat(sessionKey, text)) {
    if (tag) console.log(`[${tag}] Duplicate response from webhook, skipping:`, sessionKey);
    return null;
  }
  return { text, sessionKey, partial: text === '' || message.state === 'delta' };
}

// Drops the entries older than `maxAgeMs` once the map holds more than `limit`.
export function pruneOlderThan(map: Map<string, number>, limit: number, maxAgeMs: number, now: number): void {
  if (map.size <= limit) return;
  for (const [key, time] of map) if (now - time >= maxAgeMs) map.delete(key);
}

export async function machineHash(): Promise<string> {
  try {
    const hash = await invoke<unknown>('get_machine_hash');
    return typeof hash === 'string' ? hash : '';
  } catch {
    return '';
  }
}

// A bound binding's agent runs elsewhere when both hashes are known and differ.
export function onOtherDevice(binding: BotBinding, hash: string): boolean {
  const device = typeof binding.device_id === 'string' ? binding.device_id : '';
  return hash !== '' && device !== '' && hash !== device;
}

// Each handler module forgets its own state of the previous user. Work begun for one user holds
// that user's signed-in scope (core/scope) and checks it before it reaches an agent or posts.
export function onUserChange(forget: () => void): void {
  onSignedInUserChange(() => forget());
}

// The replies of the previous user's sessions reach no handler any more.
onSignedInUserChange(() => localGateway.forgetSessions());

export function signedInUserId(): string | null {
  const user = useAppStore.getState().serverUser;
  return user && user.id ? String(user.id) : null;
}

// The user's bots on all devices; empty when nobody is signed in or the call fails.
export async function userBots(): Promise<UserBot[]> {
  const userId = signedInUserId();
  if (!userId) return [];
  try {
    const bots = await apiClient.getAllBots(userId);
    return Array.isArray(bots) ? bots : [];
  } catch (error) {
    console.warn('[Handlers] getAllBots failed:', error);
    return [];
  }
}

export interface BotIdentity {
  name: string;
  avatar?: string;
}

export function botIdentity(bots: UserBot[], botId: string): BotIdentity {
  const bot = bots.find((entry) => String(entry.bot_id) === botId);
  return { name: bot?.name || 'Bot', avatar: bot?.avatar_url || undefined };
}

export interface PostOptions {
  mentionedIds?: string[];
  mentions?: Mention[];
  // The sign-in the answer was asked in; once it has ended nothing is stored or sent.
  scope?: Scope;
}

// A new message id, marked as one of ours so the chat service's echo is recognised.
export function newBotMessageId(): string {
  const id = apiClient.generateMessageId();
  markHandlerSent(id);
  return id;
}

// Posts a bot's message under the given id (a new one when absent): stored confirmed, and sent
// to the chat service. An answer for a user who left is dropped.
export function postBotMessage(
  channelId: string,
  botId: string,
  identity: BotIdentity,
  content: string,
  options: PostOptions & { id?: string } = {},
): string {
  const id = options.id ?? newBotMessageId();
  const scope = options.scope ?? signedInScope();
  if (!scope.holds('agent answer')) return id;
  const timestamp = Date.now();
  useAppStore.getState().addServerMessage(channelId, {
    id,
    content,
    senderId: botId,
    senderName: identity.name,
    senderAvatar: identity.avatar,
    senderType: 'bot',
    timestamp,
    status: 'confirmed',
  });
  const mentions = options.mentions ?? [];
  singletonSendWsMessage({
    type: 'sync_message',
    message_id: id,
    channel_id: channelId,
    bot_id: botId,
    sender_id: botId,
    sender_type: 'bot',
    sender_name: identity.name,
    ...(identity.avatar ? { sender_avatar: identity.avatar } : {}),
    content,
    timestamp,
    mentioned_ids: options.mentionedIds ?? [],
    ...(mentions.length > 0
      ? { mentions: mentions.map((m) => ({ user_id: m.userId, name: m.name, offset: m.offset, length: m.length })) }
      : {}),
  }, scope);
  return id;
}

export function errorStack(error: unknown): unknown {
  return error instanceof Error ? (error.stack ?? error.message) : error;
}

/** The agent chose not to answer: its text is "NO_REPLY", surrounding white space aside. */
export function isNoReply(text: string): boolean {
  return text.trim() === 'NO_REPLY';
}
