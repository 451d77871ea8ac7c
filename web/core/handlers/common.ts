// What the agent handlers share: the filter that drops an answer repeated within a few seconds,
// the device check of a binding, the bot's display data and small text rules.

import type { BotBinding, UserBot } from '../api';
import { invoke } from '../native';
import { isRecord } from '../values';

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
const REPEAT_SOURCE_LIMIT = 200;

// Remembers the last answer text of each source (an agent session, or one run of it); true when
// the same text came less than 5 s ago (the caller then drops it).
export class RepeatedAnswerFilter {
  private last = new Map<string, { content: string; time: number }>();

  isRepeat(source: string, content: string): boolean {
    const now = Date.now();
    const previous = this.last.get(source);
    if (previous && previous.content === content && now - previous.time < REPEATED_ANSWER_MS) return true;
    this.last.set(source, { content, time: now });
    if (this.last.size > REPEAT_SOURCE_LIMIT) {
      for (const [key, entry] of this.last) if (now - entry.time >= REPEATED_ANSWER_MS) this.last.delete(key);
    }
    return false;
  }
}

// Drops the entries older than `maxAgeMs` once the map holds more than `limit`.
export function pruneOlderThan(map: Map<string, number>, limit: number, maxAgeMs: number, now: number): void {
  if (map.size <= limit) return;
  for (const [key, time] of map) if (now - time >= maxAgeMs) map.delete(key);
}

// This machine's hash as the native side gives it; empty when it cannot.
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

export interface BotIdentity {
  name: string;
  avatar?: string;
}

export function botIdentity(bots: UserBot[], botId: string): BotIdentity {
  const bot = bots.find((entry) => String(entry.bot_id) === botId);
  return { name: bot?.name || 'Bot', avatar: bot?.avatar_url || undefined };
}

/** The agent chose not to answer: its text is "NO_REPLY", surrounding white space aside. */
export function isNoReply(text: string): boolean {
  return text.trim() === 'NO_REPLY';
}

// Message ids already handed to an agent, the newest `limit` of them: a message is asked once,
// however often its frame comes (an echo, a repeated frame, a catch-up after a reconnect).
export class HandledIds {
  private ids = new Set<string>();

  constructor(private readonly limit: number) {}

  has(id: string): boolean {
    return this.ids.has(id);
  }

  add(id: string): void {
    this.ids.delete(id);
    this.ids.add(id);
    if (this.ids.size > this.limit) this.ids.delete(this.ids.values().next().value as string);
  }
}
