// The realtime socket of one sign-in to the chat service: registration, keep-alive and reconnect.
// It is a part of the session: its timers are the session's and it closes, for good, as the
// session ends, so no socket stays registered for a user who left (the chat service would go on
// delivering their messages and mentions to this machine). What goes out on it is queued and
// filtered by the session's outbox.
import { currentSession, SessionPart, type Session, type SessionPartInstance } from '../session';
import { SERVER_WS_URL } from '../service/config';
import { catchUpAfterReconnect } from './catchUp';
import { handleServerFrame } from './incoming';
import { refreshLocalBotIds } from './localBots';
import { outboxPart, type Outbox } from './outbox';

export const PING_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 3_000;
export type ConnectionListener = (connected: boolean) => void;

// The root's view of the open state (the title bar's indicator).
let connectionListener: ConnectionListener | null = null;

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

class RealtimeSocket implements SessionPartInstance {
  private socket: WebSocket | null = null;
  private connecting = false;
  connected = false;
  private stopPing: (() => void) | null = null;
  private cancelReconnect: (() => void) | null = null;
  // When the socket first opened: a later opening catches up from there.
  private firstOpenedAt: number | null = null;
  // How often the socket opened.
  private openings = 0;
  private readonly outbox: Outbox;

  constructor(private readonly session: Session) {
    this.outbox = outboxPart.of(session)!;
  }

  private hold(next: WebSocket | null): void {
    this.socket = next;
    this.outbox.setSocket(next);
  }

  private setConnected(connected: boolean): void {
    this.connected = connected;
    connectionListener?.(connected);
  }

  private stopTimers(): void {
    this.stopPing?.();
    this.stopPing = null;
    this.cancelReconnect?.();
    this.cancelReconnect = null;
  }

  // Opens the socket unless one is open or being opened.
  connect(machineHash: string): void {
    if (!this.session.live) return;
    if (this.connecting) {
      console.log('[ServerSync] Singleton Already connecting, skip');
      return;
    }
    if (this.outbox.isSocketOpen()) {
      console.log('[ServerSync] Singleton Already connected');
      return;
    }
    this.connecting = true;
    if (this.socket) {
      detach(this.socket);
      this.hold(null);
    }
    this.stopTimers();

    const userId = this.session.userId;
    let ws: WebSocket;
    try {
      ws = new WebSocket(SERVER_WS_URL);
    } catch (error) {
      console.error('[ServerSync] Singleton Failed to create WebSocket:', error);
      this.connecting = false;
      return;
    }
    this.hold(ws);
    // Only the socket held now speaks; an older one's late events are dropped.
    const current = (what: string): boolean => {
      if (this.socket === ws) return true;
      console.log(`[ServerSync] Ignoring ${what} of an old socket`);
      return false;
    };

    ws.onopen = () => {
      if (!current('open')) return;
      this.connecting = false;
      this.setConnected(true);
      if (userId && machineHash) {
        this.outbox.sendNow({ type: 'register', user_id: userId, machine_hash: machineHash });
        refreshLocalBotIds(userId).catch((error) => console.error('[ServerSync] Initial refreshLocalBotIds failed:', error));
      }
      this.outbox.flushQueue();
      // What came while the socket was down is read from the history.
      this.openings += 1;
      if (this.firstOpenedAt === null) this.firstOpenedAt = Date.now();
      else void catchUpAfterReconnect(this.firstOpenedAt, this.session, this.openings);
      this.stopPing?.();
      this.stopPing = this.session.setInterval('socket ping', () => {
        if (this.outbox.isSocketOpen()) this.outbox.sendNow({ type: 'ping' });
      }, PING_INTERVAL_MS);
    };

    ws.onclose = () => {
      if (!current('close')) return;
      this.stopTimers();
      this.connecting = false;
      this.setConnected(false);
      this.cancelReconnect = this.session.setTimeout('socket reconnect', () => {
        this.cancelReconnect = null;
        this.connect(machineHash);
      }, RECONNECT_DELAY_MS);
    };

    ws.onerror = (event) => {
      if (!current('error')) return;
      console.error('[ServerSync] Singleton Error:', event);
      this.connecting = false;
    };

    ws.onmessage = (event: MessageEvent) => {
      if (!current('message')) return;
      void handleServerFrame(event.data);
    };
  }

  // The session ends: the socket closes for good, and nothing queued for its user is sent later.
  leaving(): void {
    if (this.socket) detach(this.socket);
    this.hold(null);
    this.stopTimers();
    this.connecting = false;
    const dropped = this.outbox.dropQueue();
    console.log(`[ServerSync] Socket closed for the signed-out user (${dropped} queued messages dropped)`);
    if (this.connected) this.setConnected(false);
  }

  dispose(): void {
    if (this.socket) detach(this.socket);
    this.hold(null);
  }
}

const realtimeSocket = new SessionPart('realtime socket', (session) => new RealtimeSocket(session));

// Opens the signed-in user's socket unless it is open or being opened; nothing while nobody is
// signed in.
export function connectServerSocket(machineHash: string, session: Session | null = currentSession()): void {
  realtimeSocket.of(session)?.connect(machineHash);
}

export function isServerSocketConnected(): boolean {
  return realtimeSocket.of(currentSession())?.connected ?? false;
}

export function setConnectionListener(listener: ConnectionListener | null): void {
  connectionListener = listener;
}

export function getConnectionListener(): ConnectionListener | null {
  return connectionListener;
}
