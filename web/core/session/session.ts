// One user's sign-in, from the sign-in to its end (sign-out, another user's sign-in, or a 401
// answered to its own token). It holds the token its requests carry and the parts that live for
// the sign-in (the agent relay, presence reports, polls); they are made on first use and disposed
// when it ends, so nothing of the user's work outlives it.
import type { ServerUser } from '../store/types';
import { newCredentials, Scope, type Credentials } from './scope';

export type SessionEnd = 'signed out' | 'expired' | 'switched';

// What lives for one session: told when its session is ending (while it still lives, so a last
// report can go out with its token), then disposed.
export interface SessionPartInstance {
  leaving?(why: SessionEnd): void;
  dispose(): void;
}

export class Session extends Scope {
  private readonly own: Credentials;
  // Set when the service answered 401 to this session's token.
  expired = false;
  private readonly parts = new Map<SessionPart<SessionPartInstance>, SessionPartInstance>();
  private readonly leavings = new Set<(why: SessionEnd) => void>();

  constructor(
    // The signed-in user as the service last described them (a saved profile renames them).
    public user: ServerUser,
    token: string | null,
  ) {
    super('sign-in');
    this.own = newCredentials(token);
  }

  get userId(): string {
    return String(this.user.id);
  }

  override get credentials(): Credentials {
    return this.own;
  }

  get token(): string | null {
    return this.own.token;
  }

  // Ends the session: its parts are told first (the session still lives), then disposed, then
  // every scope and timer of the session ends.
  close(why: SessionEnd): void {
    if (!this.live) return;
    const parts = [...this.parts.values()];
    const leavings = [...this.leavings, ...parts.map((part) => (reason: SessionEnd) => part.leaving?.(reason))];
    this.leavings.clear();
    for (const leaving of leavings) {
      try {
        leaving(why);
      } catch (error) {
        console.error('[Session] A part failed while its session ended:', error);
      }
    }
    this.parts.clear();
    for (const part of parts.reverse()) {
      try {
        part.dispose();
      } catch (error) {
        console.error('[Session] A part failed to dispose:', error);
      }
    }
    this.end();
  }

  // Runs `leaving` as the session ends, while it still lives; answers the function that cancels it.
  onLeaving(leaving: (why: SessionEnd) => void): () => void {
    if (!this.live) return () => {};
    this.leavings.add(leaving);
    return () => this.leavings.delete(leaving);
  }

  // The session's instance of the part, made on first use; null once the session has ended.
  part<T extends SessionPartInstance>(part: SessionPart<T>): T | null {
    if (!this.live) return null;
    let instance = this.parts.get(part) as T | undefined;
    if (!instance) {
      instance = part.create(this);
      this.parts.set(part, instance);
    }
    return instance;
  }
}

// A kind of object that lives once per session (the agent relay, the presence reports).
export class SessionPart<T extends SessionPartInstance> {
  constructor(
    readonly name: string,
    readonly create: (session: Session) => T,
  ) {}

  of(session: Session | null): T | null {
    return session ? session.part(this) : null;
  }
}
