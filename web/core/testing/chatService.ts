// Tests: the one chat-service double. Every call of the client that reaches the service (its
// endpoints, uploads and raw requests) is replaced on the one client by a recorded vi.fn, so no
// call of a test reaches the network; each answers its default here, or nothing, unless the test
// gives another implementation (a local call of the client is replaced only when given). A raw
// `fetch` of the page is recorded as `fetch`; by default the network is not there.
// restoreApi() puts the real calls back.
import { vi, type Mock } from 'vitest';
import { apiClient } from '../api/client';
import { endpointMethods } from '../api/endpoints';

export type ChatServiceCalls = Record<string, Mock>;

const defaults: Record<string, () => unknown> = {
  getCategories: () => [],
  getDMs: () => [],
  getGroups: () => [],
  getAllBots: () => [],
  getBots: () => ({ devices: [] }),
  getUserProfile: () => ({}),
  syncMessages: () => ({ messages: [], has_more: false }),
  getChannels: () => [],
  getCommunitiesWithPermission: () => [],
  getChannelUnreadBatch: () => ({}),
  getChannelMembers: () => [],
  getMembers: () => [],
  getFriends: () => [],
  searchUsers: () => [],
  getTeamAvatars: () => [],
  checkChannelMembers: () => ({ checked: [] }),
  getIdentityGroups: () => [],
};

const SERVICE_CALLS = new Set([...Object.keys(endpointMethods), 'request', 'uploadAvatar', 'uploadBotAvatar']);

const noNetwork = () => {
  throw new TypeError('Failed to fetch');
};

type Replaced = [Record<string, unknown>, string, PropertyDescriptor | undefined][];
// One list for every instance of this module: a test that resets its modules loads it again, and
// the next stubApi() still puts back what the last one replaced.
const shared = globalThis as { [key: symbol]: Replaced | undefined };
const REPLACED = Symbol.for('chat-service double: replaced');
const replaced: Replaced = (shared[REPLACED] ??= []);

function replace(target: Record<string, unknown>, name: string, by: Mock): void {
  replaced.push([target, name, Object.getOwnPropertyDescriptor(target, name)]);
  target[name] = by;
}

export function stubApi(answers: Record<string, (...args: any[]) => unknown> = {}): ChatServiceCalls {
  restoreApi();
  const { fetch: answerFetch = noNetwork, ...clientAnswers } = answers;
  const calls: ChatServiceCalls = {};
  for (const name of new Set([...SERVICE_CALLS, ...Object.keys(clientAnswers)])) {
    const impl = clientAnswers[name] ?? defaults[name] ?? (() => undefined);
    // The service answers later; a local call of the client (generateMessageId) answers at once.
    calls[name] = SERVICE_CALLS.has(name) ? vi.fn(async (...args: unknown[]) => impl(...args)) : vi.fn(impl);
    replace(apiClient as unknown as Record<string, unknown>, name, calls[name]);
  }
  calls.fetch = vi.fn(async (...args: unknown[]) => answerFetch(...args));
  replace(globalThis as unknown as Record<string, unknown>, 'fetch', calls.fetch);
  return calls;
}

export function restoreApi(): void {
  for (const [target, name, saved] of replaced.splice(0).reverse()) {
    if (saved) Object.defineProperty(target, name, saved);
    else delete target[name];
  }
}
