// The questions owed to the agents of this machine and their life with the gateway. One lane per
// agent session asks one question at a time, in arrival order, and the next only once the run of
// the one before has ended, so the gateway never folds two questions into one turn (the lanes
// themselves are laneBook.ts). A refusal is asked again within a time limit, a question that
// arrives while the gateway is away waits for it (bounded), and one that was running when the
// gateway went away is asked again once it is back. Every answer is matched to the run of its
// question; an answer of any other run is dropped.
import { ChatCancelled, LocalGatewayClient, GatewayNoAnswer, GatewayRefusal } from '../gateway';
import type { ChatParams, ChatStarted, GatewayState, SessionMessage } from '../gateway';
import { errorText } from './errors';
import { LaneBook } from './laneBook';
import type { Lane } from './laneBook';
import type { Question } from './question';
import type { RunEndPayload, TrackedQuestion } from './trackedQuestion';

// A refused question is asked again for this long after its first refusal.
export const REFUSAL_RETRY_LIMIT_MS = 60_000;
const REFUSAL_BACKOFF_MS = [500, 1_000, 2_000, 4_000, 8_000];
// A run that shows no sign of life for this long has ended for us; the next question goes.
export const RUN_SILENCE_LIMIT_MS = 300_000;
// After an answer, the run's end is waited for this long before the next question goes.
export const RUN_END_GRACE_MS = 60_000;
// A run that ends without an answer (and without any output) is asked again this often at most.
export const MAX_ATTEMPTS = 3;

// A chat.send status for a run that is (still) going; any other names a run that has ended.
const RUNNING = new Set(['started', 'in_flight', 'accepted']);

export type LaneGateway = Pick<LocalGatewayClient, 'isReady' | 'chat' | 'abort'>;

// The run a session message belongs to, when the gateway names it.
export function runOf(message: SessionMessage): string | undefined {
  const meta = message.message?.__openclaw;
  const runId = meta && typeof meta === 'object' ? (meta as { runId?: unknown }).runId : undefined;
  return typeof runId === 'string' && runId !== '' ? runId : undefined;
}

export class QuestionLanes {
  private readonly book: LaneBook;

  constructor(
    private readonly gateway: LaneGateway,
    // Aborted when the sign-in ends: nothing more is sent.
    private readonly signal: AbortSignal,
    // Whether the agent's guest agent is the program's own: a restricted turn runs nowhere else.
    private readonly hasGuestAgent: (agentId: string) => boolean,
  ) {
    this.book = new LaneBook(() => this.gateway.isReady(), (lane, tracked) => void this.send(lane, tracked));
  }

  owedCount(): number {
    return this.book.owedCount();
  }

  // The question the session is busy with, if any.
  current(sessionKey: string): Question | undefined {
    return this.book.lane(sessionKey)?.current?.question;
  }

  // Queues the question behind the others of its session; false when too many are owed (the
  // question is then turned away: its policy hears `failed`).
  enqueue(question: Question): boolean {
    if (!this.book.admits(question)) return false;
    if (question.restricted && !this.hasGuestAgent(question.agentId)) {
      question.policy.failed(question, `agent ${question.agentId} has no guest agent of the program's`);
      return false;
    }
    this.book.add(question);
    return true;
  }

  // A session message of the gateway (assistant role): an answer, or a sign that the run works.
  receive(message: SessionMessage, text: string): void {
    const sessionKey = typeof message.sessionKey === 'string' ? message.sessionKey : '';
    const lane = this.book.lane(sessionKey);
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
    const budgetPassed = tracked.budget?.countRound() ?? null;
    if (budgetPassed !== null) {
      this.overBudget(lane, tracked, budgetPassed);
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
    if (runId === undefined) this.book.finish(lane, 'answered');
    else this.armSilence(lane, RUN_END_GRACE_MS);
  }

  // The gateway's "chat" event of a run: its end (final, error, aborted) frees the session.
  runEvent(payload: RunEndPayload): void {
    const { runId, sessionKey, state } = payload;
    if (typeof runId !== 'string' || typeof sessionKey !== 'string') return;
    if (state !== 'final' && state !== 'error' && state !== 'aborted') return;
    const lane = this.book.lane(sessionKey);
    const tracked = lane?.current;
    if (!lane || !tracked || tracked.runs.at(-1) !== runId) return;
    const { question } = tracked;
    if (tracked.answeredBy !== null) return this.book.finish(lane, 'answered');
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
        return this.book.finish(lane, 'answered');
      }
    }
    if (state === 'aborted') return this.book.finish(lane, 'aborted');
    if (state === 'error') return this.book.fail(lane, tracked, `the agent run ${runId} failed`);
    // A run with output of its own that posted nothing chose not to answer (NO_REPLY).
    if (payload.message !== null && payload.message !== undefined) return this.book.finish(lane, 'silent');
    // No output at all (the question went into another run): asked again, a few times.
    if (tracked.attempt >= MAX_ATTEMPTS) return this.book.fail(lane, tracked, `no run answered after ${MAX_ATTEMPTS} attempts`);
    console.warn('[Relay] run ended without an answer, asking again:', sessionKey, runId, question.id);
    tracked.attempt += 1;
    this.book.requeue(lane, tracked);
  }

  gatewayState(state: GatewayState): void {
    if (state === 'authenticated') {
      this.book.gatewayBack();
      return;
    }
    if (state !== 'disconnected' && state !== 'error') return;
    // The runs of the gone connection answer nobody: what was running is sent again once the
    // gateway is back, under the same key, which the gateway answers with the run's state when
    // it still knows it (a run of that key still going is waited for, not started twice).
    for (const lane of this.book.all()) {
      const tracked = lane.current;
      if (tracked) tracked.keyMayBeLost = true;
      if (!tracked || lane.sending) continue;
      if (tracked.answeredBy !== null) {
        this.book.finish(lane, 'answered');
        continue;
      }
      this.book.requeue(lane, tracked, false);
    }
    for (const lane of this.book.all()) this.book.holdLane(lane);
  }

  // The message was deleted: its questions still queued or held are never asked; one already
  // handed to the agent runs to its end, but its answer is posted nowhere.
  withdraw(messageId: string): void {
    this.book.withdraw(messageId);
  }

  // Forgets the session's questions (a manual reset): nothing of it is asked any more.
  drop(sessionKey: string): void {
    this.book.drop(sessionKey);
  }

  dispose(): void {
    this.book.dispose();
  }

  private async send(lane: Lane, tracked: TrackedQuestion): Promise<void> {
    const { question } = tracked;
    const key = tracked.idempotencyKey();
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
      this.book.fail(lane, tracked, `agent ${question.agentId} has no guest agent of the program's`);
      return;
    }
    let started: ChatStarted;
    try {
      started = await this.gateway.chat(params);
    } catch (error) {
      if (this.book.disposed || lane.current !== tracked) return;
      this.refused(lane, tracked, error);
      return;
    }
    if (this.book.disposed || lane.current !== tracked) return;
    lane.sending = false;
    tracked.refusedSince = null;
    tracked.keyMayBeLost = false;
    const endedEarly = tracked.endedWhileSending;
    tracked.endedWhileSending = null;
    if (!tracked.runs.includes(started.runId)) tracked.runs.push(started.runId);
    if (tracked.answeredBy !== null) {
      // Its answer came before chat.send's own (or before the answer to a send again).
      if (RUNNING.has(started.status)) this.armSilence(lane, RUN_END_GRACE_MS);
      else this.book.finish(lane, 'answered');
      return;
    }
    if (!RUNNING.has(started.status)) {
      // The key's run ended while the gateway was away, without an answer to us: a new run.
      console.log('[Relay] run of the question ended meanwhile, asking again:', started.sessionKey, started.runId, started.status);
      tracked.attempt += 1;
      this.book.requeue(lane, tracked);
      return;
    }
    this.armSilence(lane, RUN_SILENCE_LIMIT_MS);
    if (!tracked.withdrawn) question.policy.asked(question, started.sessionKey);
    // Armed after `asked`: a limit of the question's own that ends at the same time goes first.
    tracked.budget?.arm((limit) => {
      if (lane.current === tracked) this.overBudget(lane, tracked, limit);
    });
    if (endedEarly) this.runEvent(endedEarly);
  }

  private refused(lane: Lane, tracked: TrackedQuestion, error: unknown): void {
    const { question } = tracked;
    // A refused send started no run: what the gateway tells of its run is the refusal's echo.
    tracked.endedWhileSending = null;
    if (error instanceof ChatCancelled || this.signal.aborted) {
      this.dispose();
      return;
    }
    if (tracked.withdrawn) {
      this.book.requeue(lane, tracked);
      return;
    }
    if (!this.gateway.isReady()) {
      // The gateway went away under the request: the question waits for it.
      console.log('[Relay] gateway away, question held:', question.id);
      this.book.requeue(lane, tracked, false);
      this.book.holdLane(lane);
      return;
    }
    const now = Date.now();
    tracked.refusedSince ??= now;
    if (now - tracked.refusedSince >= REFUSAL_RETRY_LIMIT_MS) {
      this.book.fail(lane, tracked, errorText(error));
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
    tracked.clearTimer();
    tracked.timer = setTimeout(() => {
      tracked.timer = null;
      if (this.book.disposed || lane.current !== tracked) return;
      if (!this.gateway.isReady()) {
        this.book.requeue(lane, tracked, false);
        this.book.holdLane(lane);
        return;
      }
      void this.send(lane, tracked);
    }, wait);
  }

  // The run's silence limit (or, after an answer, the wait for its end): past it, the next question goes.
  private armSilence(lane: Lane, ms: number): void {
    const tracked = lane.current;
    if (!tracked) return;
    if (tracked.timer !== null) clearTimeout(tracked.timer);
    tracked.timer = setTimeout(() => {
      tracked.timer = null;
      if (lane.current !== tracked) return;
      console.log('[Relay] run silent too long, next question:', lane.sessionKey, tracked.question.id);
      this.book.finish(lane, tracked.answeredBy !== null ? 'answered' : 'timeout');
    }, ms);
  }

  // A guest run past its budget is stopped in the gateway, and its asker gets the hint.
  private overBudget(lane: Lane, tracked: TrackedQuestion, limit: string): void {
    const runId = tracked.runs.at(-1);
    if (runId !== undefined) {
      this.gateway.abort(lane.sessionKey, runId).catch((error) => console.warn('[Relay] chat.abort failed:', lane.sessionKey, errorText(error)));
    }
    this.book.fail(lane, tracked, `the guest run reached its budget of ${limit}`);
  }
}
