// What the page sends on its realtime socket: the outgoing queue with its duplicate filter, and the
// echo bookkeeping that keeps this client from showing or answering its own messages twice. The
// socket itself is opened and kept by serverSync, which hands it here. Every message goes out in
// the signed-in scope it was posted in: one whose user left is neither queued nor sent.
import { currentScope, type Scope } from '../session';

export const SENT_ID_WINDOW_MS = 30_000;
export const SENT_ID_CLEANUP_MS = 60_000;
export const CONTENT_DUPLICATE_WINDOW_MS = 10_000;
export const HANDLER_SENT_WINDOW_MS = 30_000;

export type OutgoingMessage = Record<string, unknown> & { type: string };

const OPEN = 1;

let socket: WebSocket | null = null;
const outgoingQueue: { message: OutgoingMessage; scope: Scope }[] = [];

// Ids sent by this client and ids of incoming messages already handled.
export const sentIds = new Map<string, number>();
const recentOutgoing = new Map<string, number>();
const handlerSentIds = new Map<string, number>();

/** The socket messages go out on, null while there is none. */
export function setOutboxSocket(next: WebSocket | null): void {
  socket = next;
}

export function isSocketOpen(): boolean {
  return socket !== null && socket.readyState === OPEN;
}

function dropOlderThan(map: Map<string, number>, ms: number, now: number): void {
  for (const [key, time] of map) if (now - time >= ms) map.delete(key);
}

// True while the id was sent or handled less than 30 s ago.
export function isRecentlySent(id: string, now: number = Date.now()): boolean {
  const time = sentIds.get(id);
  return time !== undefined && now - time < SENT_ID_WINDOW_MS;
}

export function recordSentId(id: string, now: number = Date.now()): void {
  sentIds.set(id, now);
}

/** Sends on the open socket, past the queue and the duplicate filter. */
export function sendNow(message: OutgoingMessage): void {
  socket!.send(JSON.stringify(message));
}

export function flushQueue(): void {
  while (outgoingQueue.length > 0 && isSocketOpen()) {
    const { message, scope } = outgoingQueue.shift()!;
    if (scope.holds(`queued ${message.type}`)) sendNow(message);
  }
}

/** Empties the queue; gives how many messages were in it. */
export function dropQueue(): number {
  return outgoingQueue.splice(0).length;
}

function hasText(value: unknown): boolean {
  return (typeof value === 'string' && value !== '') || typeof value === 'number';
}

// Sends one message now, or queues it until the socket opens. A message with the same channel,
// sender and content as one sent less than 10 s ago is dropped (for a bot's reply: one answering
// the same question, `answers`), and so is one whose `scope` (the sign-in it was made in) has ended.
export function singletonSendWsMessage(message: OutgoingMessage, scope: Scope = currentScope(), answers = ''): void {
  if (!scope.holds(message.type)) return;
  const now = Date.now();
  const { channel_id: channelId, sender_id: senderId, content, message_id: messageId } = message;
  if (hasText(channelId) && hasText(senderId) && typeof content === 'string' && content !== '') {
    const key = `${channelId}:${senderId}:${answers === '' ? '' : `${answers}:`}${content}`;
    const last = recentOutgoing.get(key);
    if (last !== undefined && now - last < CONTENT_DUPLICATE_WINDOW_MS) {
      console.log('[ServerSync] Content duplicate, skipping sync:', key.slice(0, 60));
      return;
    }
    recentOutgoing.set(key, now);
    if (recentOutgoing.size > 100) dropOlderThan(recentOutgoing, SENT_ID_WINDOW_MS, now);
  }
  if (hasText(messageId)) recordSentId(String(messageId), now);

  if (isSocketOpen()) {
    sendNow(message);
    return;
  }
  console.log(`[ServerSync] Singleton WebSocket not OPEN (state=${socket ? socket.readyState : 'none'}), queued`);
  outgoingQueue.push({ message, scope });
}

// Sends a message again that may not have reached the chat service (its socket closed under it):
// past the content filter, since the service keeps one message per id.
export function resendWsMessage(message: OutgoingMessage, scope: Scope = currentScope()): void {
  if (!scope.holds(`resent ${message.type}`)) return;
  if (hasText(message.message_id)) recordSentId(String(message.message_id));
  if (isSocketOpen()) sendNow(message);
  else outgoingQueue.push({ message, scope });
}

// Bot messages posted by the agent handlers.
export function markHandlerSent(messageId: string): void {
  const now = Date.now();
  handlerSentIds.set(messageId, now);
  if (handlerSentIds.size > 200) dropOlderThan(handlerSentIds, HANDLER_SENT_WINDOW_MS, now);
}

export function wasHandlerSent(messageId: string): boolean {
  const time = handlerSentIds.get(messageId);
  if (time === undefined) return false;
  if (Date.now() - time < HANDLER_SENT_WINDOW_MS) return true;
  handlerSentIds.delete(messageId);
  return false;
}

setInterval(() => dropOlderThan(sentIds, SENT_ID_WINDOW_MS, Date.now()), SENT_ID_CLEANUP_MS);
