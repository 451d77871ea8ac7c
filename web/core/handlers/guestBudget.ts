// What a stranger's question may spend: a number of model rounds, and a time counted from its
// first run. Past either, its run is stopped and its asker told.
import { GUEST_MAX_MODEL_ROUNDS, GUEST_RUN_LIMIT_MS } from '../gateway';

export class GuestBudget {
  private startedAt: number | null = null;
  private rounds = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  // Every assistant message of a run is one model round: the limit passed with this one, if any.
  countRound(): string | null {
    return ++this.rounds > GUEST_MAX_MODEL_ROUNDS ? `${GUEST_MAX_MODEL_ROUNDS} model rounds` : null;
  }

  // (Re)arms the time limit, counted from the first run: `over` hears it once it runs out.
  arm(over: (limit: string) => void): void {
    this.startedAt ??= Date.now();
    this.stop();
    this.timer = setTimeout(() => {
      this.timer = null;
      over(`${GUEST_RUN_LIMIT_MS / 1000} s`);
    }, Math.max(0, this.startedAt + GUEST_RUN_LIMIT_MS - Date.now()));
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
