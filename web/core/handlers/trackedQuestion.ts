// What the lanes keep of one question while it is owed: its attempts and runs, its answer, its
// refusals and its clocks.
import { GuestBudget } from './guestBudget';
import type { Question } from './question';

// A "chat" event of a run's end, as the gateway sends it.
export type RunEndPayload = { runId?: unknown; sessionKey?: unknown; state?: unknown; message?: unknown };

export class TrackedQuestion {
  attempt = 1;
  // Every run the question was sent under (one per attempt), the current one last.
  readonly runs: string[] = [];
  answeredBy: string | null = null;
  // Its message was deleted after it was handed to the agent: the run is waited for, but
  // nothing of it reaches the policy any more.
  withdrawn = false;
  refusedSince: number | null = null;
  refusals = 0;
  // Its key may have reached a gateway that went away since: a refusal of that key from the
  // gateway that is back means its run is gone (a restarted gateway asks for a new turn).
  keyMayBeLost = false;
  // The end of its run the gateway told while its chat.send was unanswered: a refused send's
  // run failure is no end of the question; an accepted one's is taken once chat.send answers.
  endedWhileSending: RunEndPayload | null = null;
  // Runs while the question waits for the gateway: its end gives the question up.
  holdTimer: ReturnType<typeof setTimeout> | null = null;
  // The run's silence limit, or the wait before a refused send goes again.
  timer: ReturnType<typeof setTimeout> | null = null;
  // A stranger's question only.
  readonly budget: GuestBudget | null;

  constructor(readonly question: Question) {
    this.budget = question.restricted ? new GuestBudget() : null;
  }

  // The key of the current attempt: a send again of the same attempt joins its run.
  idempotencyKey(): string {
    return this.attempt === 1 ? this.question.id : `${this.question.id}#${this.attempt}`;
  }

  // Stops the clocks of its run (the silence or retry wait, the guest time limit).
  clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.budget?.stop();
  }

  clearHold(): void {
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }

  clearTimers(): void {
    this.clearTimer();
    this.clearHold();
  }
}
