// The lanes of the questions owed, one per agent session: a lane holds its questions in arrival
// order and hands the next one to be sent only once the one before has ended. While the gateway
// is away every waiting question has a clock of its own; a deleted message's questions are
// withdrawn. How a question is sent and how its run ends is the question lanes' (questionLanes.ts).
import { HandledIds } from './common';
import type { Question, QuestionEnd } from './question';
import { sessionKeyOf } from './question';
import { TrackedQuestion } from './trackedQuestion';

// A question waits this long for a gateway that is away, each on its own clock from when it
// began to wait, wherever it stands in its lane.
export const GATEWAY_HOLD_LIMIT_MS = 5 * 60_000;
// At most this many questions are owed at once; one more is turned away.
export const MAX_OWED_QUESTIONS = 500;
// How many withdrawn message ids the lanes remember, so that a late intake of one asks nothing.
const WITHDRAWN_ID_LIMIT = 1_000;

export interface Lane {
  sessionKey: string;
  waiting: TrackedQuestion[];
  current: TrackedQuestion | null;
  // The current question is being sent (or waits for its retry).
  sending: boolean;
}

export class LaneBook {
  private lanes = new Map<string, Lane>();
  private withdrawnIds = new HandledIds(WITHDRAWN_ID_LIMIT);
  private ended = false;

  constructor(
    private readonly gatewayReady: () => boolean,
    // Sends the lane's current question (the lane is then `sending`).
    private readonly send: (lane: Lane, tracked: TrackedQuestion) => void,
  ) {}

  get disposed(): boolean {
    return this.ended;
  }

  owedCount(): number {
    let count = 0;
    for (const lane of this.lanes.values()) count += lane.waiting.length + (lane.current ? 1 : 0);
    return count;
  }

  lane(sessionKey: string): Lane | undefined {
    return this.lanes.get(sessionKey);
  }

  all(): Lane[] {
    return [...this.lanes.values()];
  }

  // Whether the question may be queued: not after the end, not for a deleted message, not past
  // the limit of questions owed (its policy hears why it is turned away).
  admits(question: Question): boolean {
    if (this.ended) return false;
    if (this.withdrawnIds.has(question.messageId)) {
      console.log('[Relay] message deleted before its question was queued, not asked:', question.id);
      question.policy.ended(question, 'withdrawn');
      return false;
    }
    if (this.owedCount() >= MAX_OWED_QUESTIONS) {
      question.policy.failed(question, `too many questions owed (${MAX_OWED_QUESTIONS})`);
      return false;
    }
    return true;
  }

  // Queues the question behind the others of its session.
  add(question: Question): void {
    const sessionKey = sessionKeyOf(question);
    let lane = this.lanes.get(sessionKey);
    if (!lane) {
      lane = { sessionKey, waiting: [], current: null, sending: false };
      this.lanes.set(sessionKey, lane);
    }
    lane.waiting.push(new TrackedQuestion(question));
    this.next(lane);
    if (!this.gatewayReady()) this.holdLane(lane);
  }

  // The message was deleted: its questions still queued or held are never asked; one already
  // handed to the agent runs to its end, but its answer is posted nowhere. The policy hears
  // 'withdrawn' once and nothing more.
  withdraw(messageId: string): void {
    if (this.ended) return;
    this.withdrawnIds.add(messageId);
    for (const lane of [...this.lanes.values()]) {
      for (const tracked of lane.waiting.filter((t) => t.question.messageId === messageId)) {
        lane.waiting.splice(lane.waiting.indexOf(tracked), 1);
        tracked.clearTimers();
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
    for (const tracked of [...lane.waiting, ...(lane.current ? [lane.current] : [])]) tracked.clearTimers();
    this.lanes.delete(sessionKey);
  }

  dispose(): void {
    this.ended = true;
    for (const lane of this.lanes.values()) {
      for (const tracked of [...lane.waiting, ...(lane.current ? [lane.current] : [])]) tracked.clearTimers();
    }
    this.lanes.clear();
  }

  // The question goes back to the head of its lane, to be asked again; a withdrawn one is not.
  requeue(lane: Lane, tracked: TrackedQuestion, go = true): void {
    tracked.clearTimer();
    lane.current = null;
    lane.sending = false;
    if (!tracked.withdrawn) lane.waiting.unshift(tracked);
    if (go || tracked.withdrawn) this.next(lane);
  }

  // The lane's next question is sent, unless one is running or the gateway is away.
  next(lane: Lane): void {
    if (this.ended || lane.current) return;
    const tracked = lane.waiting[0];
    if (!tracked) {
      this.lanes.delete(lane.sessionKey);
      return;
    }
    if (!this.gatewayReady()) {
      this.holdLane(lane);
      return;
    }
    lane.waiting.shift();
    tracked.clearHold();
    lane.current = tracked;
    lane.sending = true;
    this.send(lane, tracked);
  }

  // The current question is over: its policy hears how, and the next one goes.
  finish(lane: Lane, how: QuestionEnd): void {
    const tracked = lane.current;
    if (!tracked) return;
    tracked.clearTimer();
    lane.current = null;
    lane.sending = false;
    if (!tracked.withdrawn) tracked.question.policy.ended(tracked.question, how);
    this.next(lane);
  }

  // The question is given up (out of its lane already when `lane` is null): its asker is told.
  fail(lane: Lane | null, tracked: TrackedQuestion, reason: string): void {
    tracked.clearTimer();
    if (lane && lane.current === tracked) {
      lane.current = null;
      lane.sending = false;
    }
    console.error('[Relay] question could not be asked:', tracked.question.id, reason);
    if (!tracked.withdrawn) tracked.question.policy.failed(tracked.question, reason);
    if (lane) this.next(lane);
  }

  // The gateway is back: what queues behind a turn waits for its turn again.
  gatewayBack(): void {
    for (const lane of [...this.lanes.values()]) {
      for (const tracked of lane.waiting) tracked.clearHold();
      this.next(lane);
    }
  }

  // Every question of the lane waits for the gateway, each on its own clock (one already
  // waiting keeps its clock); the one whose time runs out is given up, its asker told.
  holdLane(lane: Lane): void {
    if (this.ended) return;
    for (const tracked of lane.waiting) {
      if (tracked.holdTimer !== null) continue;
      tracked.holdTimer = setTimeout(() => {
        tracked.holdTimer = null;
        const index = lane.waiting.indexOf(tracked);
        if (this.ended || index < 0) return;
        lane.waiting.splice(index, 1);
        if (!lane.current && lane.waiting.length === 0 && this.lanes.get(lane.sessionKey) === lane) this.lanes.delete(lane.sessionKey);
        this.fail(null, tracked, `the gateway was away for ${GATEWAY_HOLD_LIMIT_MS / 60_000} minutes`);
      }, GATEWAY_HOLD_LIMIT_MS);
    }
  }
}
