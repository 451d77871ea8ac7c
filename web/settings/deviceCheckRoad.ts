// The device check's service calls: a code sent to the chosen contact, and the code exchanged
// with the challenge for the sign-in; how a refused code goes on.
import { apiClient } from '../core/api';
import type { AuthAnswer, DeviceChallenge } from '../core/api';

export type CheckMethod = NonNullable<DeviceChallenge['available_methods']>[number];

// A method without a target has its code sent by the service already.
export async function sendCheckCode(entry: CheckMethod): Promise<void> {
  if (entry.target) await apiClient.sendVerificationCode(entry.target, entry.type === 'phone' ? 'phone' : 'email');
}

export function verifyDevice(challenge: DeviceChallenge, code: string, method: string): Promise<AuthAnswer> {
  return apiClient.verifyDevice(challenge.challenge_token, code, method);
}

// How a failed check goes on: a terminal case returns to the login form.
export type CheckFailure =
  | { kind: 'expired' }
  | { kind: 'spent' }
  | { kind: 'retry'; message: string; attemptsLeft?: number };

export function classifyCheckFailure(message: string): CheckFailure {
  if (message.includes('超时') || message.includes('过期')) return { kind: 'expired' };
  if (message.includes('作废') || message.includes('次数过多')) return { kind: 'spent' };
  if (message.includes('剩余')) {
    const count = /(-?\d+)\s*次/.exec(message);
    if (count) {
      const left = Number(count[1]);
      if (left <= 0) return { kind: 'spent' };
      return { kind: 'retry', message, attemptsLeft: left };
    }
  }
  return { kind: 'retry', message };
}

