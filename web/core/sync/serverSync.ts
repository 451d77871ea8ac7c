// The page's one realtime socket to the chat service: registration, keep-alive and reconnect.
// What goes out on it is queued and filtered by the outbox.
import { currentScope } from '../session';
import { SERVER_WS_URL } from '../service/config';
import { onSignedInUserChange, useAppStore } from '../store';
import { catchUpAfterReconnect } from './catchUp';
import { handleServerFrame } from './incoming';
import { refreshLocalBotIds } from './localBots';
import { dropQueue, flushQueue, isSocketOpen, sendNow, setOutboxSocket } from './outbox';

export const PING_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 3_000;
export type ConnectionListener = (connected: boolean) => void;

let socket: WebSocket | null = null;
let connectionId = 0;
let connecting = false;
let connected = false;
let pingTimer: ReturnType<typeof setInterval> | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let connectionListener: ConnectionListener | null = null;
// The user the socket was opened (and registered) for.
let socketUserId: string | null = null;
// When the socket first opened for that user: a later opening catches up from there.
let firstOpenedAt: number | null = null;
// How often the socket opened for that user.
let openings = 0;


function holdSocket(next: WebSocket | null): void {
  socket = next;
  setOutboxSocket(next);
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

function stopPing(): void {
  if (pingTimer !== null) clearInterval(pingTimer);
  pingTimer = null;
}

function cancelReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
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
  holdSocket(null);
  stopPing();
  cancelReconnect();
  connecting = false;
  socketUserId = null;
  firstOpenedAt = null;
  openings = 0;
  const dropped = dropQueue();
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
  if (isSocketOpen()) {
    console.log('[ServerSync] Singleton Already connected');
    return;
  }
  connecting = true;
  if (socket) {
    detach(socket);
    holdSocket(null);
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
  holdSocket(ws);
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
    // What came while the socket was down is read from the history.
    openings += 1;
    if (firstOpenedAt === null) firstOpenedAt = Date.now();
    else void catchUpAfterReconnect(firstOpenedAt, currentScope(), openings);
    stopPing();
    pingTimer = setInterval(() => {
      if (isSocketOpen()) sendNow({ type: 'ping' });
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

// A socket registered for a user who signed out (or was replaced) must not stay open: the
// chat service would go on delivering that user's messages and mentions to this machine.
onSignedInUserChange((userId) => {
  if (socketUserId !== null && socketUserId !== userId) disconnectServerSocket();
});
