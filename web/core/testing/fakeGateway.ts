// Tests: the local gateway bridge as the agent handlers use it. Chats are recorded and answer the
// session key the real bridge builds; `answer` delivers an assistant message of the session's run
// to the session message handlers, and then the run's end, as the real gateway does. `busy` makes it refuse a chat.send into a session whose run has not ended, as a
// gateway without its own queue would.
import { LocalGatewayClient } from '../gateway/localGateway';
import { GatewayNoAnswer, GatewayRefusal } from '../gateway/pendingRequests';
import { turnSessionKey } from '../gateway/sessions';
import type { ChatParams, ChatStarted, GatewayQuestionRequest, GatewayState, SessionMessage } from '../gateway/types';

export interface ChatCall {
  agentId: string;
  message: string;
  user: string;
  channelId: string;
  sessionKey: string;
  idempotencyKey: string;
  restricted: boolean;
}

export class FakeGateway {
  ready = true;
  chats: ChatCall[] = [];
  resets: string[] = [];
  aborts: { sessionKey: string; runId: string }[] = [];
  resolved: { id: string; answers: Record<string, string[]>; resolvedBy?: string }[] = [];
  refuse = new Set<'chat' | 'reset' | 'resolve'>();
  // Refuse chat.send into a session that still runs a turn.
  busy = false;
  // The next chat.send answers are these refusals, in order.
  refusals: GatewayRefusal[] = [];
  // The next this many chat.sends are taken in, but their answers come too late: the caller
  // hears that no answer came in time.
  lateAnswers = 0;
  // chat.send waits for release() (the gateway's answer is on its way).
  holdChats = false;
  private held: (() => void)[] = [];
  // The status chat.send answers for a key sent before (a run the gateway still knows).
  statusOfKnownKey: string | null = null;
  // Keys taken in before restart(): their input died with the old process, and the new one
  // refuses them (asking for a new turn) and tells their run failed, after the refusal's answer
  // unless `failureBeforeRefusal`.
  private lostKeys = new Set<string>();
  failureBeforeRefusal = false;
  // The sessions this gateway took a chat into (and still knows).
  private known = new Set<string>();
  private running = new Map<string, string>();
  private sessionHandlers = new Set<(message: SessionMessage) => void>();
  private eventHandlers = new Map<string, Set<(payload: unknown) => void>>();
  private stateListeners = new Set<(state: GatewayState) => void>();
  private questionHandlers = new Set<(request: GatewayQuestionRequest) => void>();

  isReady = (): boolean => this.ready;

  onSessionMessage = (handler: (message: SessionMessage) => void): (() => void) => {
    this.sessionHandlers.add(handler);
    return () => this.sessionHandlers.delete(handler);
  };

  on = (event: string, handler: (payload: unknown) => void): (() => void) => {
    let set = this.eventHandlers.get(event);
    if (!set) this.eventHandlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  };

  chat = async ({ agentId, message, user, channelId, idempotencyKey, restricted, signal }: ChatParams): Promise<ChatStarted> => {
    if (this.holdChats) await new Promise<void>((resolve) => this.held.push(resolve));
    if (!this.ready) throw new Error('Gateway not connected');
    if (this.refuse.has('chat')) throw new Error('RPC chat.send: refused');
    const refusal = this.refusals.shift();
    if (refusal) throw refusal;
    const sessionKey = turnSessionKey(agentId, user, restricted === true);
    if (signal?.aborted) throw new Error('chat cancelled');
    if (this.lostKeys.has(idempotencyKey)) {
      const failure = { runId: idempotencyKey, sessionKey, state: 'error', errorMessage: 'Pending input ownership ended' };
      const tell = () => this.emit('chat', failure);
      if (this.failureBeforeRefusal) tell();
      else setTimeout(tell, 0);
      throw new GatewayRefusal('chat.send', { code: 'UNAVAILABLE', message: 'Error: Pending input ownership ended; submit a new turn to continue' });
    }
    const known = this.chats.find((c) => c.idempotencyKey === idempotencyKey);
    // The gateway's key check: a key names one request, whatever session it goes to.
    if (known && (known.message !== message || known.sessionKey !== sessionKey)) {
      throw new GatewayRefusal('chat.send', { code: 'INVALID_REQUEST', message: 'This message ID was already used for different input' });
    }
    if (known && this.statusOfKnownKey) {
      // The run of that key is still the gateway's: its answers come again.
      this.known.add(sessionKey);
      if (this.statusOfKnownKey === 'in_flight') this.running.set(sessionKey, idempotencyKey);
      return { sessionKey, runId: idempotencyKey, status: this.statusOfKnownKey };
    }
    if (this.busy && this.running.has(sessionKey)) {
      throw new GatewayRefusal('chat.send', { code: 'UNAVAILABLE', message: 'session changed before chat.send; retry the request', retryable: true });
    }
    this.known.add(sessionKey);
    this.running.set(sessionKey, idempotencyKey);
    this.chats.push({ agentId, message, user, channelId, sessionKey, idempotencyKey, restricted: restricted === true });
    if (this.lateAnswers > 0) {
      this.lateAnswers -= 1;
      throw new GatewayNoAnswer('chat.send');
    }
    return { sessionKey, runId: idempotencyKey, status: 'started' };
  };

  abort = async (sessionKey: string, runId: string): Promise<void> => {
    this.aborts.push({ sessionKey, runId });
    this.running.delete(sessionKey);
  };

  resetSession = async (key: string): Promise<void> => {
    if (!this.ready || this.refuse.has('reset')) throw new Error('Gateway not connected');
    this.resets.push(key);
    this.known.delete(key);
    this.running.delete(key);
  };

  resolveQuestion = async (id: string, answers: Record<string, string[]>, resolvedBy?: string) => {
    if (!this.ready || this.refuse.has('resolve')) throw new Error('RPC question.resolve: refused');
    this.resolved.push({ id, answers, resolvedBy });
    return { sent: true, id: 'req-1' };
  };

  onStateChange = (listener: (state: GatewayState) => void): (() => void) => {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  };

  onQuestionRequested = (handler: (request: GatewayQuestionRequest) => void): (() => void) => {
    this.questionHandlers.add(handler);
    return () => this.questionHandlers.delete(handler);
  };

  // Test side.
  reset(): void {
    this.ready = true;
    this.busy = false;
    this.holdChats = false;
    this.held = [];
    this.refusals = [];
    this.lateAnswers = 0;
    this.statusOfKnownKey = null;
    this.lostKeys.clear();
    this.failureBeforeRefusal = false;
    this.chats = [];
    this.resets = [];
    this.aborts = [];
    this.resolved = [];
    this.refuse.clear();
    this.known.clear();
    this.running.clear();
    this.sessionHandlers.clear();
    this.eventHandlers.clear();
    this.stateListeners.clear();
    this.questionHandlers.clear();
  }

  // The gateway process ends and a new one starts: the connection goes, and what the old one
  // had taken in is lost.
  restart(): void {
    for (const chat of this.chats) this.lostKeys.add(chat.idempotencyKey);
    this.setState('disconnected');
  }

  private emit(event: string, payload: unknown): void {
    for (const handler of [...(this.eventHandlers.get(event) ?? [])]) handler(payload);
  }

  // Answers the chats held by holdChats.
  release(): void {
    this.holdChats = false;
    for (const resume of this.held.splice(0)) resume();
  }

  setState(state: GatewayState): void {
    this.ready = state === 'authenticated';
    if (state !== 'authenticated') {
      // A gateway that went away forgets its sessions' subscriptions and ends their runs.
      this.known.clear();
      this.running.clear();
    }
    for (const listener of [...this.stateListeners]) listener(state);
  }

  // A session message of the session's current run (`run` names another one); a final message
  // ends the run unless `end` is false.
  answer(sessionKey: string, content: unknown, state?: string, { run, end = true }: { run?: string; end?: boolean } = {}): void {
    if (!this.known.has(sessionKey)) return;
    const runId = run ?? this.running.get(sessionKey);
    const message: SessionMessage = {
      sessionKey,
      message: { role: 'assistant', content, ...(runId ? { __openclaw: { runId } } : {}) },
      ...(state ? { state } : {}),
    };
    this.deliver(message);
    if (state !== 'delta' && end && runId) this.endRun(sessionKey, 'final', { role: 'assistant', content }, runId);
  }

  // A session message as the gateway sends it to the page, whether or not it still knows the session.
  deliver(message: SessionMessage): void {
    for (const handler of [...this.sessionHandlers]) handler(message);
  }

  // The run's end as the gateway's "chat" event tells it; `message` null: the run gave no output.
  endRun(sessionKey: string, state: 'final' | 'error' | 'aborted' = 'final', message: unknown = null, run?: string): void {
    const runId = run ?? this.running.get(sessionKey);
    if (!runId) return;
    if (this.running.get(sessionKey) === runId) this.running.delete(sessionKey);
    for (const handler of [...(this.eventHandlers.get('chat') ?? [])]) handler({ runId, sessionKey, state, message });
  }

  isRunning(sessionKey: string): boolean {
    return this.running.has(sessionKey);
  }

  askQuestion(request: GatewayQuestionRequest): void {
    for (const handler of [...this.questionHandlers]) handler(request);
  }

  lastChat(): ChatCall | undefined {
    return this.chats[this.chats.length - 1];
  }
}

export { LocalGatewayClient };
