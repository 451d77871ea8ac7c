// A scope is the life of one piece of work's owner: a signed-in user, a dialog opening, a form.
// Work started in a scope checks it before its answer touches the store, the persisted copy, the
// page or a socket; once the scope has ended the answer is dropped (with a DEBUG line).

export class Scope {
  private readonly controller = new AbortController();
  private detach: (() => void) | null = null;

  // `name` says whose the scope is in the DEBUG line; a scope inside a parent ends with it.
  constructor(
    readonly name: string,
    readonly epoch: number,
    parent?: Scope,
  ) {
    if (!parent) return;
    if (!parent.live) {
      this.end();
      return;
    }
    const end = () => this.end();
    parent.signal.addEventListener('abort', end, { once: true });
    this.detach = () => parent.signal.removeEventListener('abort', end);
  }

  // Aborted when the scope ends: hand it to requests and timers that can be cancelled.
  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get live(): boolean {
    return !this.controller.signal.aborted;
  }

  end(): void {
    this.detach?.();
    this.detach = null;
    if (this.live) this.controller.abort();
  }

  // True while the scope lives; false, logged at DEBUG, once it has ended.
  holds(what: string): boolean {
    if (this.live) return true;
    console.debug(`[Scope] ${what} arrived after its ${this.name} ended, dropped`);
    return false;
  }

  // A scope that has ended already: what work started under it answers is never applied.
  static ended(name: string): Scope {
    const scope = new Scope(name, 0);
    scope.end();
    return scope;
  }

  // The function, run only while the scope lives.
  bind<A extends unknown[]>(what: string, fn: (...args: A) => void): (...args: A) => void {
    return (...args: A) => {
      if (this.holds(what)) fn(...args);
    };
  }
}
