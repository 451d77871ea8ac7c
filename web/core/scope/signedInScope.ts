// The signed-in scope: one per signed-in user, from sign-in to sign-out, expiry (401) or a switch
// to another user. Every signed-in load, refresh, poll, agent handler and the outgoing queue take
// it when they start and check it before they apply an answer.
import { onSignedInUserChange, useAppStore } from '../store';
import { Scope } from './scope';

export class SignedInScope extends Scope {
  constructor(
    readonly userId: string | null,
    epoch: number,
  ) {
    super(userId ? 'sign-in' : 'signed-out time', epoch);
  }
}

function signedInUserId(): string | null {
  const user = useAppStore.getState().serverUser;
  return user?.id ? String(user.id) : null;
}

let epoch = 1;
let current = new SignedInScope(signedInUserId(), epoch);

function renew(userId: string | null): void {
  current.end();
  epoch += 1;
  current = new SignedInScope(userId, epoch);
}

onSignedInUserChange((userId) => renew(userId));

// The scope of whoever is signed in now (a signed-out scope while nobody is).
export function signedInScope(): SignedInScope {
  const userId = signedInUserId();
  if (userId !== current.userId) renew(userId);
  return current;
}
