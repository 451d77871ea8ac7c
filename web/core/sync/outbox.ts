// What one sign-in sends on its realtime socket: the outgoing queue with its duplicate filter, and
// the echo bookkeeping that keeps this client from showing or answering its own messages twice.
// It is a part of the session, made on first use and dropped with it, so nothing queued or
// remembered for one user reaches the next. The socket itself is the realtime socket part's
// (serverSync.ts), which hands it here. The functions below hand to the signed-in session's.
import { currentScope, currentSession, SessionPart, type Scope, type Session } from '../session';

export const SENT_ID_WINDOW_MS = 30_000;
export const SENT_ID_CLEANUP_MS = 60_000;
export const CONTENT_DUPLICATE_WINDOW_MS = 10_000;
export const HANDLER_SENT_WINDOW_MS = 30_000;

export type OutgoingMessage = Record<string, unknown> & { type: string };

const OPEN = 1;

function dropOlderThan(map: Map<string, number>, ms: number, now: number): void {
  for (const [key, time] of map) if (now - time >= ms) map.delete(key);
}

function hasText(value: unknown): boolean {
  return (typeof value === 'string' && value !== '') || typeof value === 'number';
}

export class Outbox {
  private socket: WebSocket | null = null;
  private readonly queue: { message: OutgoingMessage; scope: Scope }[] = [];
  // Ids sent by this client and ids of incoming messages already handled.
  readonly sentIds = new Map<string, number>();
  private readonly recentOutgoing = new Map<string, number>();
  private readonly handlerSentIds = new Map<string, number>();

  constructor(session: Session) {
    session.setInterval('sent id cleanup', () => dropOlderThan(this.sentIds, SENT_ID_WINDOW_MS, Date.now()), SENT_ID_CLEANUP_MS);
  }

  /** The socket messages go out on, null while there is none. */
  setSocket(next: WebSocket | null): void {
    this.socket = next;
  }

  isSocketOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  /** Sends on the open socket, past the queue and the duplicate filter. */
  sendNow(message: OutgoingMessage): void {
    this.socket!.send(JSON.stringify(message));
  }

  flushQueue(): void {
    while (this.queue.length > 0 && this.isSocketOpen()) {
      const { message, scope } = this.queue.shift()!;
      if (scope.holds(`queued ${message.type}`)) this.sendNow(message);
    }
  }

  /** Empties the queue; gives how many messages were in it. */
  dropQueue(): number {
    return this.queue.splice(0).length;
  }

  // True while the id was sent or handled less than 30 s ago.
  isRecentlySent(id: string, now: number = Date.now()): boolean {
    const time = this.sentIds.get(id);
    return time !== undefined && now - time < SENT_ID_WINDOW_MS;
  }

  recordSentId(id: string, now: number = Date.now()): void {
    this.sentIds.set(id, now);
  }

  send(message: OutgoingMessage, scope: Scope, answers: string): void {
    if (!scope.holds(message.type)) return;
    const now = Date.now();
    const { channel_id: channelId, sender_id: senderId, content, message_id: messageId } = message;
    if (hasText(channelId) && hasText(senderId) && typeof content === 'string' && content !== '') {
      const key = `${channelId}:${senderId}:${answers === '' ? '' : `${answers}:`}${content}`;
      const last = this.recentOutgoing.get(key);
      if (last !== undefined && now - last < CONTENT_DUPLICATE_WINDOW_MS) {
        console.log('[ServerSync] Content duplicate, skipping sync:', key.slice(0, 60));
        return;
      }
      this.recentOutgoing.set(key, now);
      if (this.recentOutgoing.size > 100) dropOlderThan(this.recentOutgoing, SENT_ID_WINDOW_MS, now);
    }
    if (hasText(messageId)) this.recordSentId(String(messageId), now);

    if (this.isSocketOpen()) {
      this.sendNow(message);
      return;
    }
    console.log(`[ServerSync] Singleton WebSocket not OPEN (state=${this.socket ? this.socket.readyState : 'none'}), queued`);
    this.queue.push({ message, scope });
  }

  resend(message: OutgoingMessage, scope: Scope): void {
    if (!scope.holds(`resent ${message.type}`)) return;
    if (hasText(message.message_id)) this.recordSentId(String(message.message_id));
    if (this.isSocketOpen()) this.sendNow(message);
    else this.queue.push({ message, scope });
  }

  markHandlerSent(messageId: string): void {
    const now = Date.now();
    this.handlerSentIds.set(messageId, now);
    if (this.handlerSentIds.size > 200) dropOlderThan(this.handlerSentIds, HANDLER_SENT_WINDOW_MS, now);
  }

  wasHandlerSent(messageId: string): boolean {
    const time = this.handlerSentIds.get(messageId);
    if (time === undefined) return false;
    if (Date.now() - time < HANDLER_SENT_WINDOW_MS) return true;
    this.handlerSentIds.delete(messageId);
    return false;
  }

  dispose(): void {
    this.socket = null;
    this.queue.length = 0;
  }
}

export const outboxPart = new SessionPart('outbox', (session) => new Outbox(session));

// The signed-in session's outbox; null while nobody is signed in, when nothing goes out.
export function currentOutbox(): Outbox | null {
  return outboxPart.of(currentSession());
}

// Sends one message now, or queues it until the socket opens. A message with the same channel,
// sender and content as one sent less than 10 s ago is dropped (for a bot's reply: one answering
// the same question, `answers`), and so is one whose `scope` (the sign-in it was made in) has ended.
export function singletonSendWsMessage(message: OutgoingMessage, scope: Scope = currentScope(), answers = ''): void {
  const outbox = currentOutbox();
  if (outbox) outbox.send(message, scope, answers);
  else console.debug(`[ServerSync] ${message.type} not sent: nobody is signed in`);
}

// Sends a message again that may not have reached the chat service (its socket closed under it):
// past the content filter, since the service keeps one message per id.
export function resendWsMessage(message: OutgoingMessage, scope: Scope = currentScope()): void {
  currentOutbox()?.resend(message, scope);
}

export function isRecentlySent(id: string, now: number = Date.now()): boolean {
  return currentOutbox()?.isRecentlySent(id, now) ?? false;
}

export function recordSentId(id: string, now: number = Date.now()): void {
  currentOutbox()?.recordSentId(id, now);
}

// Bot messages posted by the agent handlers.
export function markHandlerSent(messageId: string): void {
  currentOutbox()?.markHandlerSent(messageId);
}

export function wasHandlerSent(messageId: string): boolean {
  return currentOutbox()?.wasHandlerSent(messageId) ?? false;
}
