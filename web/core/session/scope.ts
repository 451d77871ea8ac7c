// A scope is the life of one owner of work: a signed-in session, a dialog opening, a form. Work
// started in a scope is settled through it: its answer, success or failure alike, reaches the
// caller only while the scope lives. Afterwards the caller's promise rejects with `SessionEnded`,
// which the failure wording drops (core/failure.ts), and timers started in the scope stop.

// The one failure of work whose scope ended before it answered.
export class SessionEnded extends Error {
  constructor(readonly what: string) {
    super('session ended');
    this.name = 'SessionEnded';
  }
}

export function isSessionEnded(error: unknown): error is SessionEnded {
  return error instanceof SessionEnded;
}

// The work's answer, or what `onFailure` makes of its failure. The refusal of an ended scope passes
// through, so nothing after it runs for work whose user left.
export function recover<T, F>(work: Promise<T>, onFailure: (error: unknown) => F): Promise<T | F> {
  return work.catch((error: unknown) => {
    if (isSessionEnded(error)) throw error;
    return onFailure(error);
  });
}

// The chat service token requests carry, with its 401 bookkeeping; a signed-in session holds
// one, and the scopes inside it (its dialogs and forms) share it.
export interface Credentials {
  token: string | null;
  tokenAlreadyCleared: boolean;
  last401ToastTime: number;
  // Called when the service answered 401 to this token.
  onUnauthorizedCallback: (() => void) | null;
}

export function newCredentials(token: string | null = null): Credentials {
  return { token, tokenAlreadyCleared: false, last401ToastTime: 0, onUnauthorizedCallback: null };
}

export class Scope {
  private readonly controller = new AbortController();
  private readonly endings = new Set<() => void>();
  private detach: (() => void) | null = null;

  // `name` says whose the scope is in the DEBUG line; a scope inside a parent ends with it.
  constructor(
    readonly name: string,
    readonly parent: Scope | null = null,
  ) {
    if (!parent) return;
    if (!parent.live) {
      this.end();
      return;
    }
    this.detach = parent.onEnd(() => this.end());
  }

  // Aborted when the scope ends: hand it to work that can be cancelled.
  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get live(): boolean {
    return !this.controller.signal.aborted;
  }

  // The credentials of the session this scope belongs to; null outside of any session.
  get credentials(): Credentials | null {
    return this.parent?.credentials ?? null;
  }

  end(): void {
    if (!this.live) return;
    this.detach?.();
    this.detach = null;
    this.controller.abort();
    const endings = [...this.endings];
    this.endings.clear();
    for (const ending of endings) {
      try {
        ending();
      } catch (error) {
        console.error(`[Session] Ending the ${this.name} failed:`, error);
      }
    }
  }

  // Runs `ending` once the scope ends (at once when it has); answers the function that cancels it.
  onEnd(ending: () => void): () => void {
    if (!this.live) {
      ending();
      return () => {};
    }
    this.endings.add(ending);
    return () => this.endings.delete(ending);
  }

  child(name: string): Scope {
    return new Scope(name, this);
  }

  // The work's outcome while the scope lives. Its end rejects the caller's promise with
  // `SessionEnded` at once; the answer that comes afterwards is dropped with a DEBUG line. Work
  // given to an ended scope is refused the same way, unstarted.
  settle<T>(what: string, work: () => Promise<T>): Promise<T> {
    if (!this.live) {
      console.debug(`[Session] ${what} not asked for: its ${this.name} had ended`);
      return Promise.reject(new SessionEnded(what));
    }
    return new Promise<T>((resolve, reject) => {
      const forget = this.onEnd(() => reject(new SessionEnded(what)));
      let answer: Promise<T>;
      try {
        answer = Promise.resolve(work());
      } catch (error) {
        answer = Promise.reject(error);
      }
      const settle = (deliver: () => void) => {
        forget();
        if (this.live) deliver();
        else this.dropped(what);
      };
      answer.then(
        (value) => settle(() => resolve(value)),
        (error: unknown) => settle(() => reject(error)),
      );
    });
  }

  // The function, run only while the scope lives (a DEBUG line afterwards).
  bind<A extends unknown[]>(what: string, fn: (...args: A) => void): (...args: A) => void {
    return (...args: A) => {
      if (this.live) fn(...args);
      else this.dropped(what);
    };
  }

  // True while the scope lives; false, with a DEBUG line, once it has ended.
  holds(what: string): boolean {
    if (this.live) return true;
    this.dropped(what);
    return false;
  }

  setTimeout(what: string, fn: () => void, ms: number): () => void {
    const timer = setTimeout(this.bind(what, fn), ms);
    const forget = this.onEnd(() => clearTimeout(timer));
    return () => {
      clearTimeout(timer);
      forget();
    };
  }

  setInterval(what: string, fn: () => void, ms: number): () => void {
    const timer = setInterval(this.bind(what, fn), ms);
    const forget = this.onEnd(() => clearInterval(timer));
    return () => {
      clearInterval(timer);
      forget();
    };
  }

  // A scope that has ended already: work started in it is refused.
  static ended(name: string): Scope {
    const scope = new Scope(name);
    scope.end();
    return scope;
  }

  private dropped(what: string): void {
    console.debug(`[Session] ${what} arrived after its ${this.name} ended, dropped`);
  }

}
