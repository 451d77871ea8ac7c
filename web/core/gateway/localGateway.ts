// The page's one link to the local gateway. The native side owns the WebSocket; this object
// drives it through connect_gateway / disconnect_gateway / gateway_rpc, follows the four
// gateway events and keeps a state for the UI. Reconnects and waiting requests are kept by the
// modules beside it; which conversation a session's messages go to is its listeners' business.
import { invokeForPage, listen } from '../native';
import { GATEWAY_WS_URL, getGatewayToken } from '../service/config';
import { failureText } from '../failure';
import { isRecord } from '../values';
import { addTo, callEach } from './handlerSets';
import { PendingRequests } from './pendingRequests';
import { MAX_RECONNECT_ATTEMPTS, MAX_RECONNECT_DELAY, Reconnects } from './reconnect';
import { sessionMessageText, turnSessionKey } from './sessions';
import { GUEST_GATEWAY_LIMIT_MS, RESTRICTED_PERMISSION_MODE } from './types';
import type {
  ChatParams,
  ChatStarted,
  EventHandler,
  GatewayConfig,
  GatewayFrame,
  GatewayQuestionRequest,
  GatewayState,
  RpcAck,
  SessionMessage,
  SessionMessageHandler,
  StateListener,
} from './types';

type Unlisten = () => Promise<void>;

const CONNECT_TIMEOUT_MS = 120_000;

// A chat whose asker left before it was sent: nothing reached the gateway.
export class ChatCancelled extends Error {
  constructor(sessionKey: string) {
    super(`chat into ${sessionKey} cancelled: whoever asked is gone`);
    this.name = 'ChatCancelled';
  }
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export class LocalGatewayClient {
  static readonly MAX_RECONNECT_DELAY = MAX_RECONNECT_DELAY;
  static readonly MAX_RECONNECT_ATTEMPTS = MAX_RECONNECT_ATTEMPTS;
  static readonly extractContent = sessionMessageText;

  private config: GatewayConfig;
  private state: GatewayState = 'disconnected';
  private eventHandlers = new Map<string, Set<EventHandler>>();
  // The sessions whose messages this connection subscribed.
  private subscribed = new Set<string>();
  private sessionHandlers = new Set<SessionMessageHandler>();
  private stateCallbacks = new Set<StateListener>();
  private unlisteners: Unlisten[] = [];
  private grantedScopes: string[] = [];
  private registering: Promise<void> | null = null;
  private pending = new PendingRequests();
  private reconnects = new Reconnects(() => {
    if (this.state === 'disconnected' || this.state === 'error') {
      this.connect().catch((error) => console.error('[Gateway] Reconnect failed:', error));
    }
  });

  // The token is looked up at the first connect, not here: the credential store may have to ask
  // the user to unlock the keyring, which must not happen before anything needs the token.
  constructor() {
    this.config = { url: GATEWAY_WS_URL, token: '' };
  }

  getState(): GatewayState {
    return this.state;
  }

  isReady(): boolean {
    return this.state === 'authenticated';
  }

  getScopes(): string[] {
    return this.grantedScopes;
  }

  // True once the reconnects have run out, until a connect succeeds.
  hasGivenUp(): boolean {
    return this.reconnects.hasGivenUp();
  }

  onGiveUp(listener: () => void): () => void {
    return this.reconnects.onGiveUp(listener);
  }

  onStateChange(listener: StateListener): () => void {
    this.stateCallbacks.add(listener);
    return () => {
      this.stateCallbacks.delete(listener);
    };
  }

  private setState(state: GatewayState): void {
    this.state = state;
    callEach(this.stateCallbacks, state, 'State');
  }

  async connect(overrides?: Partial<GatewayConfig>): Promise<void> {
    if (this.state === 'authenticated') {
      console.log('[Gateway] Already connected');
      return;
    }
    if (this.state === 'connecting') {
      console.log('[Gateway] Already connecting, skip');
      return;
    }
    if (overrides?.url !== undefined) this.config.url = overrides.url;
    if (overrides?.token !== undefined) this.config.token = overrides.token;
    this.setState('connecting');

    try {
      await this.listenForEvents();

      const args: { url: string; token?: string } = { url: this.config.url };
      // A token handed in is used as it is: the credential store may be waiting on a keyring prompt.
      const fresh = overrides?.token?.trim() ? overrides.token : await getGatewayToken();
      if (fresh) {
        args.token = fresh;
        this.config.token = fresh;
      } else if (this.config.token.trim()) {
        args.token = this.config.token;
      }

      const answer = await withTimeout(invokeForPage<string>('connect_gateway', args), CONNECT_TIMEOUT_MS, 'connect_gateway timeout');
      console.log('[Gateway] connect_gateway:', answer);
      this.reconnects.succeeded();
      // A connection that was already up sends no "gateway:connected".
      if (answer === 'already connected') this.setState('authenticated');
    } catch (error) {
      console.error('[Gateway] Connect failed:', error);
      this.setState('error');
      this.reconnects.schedule();
      throw error;
    }
  }

  // Registers the four native listeners once, without connecting, so the state follows
  // connections the native side makes or loses; connect does the same before it starts.
  listenForEvents(): Promise<void> {
    if (this.unlisteners.length > 0) return Promise.resolve();
    if (!this.registering) {
      this.registering = this.setupListeners().finally(() => {
        this.registering = null;
      });
    }
    return this.registering;
  }

  async disconnect(): Promise<void> {
    this.reconnects.cancel();
    this.clearSessionState();
    try {
      await invokeForPage('disconnect_gateway');
    } catch {
      // The native side drops its queue either way.
    }
    const unlisteners = this.unlisteners.splice(0);
    for (const unlisten of unlisteners) {
      try {
        await unlisten();
      } catch {
        // Already gone.
      }
    }
    this.setState('disconnected');
  }

  // Sends a request and answers the payload of the gateway's answer; fails with the gateway's
  // error, a native refusal, a lost connection or after 30 s without an answer.
  async request<T = unknown>(method: string, params: unknown = {}): Promise<T> {
    if (this.state !== 'authenticated') throw new Error('Gateway not connected');
    let ack: RpcAck;
    try {
      ack = await invokeForPage<RpcAck>('gateway_rpc', { method, params });
    } catch (error) {
      throw new Error(`RPC ${method}: ${failureText(error, String(error))}`);
    }
    return (await this.pending.answerTo(method, String(ack?.id ?? ''))) as T;
  }

  on(eventName: string, handler: EventHandler): () => void {
    return addTo(this.eventHandlers, eventName, handler);
  }

  // Every assistant message of the sessions this connection subscribed.
  onSessionMessage(handler: SessionMessageHandler): () => void {
    this.sessionHandlers.add(handler);
    return () => {
      this.sessionHandlers.delete(handler);
    };
  }

  onQuestionRequested(handler: (request: GatewayQuestionRequest) => void): () => void {
    return this.on('question.requested', handler as EventHandler);
  }

  // Sends a question into the agent session of `user` (a restricted one into the bot's guest
  // agent): subscribes the session's messages once per connection, makes a restricted session
  // read-only (before every send, so a reset session never runs a stranger's turn with the
  // owner's rights) and gives its run the guest time limit, and sends nothing once `signal` is
  // aborted.
  async chat({ agentId, message, user, idempotencyKey, restricted, signal }: ChatParams): Promise<ChatStarted> {
    const sessionKey = turnSessionKey(agentId, user, restricted === true);

    if (!this.subscribed.has(sessionKey)) {
      try {
        await this.request('sessions.messages.subscribe', { key: sessionKey });
        this.subscribed.add(sessionKey);
        console.log('[Gateway] Subscribed:', sessionKey);
      } catch (error) {
        console.warn('[Gateway] Subscribe (non-fatal):', error);
      }
    }
    if (restricted) await this.restrict(sessionKey);
    if (signal?.aborted) throw new ChatCancelled(sessionKey);

    const limit = restricted ? { timeoutMs: GUEST_GATEWAY_LIMIT_MS } : {};
    const answer = await this.request<unknown>('chat.send', { sessionKey, message, idempotencyKey, ...limit });
    const runId = isRecord(answer) && typeof answer.runId === 'string' && answer.runId !== '' ? answer.runId : idempotencyKey;
    const status = isRecord(answer) && typeof answer.status === 'string' ? answer.status : 'started';
    return { sessionKey, runId, status };
  }

  private async restrict(sessionKey: string): Promise<void> {
    const answer = await this.request<unknown>('sessions.patch', { key: sessionKey, permissionMode: RESTRICTED_PERMISSION_MODE });
    const entry = isRecord(answer) ? answer.entry : undefined;
    if (!isRecord(entry) || entry.permissionMode !== RESTRICTED_PERMISSION_MODE) {
      throw new Error(`the gateway did not make session ${sessionKey} ${RESTRICTED_PERMISSION_MODE}`);
    }
  }

  // Stops the run in the gateway.
  async abort(sessionKey: string, runId: string): Promise<void> {
    await this.request('chat.abort', { sessionKey, runId });
  }

  async resolveQuestion(id: string, answers: Record<string, string[]>, resolvedBy = 'plain-text'): Promise<unknown> {
    const resolutionId = crypto.randomUUID().replace(/-/g, '');
    return this.request('question.resolve', { id, answers: { answers }, resolvedBy, resolutionId });
  }

  async resetSession(key: string): Promise<void> {
    try {
      await this.request('sessions.reset', { key });
      this.subscribed.delete(key);
      console.log('[Gateway] Session reset:', key);
      return;
    } catch (error) {
      console.warn('[Gateway] sessions.reset failed, fallback to sessions.delete:', error);
    }
    await this.request('sessions.delete', { key, deleteTranscript: true, emitLifecycleHooks: false });
    this.subscribed.delete(key);
  }

  // Registers the four native listeners in order; on a failure the ones already in place are
  // removed again, so the next connect registers all four.
  private async setupListeners(): Promise<void> {
    const registered: Unlisten[] = [];
    try {
      registered.push(
        await listen<{ scopes?: unknown } | null>('gateway:connected', (event) => {
          const scopes = isRecord(event.payload) ? event.payload.scopes : undefined;
          this.grantedScopes = Array.isArray(scopes) ? scopes.filter((s): s is string => typeof s === 'string') : [];
          this.setState('authenticated');
        }),
      );
      registered.push(
        await listen<null>('gateway:disconnected', () => {
          this.clearSessionState();
          this.setState('disconnected');
          this.reconnects.schedule();
        }),
      );
      registered.push(
        await listen<string>('gateway:error', (event) => {
          console.error('[Gateway] Error:', event.payload);
          this.clearSessionState();
          this.setState('error');
          this.reconnects.schedule();
        }),
      );
      registered.push(await listen<GatewayFrame>('gateway:event', (event) => this.handleGatewayEvent(event.payload)));
    } catch (error) {
      for (const unlisten of registered) await unlisten().catch(() => {});
      throw error;
    }
    this.unlisteners = registered;
  }

  private handleGatewayEvent(frame: unknown): void {
    if (isRecord(frame) && frame.type === 'res' && typeof frame.id === 'string') {
      this.pending.take({ ...frame, id: frame.id });
      return;
    }
    if (!isRecord(frame) || frame.type !== 'event') return;
    const name = typeof frame.event === 'string' ? frame.event : 'unknown';
    const payload = frame.payload;
    callEach(this.eventHandlers.get(name), payload, name);
    if (name === 'session.message' && isRecord(payload)) this.sessionMessage(payload as SessionMessage);
  }

  private sessionMessage(message: SessionMessage): void {
    const role = isRecord(message.message) ? message.message.role : undefined;
    console.log('[Gateway] session.message:', {
      sessionKey: message.sessionKey,
      role,
      contentLength: sessionMessageText(message).length,
      state: message.state,
    });
    if (role === 'assistant') callEach(this.sessionHandlers, message, 'Session message');
  }

  // A connection that ended holds no subscriptions.
  private clearSessionState(): void {
    console.log(`[Gateway] Clearing session state (${this.subscribed.size} subscribed sessions)`);
    this.subscribed.clear();
    this.pending.failAll('the gateway connection ended');
  }
}

export const localGateway = new LocalGatewayClient();
