// The questions owed to the agents of this machine, one lane per agent session: a lane asks one
// question at a time, in arrival order, and the next only once the run of the one before has
// ended, so the gateway never folds two questions into one turn. A refusal is asked again within
// a time limit, a question that arrives while the gateway is away waits for it (bounded), and one
// that was running when the gateway went away is asked again once it is back. Every answer is
// matched to the run of its question; an answer of any other run is dropped.
import {
  ChatCancelled, LocalGatewayClient, GatewayNoAnswer, GatewayRefusal, GUEST_MAX_MODEL_ROUNDS, GUEST_RUN_LIMIT_MS, turnSessionKey,
} from '../gateway';
import type { ChatParams, ChatStarted, GatewayState, SessionMessage } from '../gateway';
import { HandledIds } from './common';
import { errorText } from './errors';

// A refused question is asked again for this long after its first refusal.
export const REFUSAL_RETRY_LIMIT_MS = 60_000;
const REFUSAL_BACKOFF_MS = [500, 1_000, 2_000, 4_000, 8_000];
// A question waits this long for a gateway that is away, each on its own clock from when it
// began to wait, wherever it stands in its lane.
export const GATEWAY_HOLD_LIMIT_MS = 5 * 60_000;
// At most this many questions are owed at once; one more is turned away.
export const MAX_OWED_QUESTIONS = 500;
// A run that shows no sign of life for this long has ended for us; the next question goes.
export const RUN_SILENCE_LIMIT_MS = 300_000;
// After an answer, the run's end is waited for this long before the next question goes.
export const RUN_END_GRACE_MS = 60_000;
// A run that ends without an answer (and without any output) is asked again this often at most.
export const MAX_ATTEMPTS = 3;
// How many withdrawn message ids the lanes remember, so that a late intake of one asks nothing.
const WITHDRAWN_ID_LIMIT = 1_000;

// A chat.send status for a run that is (still) going; any other names a run that has ended.
const RUNNING = new Set(['started', 'in_flight', 'accepted']);

// 'withdrawn': its message was deleted; nothing more of the question is posted.
export type QuestionEnd = 'answered' | 'silent' | 'aborted' | 'timeout' | 'withdrawn';

// What a kind of question (a mention, a DM, an official-account message) does at each step.
export interface QuestionPolicy {
  // The gateway took the question into the session.
  asked(question: Question, sessionKey: string): void;
  // The run shows it is working (a partial answer, or one without text).
  progress(question: Question, sessionKey: string): void;
  // A final answer text of the question's run (the first, and any later one of the same run).
  answer(question: Question, sessionKey: string, text: string, message: SessionMessage): Promise<void>;
  // No more answers come for the question: after an answer, a silent end, the stop button, or its time.
  ended(question: Question, how: QuestionEnd): void;
  // The question could not be asked (or its run failed): the asker is told.
  failed(question: Question, reason: string): void;
}

export interface Question {
  // Unique per question: the message id and the bot it asks.
  readonly id: string;
  // The message asked about: its deletion withdraws the question.
  readonly messageId: string;
  readonly agentId: string;
  // The session's user part, "channel-<id>", "dm-<id>" (with ":guest" for a restricted turn).
  readonly sessionUser: string;
  // Where the bridge routes the session's messages.
  readonly channelId: string;
  readonly botId: string;
  readonly message: string;
  // Somebody other than the bot's owner asked: the turn runs in the bot's guest agent, within the
  // guest budget.
  readonly restricted: boolean;
  readonly policy: QuestionPolicy;
}

interface Tracked {
  question: Question;
  attempt: number;
  // Every run the question was sent under (one per attempt), the current one last.
  runs: string[];
  answeredBy: string | null;
  // Its message was deleted after it was handed to the agent: the run is waited for, but
  // nothing of it reaches the policy any more.
  withdrawn: boolean;
  refusedSince: number | null;
  refusals: number;
  // Its key may have reached a gateway that went away since: a refusal of that key from the
  // gateway that is back means its run is gone (a restarted gateway asks for a new turn).
  keyMayBeLost: boolean;
  // The end of its run the gateway told while its chat.send was unanswered: a refused send's
  // run failure is no end of the question; an accepted one's is taken once chat.send answers.
  endedWhileSending: RunEndPayload | null;
  // Runs while the question waits for the gateway: its end gives the question up.
  holdTimer: ReturnType<typeof setTimeout> | null;
  timer: ReturnType<typeof setTimeout> | null;
  // The guest budget: when the question's first run started, its model rounds, the time limit.
  startedAt: number | null;
  rounds: number;
  budgetTimer: ReturnType<typeof setTimeout> | null;
}

interface Lane {
  sessionKey: string;
  waiting: Tracked[];
  current: Tracked | null;
  // The current question is being sent (or waits for its retry).
  sending: boolean;
}

export type LaneGateway = Pick<LocalGatewayClient, 'isReady' | 'chat' | 'abort'>;

type RunEndPayload = { runId?: unknown; sessionKey?: unknown; state?: unknown; message?: unknown };

// The run a session message belongs to, when the gateway names it.
export function runOf(message: SessionMessage): string | undefined {
  const meta = message.message?.__openclaw;
  const runId = meta && typeof meta === 'object' ? (meta as { runId?: unknown }).runId : undefined;
  return typeof runId === 'string' && runId !== '' ? runId : undefined;
}

export function sessionKeyOf(question: Pick<Question, 'agentId' | 'sessionUser' | 'restricted'>): string {
  return turnSessionKey(question.agentId, question.sessionUser, question.restricted);
}

export class QuestionLanes {
  private lanes = new Map<string, Lane>();
  private withdrawnIds = new HandledIds(WITHDRAWN_ID_LIMIT);
  private disposed = false;

  constructor(
    private readonly gateway: LaneGateway,
    // Aborted when the sign-in ends: nothing more is sent.
    private readonly signal: AbortSignal,
    // Whether the agent's guest agent is the program's own: a restricted turn runs nowhere else.
    private readonly hasGuestAgent: (agentId: string) => boolean,
  ) {}

  owedCount(): number {
    let count = 0;
    for (const lane of this.lanes.values()) count += lane.waiting.length + (lane.current ? 1 : 0);
    return count;
  }

  // The question the session is busy with, if any.
  current(sessionKey: string): Question | undefined {
    return this.lanes.get(sessionKey)?.current?.question;
  }

  // Queues the question behind the others of its session; false when too many are owed (the
  // question is then turned away: its policy hears `failed`).
  enqueue(question: Question): boolean {
    if (this.disposed) return false;
    if (this.withdrawnIds.has(question.messageId)) {
      console.log('[Relay] message deleted before its question was queued, not asked:', question.id);
      question.policy.ended(question, 'withdrawn');
      return false;
    }
    if (this.owedCount() >= MAX_OWED_QUESTIONS) {
      question.policy.failed(question, `too many questions owed (${MAX_OWED_QUESTIONS})`);
      return false;
    }
    if (question.restricted && !this.hasGuestAgent(question.agentId)) {
      question.policy.failed(question, `agent ${question.agentId} has no guest agent of the program's`);
      return false;
    }
    const sessionKey = sessionKeyOf(question);
    let lane = this.lanes.get(sessionKey);
    if (!lane) {
      lane = { sessionKey, waiting: [], current: null, sending: false };
      this.lanes.set(sessionKey, lane);
    }
    lane.waiting.push({
      question, attempt: 1, runs: [], answeredBy: null, withdrawn: false, refusedSince: null, refusals: 0, keyMayBeLost: false,
      endedWhileSending: null, holdTimer: null, timer: null, startedAt: null, rounds: 0, budgetTimer: null,
    });
    this.next(lane);
    if (!this.gateway.isReady()) this.holdLane(lane);
    return true;
  }

  // A session message of the gateway (assistant role): an answer, or a sign that the run works.
  receive(message: SessionMessage, text: string): void {
    const sessionKey = typeof message.sessionKey === 'string' ? message.sessionKey : '';
    const lane = this.lanes.get(sessionKey);
    const tracked = lane?.current;
    const runId = runOf(message);
    if (!lane || !tracked) {
      console.debug('[Relay] answer for a session with no question running, dropped:', sessionKey, runId);
      return;
    }
    if (runId !== undefined && (!tracked.runs.includes(runId) || (tracked.answeredBy !== null && tracked.answeredBy !== runId))) {
      console.debug('[Relay] answer of another run dropped:', sessionKey, runId);
      return;
    }
    const { question } = tracked;
    // Every assistant message of a run is one model round.
    if (question.restricted && ++tracked.rounds > GUEST_MAX_MODEL_ROUNDS) {
      this.overBudget(lane, tracked, `${GUEST_MAX_MODEL_ROUNDS} model rounds`);
      return;
    }
    const partial = text === '' || message.state === 'delta';
    if (partial) {
      this.armSilence(lane, RUN_SILENCE_LIMIT_MS);
      if (!tracked.withdrawn) question.policy.progress(question, sessionKey);
      return;
    }
    tracked.answeredBy ??= runId ?? '';
    if (tracked.withdrawn) {
      console.log('[Relay] answer to a deleted message, not posted:', sessionKey, question.id);
    } else {
      question.policy.answer(question, sessionKey, text, message).catch((error) => {
        console.error('[Relay] posting an answer failed:', errorText(error));
      });
    }
    // A gateway that names no runs tells no run's end either: the answer ends the turn.
    if (runId === undefined) this.finish(lane, 'answered');
    else this.armSilence(lane, RUN_END_GRACE_MS);
  }

  // The gateway's "chat" event of a run: its end (final, error, aborted) frees the session.
  runEvent(payload: RunEndPayload): void {
    const { runId, sessionKey, state } = payload;
    if (typeof runId !== 'string' || typeof sessionKey !== 'string') return;
    if (state !== 'final' && state !== 'error' && state !== 'aborted') return;
    const lane = this.lanes.get(sessionKey);
    const tracked = lane?.current;
    if (!lane || !tracked || tracked.runs.at(-1) !== runId) return;
    const { question } = tracked;
    if (tracked.answeredBy !== null) return this.finish(lane, 'answered');
    if (lane.sending) {
      tracked.endedWhileSending = payload;
      return;
    }
    if (state === 'final' && payload.message !== null && typeof payload.message === 'object') {
      // The run's session message did not come first (it may come later, or not at all): the
      // final message the run ended with is its answer.
      const message: SessionMessage = { sessionKey, message: { ...(payload.message as Record<string, unknown>), __openclaw: { runId } } };
      const text = LocalGatewayClient.extractContent(message);
      if (text !== '') {
        this.receive(message, text);
        return this.finish(lane, 'answered');
      }
    }
    if (state === 'aborted') return this.finish(lane, 'aborted');
    if (state === 'error') return this.fail(lane, tracked, `the agent run ${runId} failed`);
    // A run with output of its own that posted nothing chose not to answer (NO_REPLY).
    if (payload.message !== null && payload.message !== undefined) return this.finish(lane, 'silent');
    // No output at all (the question went into another run): asked again, a few times.
    if (tracked.attempt >= MAX_ATTEMPTS) return this.fail(lane, tracked, `no run answered after ${MAX_ATTEMPTS} attempts`);
    console.warn('[Relay] run ended without an answer, asking again:', sessionKey, runId, question.id);
    tracked.attempt += 1;
    this.requeue(lane, tracked);
  }

  gatewayState(state: GatewayState): void {
    if (state === 'authenticated') {
      // The wait for the gateway is over: what queues behind a turn waits for its turn again.
      for (const lane of [...this.lanes.values()]) {
        for (const tracked of lane.waiting) this.clearHold(tracked);
        this.next(lane);
      }
      return;
    }
    if (state !== 'disconnected' && state !== 'error') return;
    // The runs of the gone connection answer nobody: what was running is sent again once the
    // gateway is back, under the same key, which the gateway answers with the run's state when
    // it still knows it (a run of that key still going is waited for, not started twice).
    for (const lane of [...this.lanes.values()]) {
      const tracked = lane.current;
      if (tracked) tracked.keyMayBeLost = true;
      if (!tracked || lane.sending) continue;
      if (tracked.answeredBy !== null) {
        this.finish(lane, 'answered');
        continue;
      }
      this.requeue(lane, tracked, false);
    }
    for (const lane of this.lanes.values()) this.holdLane(lane);
  }

  // The message was deleted: its questions still queued or held are never asked; one already
  // handed to the agent runs to its end, but its answer is posted nowhere. The policy hears
  // 'withdrawn' once and nothing more.
  withdraw(messageId: string): void {
    if (this.disposed) return;
    this.withdrawnIds.add(messageId);
    for (const lane of [...this.lanes.values()]) {
      for (const tracked of lane.waiting.filter((t) => t.question.messageId === messageId)) {
        lane.waiting.splice(lane.waiting.indexOf(tracked), 1);
        this.clearTimers(tracked);
        console.log('[Relay] message deleted, its question withdrawn:', tracked.question.id);
        tracked.question.policy.ended(tracked.question, 'withdrawn');
      }
      const current = lane.current;
      if (current && !current.withdrawn && current.question.messageId === messageId) {
        current.withdrawn = true;
        console.log('[Relay] message deleted while its question runs, its answer is dropped:', current.question.id);
        current.question.policy.ended(current.question, 'withdrawn');
      }
      if (!lane.current && lane.waiting.length === 0) this.lanes.delete(lane.sessionKey);
    }
  }

  // Forgets the session's questions (a manual reset): nothing of it is asked any more.
  drop(sessionKey: string): void {
    const lane = this.lanes.get(sessionKey);
    if (!lane) return;
    for (const tracked of [...lane.waiting, ...(lane.current ? [lane.current] : [])]) this.clearTimers(tracked);
    this.lanes.delete(sessionKey);
  }

  dispose(): void {
    this.disposed = true;
    for (const lane of this.lanes.values()) {
      for (const tracked of [...lane.waiting, ...(lane.current ? [lane.current] : [])]) this.clearTimers(tracked);
    }
    this.lanes.clear();
  }

  // The question goes back to the head of its lane, to be asked again; a withdrawn one is not.
  private requeue(lane: Lane, tracked: Tracked, go = true): void {
    this.clearTimer(tracked);
    lane.current = null;
    lane.sending = false;
    if (!tracked.withdrawn) lane.waiting.unshift(tracked);
    if (go || tracked.withdrawn) this.next(lane);
  }

  private next(lane: Lane): void {
    if (this.disposed || lane.current) return;
    const tracked = lane.waiting[0];
    if (!tracked) {
      this.lanes.delete(lane.sessionKey);
      return;
    }
    if (!this.gateway.isReady()) {
      this.holdLane(lane);
      return;
    }
    lane.waiting.shift();
    this.clearHold(tracked);
    lane.current = tracked;
    lane.sending = true;
    void this.send(lane, tracked);
  }

  private idempotencyKey(tracked: Tracked): string {
    return tracked.attempt === 1 ? tracked.question.id : `${tracked.question.id}#${tracked.attempt}`;
  }

  private async send(lane: Lane, tracked: Tracked): Promise<void> {
    const { question } = tracked;
    const key = this.idempotencyKey(tracked);
    // The gateway names the run after the key: its answers may come before chat.send's.
    if (!tracked.runs.includes(key)) tracked.runs.push(key);
    const params: ChatParams = {
      agentId: question.agentId,
      message: question.message,
      user: question.sessionUser,
      channelId: question.channelId,
      idempotencyKey: key,
      restricted: question.restricted,
      signal: this.signal,
    };
    // Asked again before every send (a retry, a send after the gateway came back): a stranger's
    // message since may have found the guest entry changed.
    if (question.restricted && !this.hasGuestAgent(question.agentId)) {
      this.fail(lane, tracked, `agent ${question.agentId} has no guest agent of the program's`);
      return;
    }
    let started: ChatStarted;
    try {
      started = await this.gateway.chat(params);
    } catch (error) {
      if (this.disposed || lane.current !== tracked) return;
      this.refused(lane, tracked, error);
      return;
    }
    if (this.disposed || lane.current !== tracked) return;
    lane.sending = false;
    tracked.refusedSince = null;
    tracked.keyMayBeLost = false;
    const endedEarly = tracked.endedWhileSending;
    tracked.endedWhileSending = null;
    if (!tracked.runs.includes(started.runId)) tracked.runs.push(started.runId);
    if (tracked.answeredBy !== null) {
      // Its answer came before chat.send's own (or before the answer to a send again).
      if (RUNNING.has(started.status)) this.armSilence(lane, RUN_END_GRACE_MS);
      else this.finish(lane, 'answered');
      return;
    }
    if (!RUNNING.has(started.status)) {
      // The key's run ended while the gateway was away, without an answer to us: a new run.
      console.log('[Relay] run of the question ended meanwhile, asking again:', started.sessionKey, started.runId, started.status);
      tracked.attempt += 1;
      this.requeue(lane, tracked);
      return;
    }
    this.armSilence(lane, RUN_SILENCE_LIMIT_MS);
    if (!tracked.withdrawn) question.policy.asked(question, started.sessionKey);
    // Armed after `asked`: a limit of the question's own that ends at the same time goes first.
    if (question.restricted) this.armBudget(lane, tracked);
    if (endedEarly) this.runEvent(endedEarly);
  }

  private refused(lane: Lane, tracked: Tracked, error: unknown): void {
    const { question } = tracked;
    // A refused send started no run: what the gateway tells of its run is the refusal's echo.
    tracked.endedWhileSending = null;
    if (error instanceof ChatCancelled || this.signal.aborted) {
      this.dispose();
      return;
    }
    if (tracked.withdrawn) {
      this.requeue(lane, tracked);
      return;
    }
    if (!this.gateway.isReady()) {
      // The gateway went away under the request: the question waits for it.
      console.log('[Relay] gateway away, question held:', question.id);
      this.requeue(lane, tracked, false);
      this.holdLane(lane);
      return;
    }
    const now = Date.now();
    tracked.refusedSince ??= now;
    if (now - tracked.refusedSince >= REFUSAL_RETRY_LIMIT_MS) {
      this.fail(lane, tracked, errorText(error));
      return;
    }
    const refusal = error instanceof GatewayRefusal ? error : null;
    // A refusal that a repeat of the same request cannot cure is asked under a new key, and so is
    // a key the gateway that is back refuses after it went away: it has no run of that key to
    // join. A send that got no answer in time goes again under its key: if the gateway took it
    // in, it answers with the state of that run instead of starting another.
    const lostKey = refusal !== null && tracked.keyMayBeLost;
    if (refusal !== null) tracked.keyMayBeLost = false;
    if (lostKey || (!refusal?.retryable && !(error instanceof GatewayNoAnswer))) tracked.attempt += 1;
    const wait = refusal?.retryAfterMs ?? REFUSAL_BACKOFF_MS[Math.min(tracked.refusals, REFUSAL_BACKOFF_MS.length - 1)];
    tracked.refusals += 1;
    console.warn(`[Relay] chat.send refused, asking again in ${wait} ms:`, question.id, errorText(error));
    this.clearTimer(tracked);
    tracked.timer = setTimeout(() => {
      tracked.timer = null;
      if (this.disposed || lane.current !== tracked) return;
      if (!this.gateway.isReady()) {
        this.requeue(lane, tracked, false);
        this.holdLane(lane);
        return;
      }
      void this.send(lane, tracked);
    }, wait);
  }

  private armSilence(lane: Lane, ms: number): void {
    const tracked = lane.current;
    if (!tracked) return;
    if (tracked.timer !== null) clearTimeout(tracked.timer);
    tracked.timer = setTimeout(() => {
      tracked.timer = null;
      if (lane.current !== tracked) return;
      console.log('[Relay] run silent too long, next question:', lane.sessionKey, tracked.question.id);
      this.finish(lane, tracked.answeredBy !== null ? 'answered' : 'timeout');
    }, ms);
  }

  // The guest time limit, counted from the question's first run.
  private armBudget(lane: Lane, tracked: Tracked): void {
    tracked.startedAt ??= Date.now();
    if (tracked.budgetTimer !== null) clearTimeout(tracked.budgetTimer);
    tracked.budgetTimer = setTimeout(() => {
      tracked.budgetTimer = null;
      if (lane.current === tracked) this.overBudget(lane, tracked, `${GUEST_RUN_LIMIT_MS / 1000} s`);
    }, Math.max(0, tracked.startedAt + GUEST_RUN_LIMIT_MS - Date.now()));
  }

  // A guest run past its budget is stopped in the gateway, and its asker gets the hint.
  private overBudget(lane: Lane, tracked: Tracked, limit: string): void {
    const runId = tracked.runs.at(-1);
    if (runId !== undefined) {
      this.gateway.abort(lane.sessionKey, runId).catch((error) => console.warn('[Relay] chat.abort failed:', lane.sessionKey, errorText(error)));
    }
    this.fail(lane, tracked, `the guest run reached its budget of ${limit}`);
  }

  private finish(lane: Lane, how: QuestionEnd): void {
    const tracked = lane.current;
    if (!tracked) return;
    this.clearTimer(tracked);
    lane.current = null;
    lane.sending = false;
    if (!tracked.withdrawn) tracked.question.policy.ended(tracked.question, how);
    this.next(lane);
  }

  private fail(lane: Lane | null, tracked: Tracked, reason: string): void {
    this.clearTimer(tracked);
    if (lane && lane.current === tracked) {
      lane.current = null;
      lane.sending = false;
    }
    console.error('[Relay] question could not be asked:', tracked.question.id, reason);
    if (!tracked.withdrawn) tracked.question.policy.failed(tracked.question, reason);
    if (lane) this.next(lane);
  }

  private clearTimer(tracked: Tracked): void {
    if (tracked.timer !== null) clearTimeout(tracked.timer);
    tracked.timer = null;
    if (tracked.budgetTimer !== null) clearTimeout(tracked.budgetTimer);
    tracked.budgetTimer = null;
  }

  private clearTimers(tracked: Tracked): void {
    this.clearTimer(tracked);
    this.clearHold(tracked);
  }

  private clearHold(tracked: Tracked): void {
    if (tracked.holdTimer !== null) clearTimeout(tracked.holdTimer);
    tracked.holdTimer = null;
  }

  // Every question of the lane waits for the gateway, each on its own clock (one already
  // waiting keeps its clock); the one whose time runs out is given up, its asker told.
  private holdLane(lane: Lane): void {
    if (this.disposed) return;
    for (const tracked of lane.waiting) {
      if (tracked.holdTimer !== null) continue;
      tracked.holdTimer = setTimeout(() => {
        tracked.holdTimer = null;
        const index = lane.waiting.indexOf(tracked);
        if (this.disposed || index < 0) return;
        lane.waiting.splice(index, 1);
        if (!lane.current && lane.waiting.length === 0 && this.lanes.get(lane.sessionKey) === lane) this.lanes.delete(lane.sessionKey);
        this.fail(null, tracked, `the gateway was away for ${GATEWAY_HOLD_LIMIT_MS / 60_000} minutes`);
      }, GATEWAY_HOLD_LIMIT_MS);
    }
  }
}
