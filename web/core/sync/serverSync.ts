// The page's one realtime socket to the chat service: registration, keep-alive, reconnect, the
// outgoing queue with its duplicate filter, and the echo bookkeeping that keeps this client from
// showing or answering its own messages twice.
import { SERVER_WS_URL } from '../service/config';
import { onSignedInUserChange, useAppStore } from '../store';
import { handleServerFrame } from './incoming';
import { refreshLocalBotIds } from './localBots';

export const PING_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 3_000;
export const SENT_ID_WINDOW_MS = 30_000;
export const SENT_ID_CLEANUP_MS = 60_000;
export const CONTENT_DUPLICATE_WINDOW_MS = 10_000;
export const HANDLER_SENT_WINDOW_MS = 30_000;

export type OutgoingMessage = Record<string, unknown> & { type: string };
export type ConnectionListener = (connected: boolean) => void;

const OPEN = 1;

let socket: WebSocket | null = null;
let connectionId = 0;
let connecting = false;
let connected = false;
const outgoingQueue: OutgoingMessage[] = [];
let pingTimer: ReturnType<typeof setInterval> | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let connectionListener: ConnectionListener | null = null;
// The user the socket was opened (and registered) for.
let socketUserId: string | null = null;

// Ids sent by this client and ids of incoming messages already handled.
export const sentIds = new Map<string, number>();
const recentOutgoing = new Map<string, number>();
const handlerSentIds = new Map<string, number>();

function isOpen(): boolean {
  return socket !== null && socket.readyState === OPEN;
}

export function isServerSocketConnected(): boolean {
  return connected;
}

export function setConnectionListener(listener: ConnectionListener | null): void {
  connectionListener = listener;
}

export function getConnectionListener(): ConnectionListener | null {
  return connectionListener;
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

function stopPing(): void {
  if (pingTimer !== null) clearInterval(pingTimer);
  pingTimer = null;
}

function cancelReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

function sendNow(message: OutgoingMessage): void {
  socket!.send(JSON.stringify(message));
}

function flushQueue(): void {
  while (outgoingQueue.length > 0 && isOpen()) sendNow(outgoingQueue.shift()!);
}

function detach(old: WebSocket): void {
  old.onopen = null;
  old.onclose = null;
  old.onerror = null;
  old.onmessage = null;
  try {
    old.close();
  } catch {
    // already closed
  }
}

function signedInUserId(): string | null {
  const user = useAppStore.getState().serverUser;
  return user?.id ? String(user.id) : null;
}

// Closes the socket for good: no reconnect, and nothing queued for its user is sent later.
export function disconnectServerSocket(): void {
  connectionId += 1;
  if (socket) detach(socket);
  socket = null;
  stopPing();
  cancelReconnect();
  connecting = false;
  socketUserId = null;
  const dropped = outgoingQueue.splice(0).length;
  console.log(`[ServerSync] Socket closed for the signed-out user (${dropped} queued messages dropped)`);
  if (connected) {
    connected = false;
    connectionListener?.(false);
  }
}

// Opens the socket unless one is open or being opened for this user; one of another user is
// closed first.
export function connectServerSocket(userId: string, machineHash: string): void {
  if (socketUserId !== null && socketUserId !== userId) disconnectServerSocket();
  if (connecting) {
    console.log('[ServerSync] Singleton Already connecting, skip');
    return;
  }
  if (isOpen()) {
    console.log('[ServerSync] Singleton Already connected');
    return;
  }
  connecting = true;
  if (socket) {
    detach(socket);
    socket = null;
  }
  stopPing();
  cancelReconnect();

  connectionId += 1;
  const id = connectionId;
  socketUserId = userId;
  let ws: WebSocket;
  try {
    ws = new WebSocket(SERVER_WS_URL);
  } catch (error) {
    console.error('[ServerSync] Singleton Failed to create WebSocket:', error);
    connecting = false;
    return;
  }
  socket = ws;
  const current = (what: string): boolean => {
    if (id === connectionId) return true;
    console.log(`[ServerSync] Ignoring ${what} of an old socket (connection ${id}, current ${connectionId})`);
    return false;
  };

  ws.onopen = () => {
    if (!current('open')) return;
    connected = true;
    connecting = false;
    connectionListener?.(true);
    if (userId && machineHash) {
      sendNow({ type: 'register', user_id: userId, machine_hash: machineHash });
      refreshLocalBotIds(userId).catch((error) => console.error('[ServerSync] Initial refreshLocalBotIds failed:', error));
    }
    flushQueue();
    stopPing();
    pingTimer = setInterval(() => {
      if (isOpen()) sendNow({ type: 'ping' });
    }, PING_INTERVAL_MS);
  };

  ws.onclose = () => {
    if (!current('close')) return;
    connected = false;
    stopPing();
    connecting = false;
    connectionListener?.(false);
    cancelReconnect();
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      connectServerSocket(userId, machineHash);
    }, RECONNECT_DELAY_MS);
  };

  ws.onerror = (event) => {
    if (!current('error')) return;
    console.error('[ServerSync] Singleton Error:', event);
    connecting = false;
  };

  ws.onmessage = (event: MessageEvent) => {
    if (!current('message')) return;
    if (signedInUserId() !== userId) {
      console.warn('[ServerSync] Dropping a frame for a user who is no longer signed in:', userId);
      return;
    }
    void handleServerFrame(event.data);
  };
}

function hasText(value: unknown): boolean {
  return (typeof value === 'string' && value !== '') || typeof value === 'number';
}

// Sends one message now, or queues it until the socket opens. A message with the same channel,
// sender and content as one sent less than 10 s ago is dropped.
export function singletonSendWsMessage(message: OutgoingMessage): void {
  const now = Date.now();
  const { channel_id: channelId, sender_id: senderId, content, message_id: messageId } = message;
  if (hasText(channelId) && hasText(senderId) && typeof content === 'string' && content !== '') {
    const key = `${channelId}:${senderId}:${content}`;
    const last = recentOutgoing.get(key);
    if (last !== undefined && now - last < CONTENT_DUPLICATE_WINDOW_MS) {
      console.log('[ServerSync] Content duplicate, skipping sync:', key.slice(0, 60));
      return;
    }
    recentOutgoing.set(key, now);
    if (recentOutgoing.size > 100) dropOlderThan(recentOutgoing, SENT_ID_WINDOW_MS, now);
  }
  if (hasText(messageId)) recordSentId(String(messageId), now);

  if (isOpen()) {
    sendNow(message);
    return;
  }
  console.log(`[ServerSync] Singleton WebSocket not OPEN (state=${socket ? socket.readyState : 'none'}), queued`);
  outgoingQueue.push(message);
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

// A socket registered for a user who signed out (or was replaced) must not stay open: the
// chat service would go on delivering that user's messages and mentions to this machine.
onSignedInUserChange((userId) => {
  if (socketUserId !== null && socketUserId !== userId) disconnectServerSocket();
});
