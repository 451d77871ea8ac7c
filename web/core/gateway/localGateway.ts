// The page's one link to the local gateway. The native side owns the WebSocket; this object
// drives it through connect_gateway / disconnect_gateway / gateway_rpc, follows the four
// gateway events, keeps a state for the UI, reconnects, and routes assistant messages of each
// agent session to the channel that last chatted into it.

import { invoke, listen } from '../native';
import { GATEWAY_WS_URL, getGatewayToken } from '../service/config';
import { failureText } from '../failure';
import { isRecord } from '../values';

export type GatewayState = 'disconnected' | 'connecting' | 'authenticated' | 'error';

export interface GatewayConfig {
  url: string;
  token: string;
}

// A frame as the native side passes it on: event frames and answer frames alike.
export interface GatewayFrame {
  type?: unknown;
  event?: unknown;
  payload?: unknown;
  [field: string]: unknown;
}

export interface SessionMessage {
  sessionKey?: string;
  // "delta" for a partial message; anything else counts as final.
  state?: string;
  message?: {
    role?: string;
    content?: unknown;
    [field: string]: unknown;
  };
  [field: string]: unknown;
}

export interface GatewayQuestionRequest {
  id: string;
  sessionKey?: string;
  agentId?: string;
  questions: { questionId: string; question: string; options?: { label: string }[] }[];
}

// What gateway_rpc answers: the request frame was queued, not answered.
export interface RpcAck {
  sent: boolean;
  id: string;
}

// The gateway's answer frame to a request: {type "res", id, ok, payload | error}.
interface AnswerFrame {
  id: string;
  ok?: unknown;
  payload?: unknown;
  error?: unknown;
}

interface WaitingRequest {
  method: string;
  resolve: (payload: unknown) => void;
  reject: (error: Error) => void;
}

export interface ChatParams {
  agentId: string;
  message: string;
  user: string;
  channelId: string;
  [field: string]: unknown;
}

export type StateListener = (state: GatewayState) => void;
export type EventHandler = (payload: unknown) => void;
export type SessionMessageHandler = (message: SessionMessage) => void;

type Unlisten = () => Promise<void>;

const CONNECT_TIMEOUT_MS = 120_000;
// How long a request waits for the gateway's answer frame.
export const REQUEST_ANSWER_TIMEOUT_MS = 30_000;
// Answers that came before gateway_rpc's acknowledgement, kept until it does.
const EARLY_ANSWER_LIMIT = 100;
const AGENT_PREFIXES = ['openclaw/', 'openclaw-'];

// "agent:<agent>:<user>", the agent id without its "openclaw/" or "openclaw-" prefix, in lower
// case: the gateway keeps the session under that key and names it so in its frames.
export function sessionKeyFor(agentId: string, user: string): string {
  const prefix = AGENT_PREFIXES.find((p) => agentId.startsWith(p));
  const agent = prefix ? agentId.slice(prefix.length) : agentId;
  return `agent:${agent}:${user}`.toLowerCase();
}

// The text of an answer frame's error: {code, message} or a bare text.
function answerError(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (isRecord(error)) {
    if (typeof error.message === 'string' && error.message !== '') return error.message;
    if (typeof error.code === 'string' && error.code !== '') return error.code;
  }
  return 'request refused';
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

// One faulty handler must not keep the others from their messages.
function callEach<T>(handlers: Iterable<(value: T) => void> | undefined, value: T, what: string): void {
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(value);
    } catch (error) {
      console.error(`[Gateway] ${what} handler failed:`, error);
    }
  }
}

function addTo<K, V>(map: Map<K, Set<V>>, key: K, value: V): () => void {
  let set = map.get(key);
  if (!set) {
    set = new Set();
    map.set(key, set);
  }
  set.add(value);
  return () => {
    const current = map.get(key);
    if (!current) return;
    current.delete(value);
    if (current.size === 0) map.delete(key);
  };
}

export class LocalGatewayClient {
  static readonly MAX_RECONNECT_DELAY = 10_000;
  static readonly MAX_RECONNECT_ATTEMPTS = 20;

  private config: GatewayConfig;
  private state: GatewayState = 'disconnected';
  private eventHandlers = new Map<string, Set<EventHandler>>();
  private messageHandlers = new Map<string, Set<SessionMessageHandler>>();
  private sessionToChannel = new Map<string, string>();
  private subscribedSessions = new Set<string>();
  private stateCallbacks = new Set<StateListener>();
  private unlisteners: Unlisten[] = [];
  private grantedScopes: string[] = [];
  private reconnectAttempt = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private registering: Promise<void> | null = null;
  private waiting = new Map<string, WaitingRequest>();
  private earlyAnswers = new Map<string, AnswerFrame>();
  private giveUpListeners = new Set<() => void>();
  private gaveUp = false;

  constructor() {
    this.config = { url: GATEWAY_WS_URL, token: '' };
    getGatewayToken().then(
      (token) => {
        if (!this.config.token && token) this.config.token = token;
      },
      () => {},
    );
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
    return this.gaveUp;
  }

  onGiveUp(listener: () => void): () => void {
    this.giveUpListeners.add(listener);
    return () => {
      this.giveUpListeners.delete(listener);
    };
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

      const answer = await withTimeout(invoke<string>('connect_gateway', args), CONNECT_TIMEOUT_MS, 'connect_gateway timeout');
      console.log('[Gateway] connect_gateway:', answer);
      this.reconnectAttempt = 0;
      this.gaveUp = false;
      this.cancelReconnect();
      // A connection that was already up sends no "gateway:connected".
      if (answer === 'already connected') this.setState('authenticated');
    } catch (error) {
      console.error('[Gateway] Connect failed:', error);
      this.setState('error');
      this.scheduleReconnect();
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
    this.cancelReconnect();
    this.clearSessionState();
    try {
      await invoke('disconnect_gateway');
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
      ack = await invoke<RpcAck>('gateway_rpc', { method, params });
    } catch (error) {
      throw new Error(`RPC ${method}: ${failureText(error, String(error))}`);
    }
    return (await this.answerTo(method, String(ack?.id ?? ''))) as T;
  }

  private answerTo(method: string, id: string): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const early = this.earlyAnswers.get(id);
      if (early) {
        this.earlyAnswers.delete(id);
        this.settle({ method, resolve, reject }, early);
        return;
      }
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`RPC ${method}: no answer from the gateway within ${REQUEST_ANSWER_TIMEOUT_MS / 1000}s`));
      }, REQUEST_ANSWER_TIMEOUT_MS);
      const done = <A extends unknown[]>(settle: (...args: A) => void) => (...args: A) => {
        clearTimeout(timer);
        settle(...args);
      };
      this.waiting.set(id, { method, resolve: done(resolve), reject: done(reject) });
    });
  }

  private settle(request: WaitingRequest, frame: AnswerFrame): void {
    if (frame.ok === false || (frame.ok === undefined && frame.error !== undefined)) {
      request.reject(new Error(`RPC ${request.method}: ${answerError(frame.error)}`));
    } else {
      request.resolve(frame.payload === undefined ? null : frame.payload);
    }
  }

  private handleAnswer(frame: AnswerFrame): void {
    const request = this.waiting.get(frame.id);
    if (request) {
      this.waiting.delete(frame.id);
      this.settle(request, frame);
      return;
    }
    // gateway_rpc's acknowledgement may still be on its way.
    this.earlyAnswers.set(frame.id, frame);
    if (this.earlyAnswers.size > EARLY_ANSWER_LIMIT) {
      this.earlyAnswers.delete(this.earlyAnswers.keys().next().value as string);
    }
  }

  // A request whose connection ended will get no answer.
  private failWaiting(reason: string): void {
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    this.earlyAnswers.clear();
    for (const request of waiting) request.reject(new Error(`RPC ${request.method}: ${reason}`));
  }

  on(eventName: string, handler: EventHandler): () => void {
    return addTo(this.eventHandlers, eventName, handler);
  }

  subscribeToChannel(channelId: string, handler: SessionMessageHandler): () => void {
    return addTo(this.messageHandlers, channelId, handler);
  }

  onQuestionRequested(handler: (request: GatewayQuestionRequest) => void): () => void {
    return this.on('question.requested', handler as EventHandler);
  }

  async chat({ agentId, message, user, channelId }: ChatParams): Promise<{ sessionKey: string }> {
    const sessionKey = sessionKeyFor(agentId, user);
    this.sessionToChannel.set(sessionKey, channelId);

    if (!this.subscribedSessions.has(sessionKey)) {
      try {
        await this.request('sessions.messages.subscribe', { key: sessionKey });
        this.subscribedSessions.add(sessionKey);
        console.log('[Gateway] Subscribed:', sessionKey);
      } catch (error) {
        console.warn('[Gateway] Subscribe (non-fatal):', error);
      }
    }

    await this.request('chat.send', { sessionKey, message, idempotencyKey: `${channelId}-${Date.now()}` });
    return { sessionKey };
  }

  async resolveQuestion(id: string, answers: Record<string, string[]>, resolvedBy = 'plain-text'): Promise<unknown> {
    const resolutionId = crypto.randomUUID().replace(/-/g, '');
    return this.request('question.resolve', { id, answers: { answers }, resolvedBy, resolutionId });
  }

  async resetSession(key: string): Promise<void> {
    try {
      await this.request('sessions.reset', { key });
      this.forgetSession(key);
      console.log('[Gateway] Session reset:', key);
      return;
    } catch (error) {
      console.warn('[Gateway] sessions.reset failed, fallback to sessions.delete:', error);
    }
    await this.request('sessions.delete', { key, deleteTranscript: true, emitLifecycleHooks: false });
    this.forgetSession(key);
  }

  static extractContent(payload: unknown): string {
    const message = isRecord(payload) ? payload.message : undefined;
    const content = isRecord(message) ? message.content : undefined;
    if (typeof content === 'string') return content;
    if (Array.isArray(content)) {
      const joined = content
        .map((part) => (isRecord(part) && part.type === 'text' && typeof part.text === 'string' ? part.text : ''))
        .join('');
      if (joined === '' && content.length === 1 && isRecord(content[0]) && typeof content[0].text === 'string') {
        return content[0].text;
      }
      return joined;
    }
    if (isRecord(content) && typeof content.text === 'string') return content.text;
    return '';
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
          this.scheduleReconnect();
        }),
      );
      registered.push(
        await listen<string>('gateway:error', (event) => {
          console.error('[Gateway] Error:', event.payload);
          this.clearSessionState();
          this.setState('error');
          this.scheduleReconnect();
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
      this.handleAnswer({ ...frame, id: frame.id });
      return;
    }
    if (!isRecord(frame) || frame.type !== 'event') return;
    const name = typeof frame.event === 'string' ? frame.event : 'unknown';
    const payload = frame.payload;
    callEach(this.eventHandlers.get(name), payload, name);

    if (name !== 'session.message' || !isRecord(payload)) return;
    const message = payload as SessionMessage;
    const role = isRecord(message.message) ? message.message.role : undefined;
    console.log('[Gateway] session.message:', {
      sessionKey: message.sessionKey,
      role,
      contentLength: LocalGatewayClient.extractContent(message).length,
      state: message.state,
    });
    if (role !== 'assistant') return;
    const channelId = typeof message.sessionKey === 'string' ? this.sessionToChannel.get(message.sessionKey) : undefined;
    if (channelId === undefined) return;
    callEach(this.messageHandlers.get(channelId), message, 'Session message');
  }

  private clearSessionState(): void {
    console.log(`[Gateway] Clearing session state (${this.subscribedSessions.size} subscribed sessions)`);
    this.subscribedSessions.clear();
    this.sessionToChannel.clear();
    this.failWaiting('the gateway connection ended');
  }

  // Replies of sessions started so far reach no handler any more (the user who started them
  // signed out); the connection stays.
  forgetSessions(): void {
    console.log(`[Gateway] Forgetting ${this.sessionToChannel.size} session routes`);
    this.sessionToChannel.clear();
  }

  private forgetSession(key: string): void {
    this.subscribedSessions.delete(key);
    this.sessionToChannel.delete(key);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
  }

  // One pending reconnect at a time: a failed connect reports both an event and a rejection,
  // and counts as one attempt.
  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return;
    if (this.reconnectAttempt >= LocalGatewayClient.MAX_RECONNECT_ATTEMPTS) {
      console.warn('[Gateway] Max reconnect attempts reached, giving up');
      if (!this.gaveUp) {
        this.gaveUp = true;
        callEach(this.giveUpListeners, undefined, 'Give-up');
      }
      return;
    }
    this.reconnectAttempt += 1;
    const seconds = LocalGatewayClient.MAX_RECONNECT_DELAY / 1000;
    console.log(`[Gateway] Reconnecting in ${seconds}s (attempt ${this.reconnectAttempt}/${LocalGatewayClient.MAX_RECONNECT_ATTEMPTS})`);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.state === 'disconnected' || this.state === 'error') {
        this.connect().catch((error) => console.error('[Gateway] Reconnect failed:', error));
      }
    }, LocalGatewayClient.MAX_RECONNECT_DELAY);
  }
}

export const localGateway = new LocalGatewayClient();
