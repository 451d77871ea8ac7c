// Reconnecting after a lost or failed connection: one pending attempt at a time, every
// MAX_RECONNECT_DELAY, until MAX_RECONNECT_ATTEMPTS have failed; then the give-up listeners hear it.
import { callEach } from './handlerSets';

export const MAX_RECONNECT_DELAY = 10_000;
export const MAX_RECONNECT_ATTEMPTS = 20;

export class Reconnects {
  private attempt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private gaveUp = false;
  private giveUpListeners = new Set<() => void>();

  // `retry` runs when an attempt is due.
  constructor(private readonly retry: () => void) {}

  // True once the attempts have run out, until a connect succeeds.
  hasGivenUp(): boolean {
    return this.gaveUp;
  }

  onGiveUp(listener: () => void): () => void {
    this.giveUpListeners.add(listener);
    return () => {
      this.giveUpListeners.delete(listener);
    };
  }

  // A connect succeeded: the count starts again.
  succeeded(): void {
    this.attempt = 0;
    this.gaveUp = false;
    this.cancel();
  }

  cancel(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }

  // One pending reconnect at a time: a failed connect reports both an event and a rejection,
  // and counts as one attempt.
  schedule(): void {
    if (this.timer !== null) return;
    if (this.attempt >= MAX_RECONNECT_ATTEMPTS) {
      console.warn('[Gateway] Max reconnect attempts reached, giving up');
      if (!this.gaveUp) {
        this.gaveUp = true;
        callEach(this.giveUpListeners, undefined, 'Give-up');
      }
      return;
    }
    this.attempt += 1;
    console.log(`[Gateway] Reconnecting in ${MAX_RECONNECT_DELAY / 1000}s (attempt ${this.attempt}/${MAX_RECONNECT_ATTEMPTS})`);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.retry();
    }, MAX_RECONNECT_DELAY);
  }
}
