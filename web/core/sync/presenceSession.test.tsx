// This machine's bots as the chat service stand-in hears of them when a sign-in ends: the real
// client, the real store and the presence hook, the native side answering the machine hash and
// the gateway events.
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../../tools/stand-ins/chat-service.mjs';
import { eventPluginHandlers, installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';

const HASH = 'presence-hash-1';
const { alice, bob } = DEMO_ACCOUNTS;

let service: ChatService;
let bot: { bot_id: string };
let presence: typeof import('./presence');
let session: typeof import('../session');
let api: typeof import('../api/client').apiClient;

const online = () => service.store.bots.get(bot.bot_id).online === true;
const syncsAfter = (t: number) => service.requestsTo('/api/bot/sync', 'POST').filter((entry) => entry.t >= t && entry.body?.uid === alice.id);

beforeAll(async () => {
  service = await startChatService();
  bot = service.addBot(alice.id, { name: '本机助手', machine_hash: HASH });
  service.store.bindings.set(bot.bot_id, { bound: true, agent_id: 'openclaw/main', agent_name: 'main', device_id: HASH });
  localStorage.clear();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  vi.resetModules();
  presence = await import('./presence');
  session = await import('../session');
  api = (await import('../api/client')).apiClient;
});

afterAll(async () => {
  await service.close();
  localStorage.clear();
});

beforeEach(async () => {
  for (const level of ['log', 'debug', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  installNativeStandIn({ get_machine_hash: () => HASH, ...eventPluginHandlers().handlers });
  // The web view's beacon: a POST that carries no token.
  Object.defineProperty(navigator, 'sendBeacon', {
    configurable: true,
    value: (url: string, body: string) => void fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/json' } }),
  });
  renderHook(() => presence.useBotPresence());
  // As the login screen does: the client and the session get the token.
  const token = service.signIn(alice.id);
  api.setToken(token);
  act(() => session.signIn(token, { id: alice.id, username: alice.username }));
  await vi.waitFor(() => expect(online()).toBe(true), { timeout: 10_000 });
});

afterEach(() => {
  service.release();
  service.clearFaults();
  cleanup();
  act(() => session.signOut());
  removeNativeStandIn();
  vi.restoreAllMocks();
});

describe("this machine's bots when the sign-in ends", () => {
  it.each([
    ['signs out', () => session.signOut()],
    ['signs in as another user', () => {
      const token = service.signIn(bob.id);
      api.setToken(token);
      session.signIn(token, { id: bob.id, username: bob.username });
    }],
    // The token was refused: the report goes without it.
    ['finds its session expired', async () => {
      service.store.tokens.clear();
      await api.getUserProfile(alice.id).catch(() => {});
    }],
  ])('are reported offline when the user %s', async (_what, leave) => {
    await act(async () => {
      await leave();
    });
    await vi.waitFor(() => expect(online()).toBe(false), { timeout: 10_000 });
    const report = service.requestsTo('/api/bot/offline', 'POST').at(-1)!;
    expect(report.body).toEqual({ machine_hash: HASH, uid: alice.id });
  });

  it('an online report under way at the sign-out does not bring them back online', async () => {
    // The next presence pass holds at its binding lookups.
    service.delayNext(`/api/openclaw-agents/bot/${bot.bot_id}`, { times: 5 });
    const pass = presence.announceLocalBots();
    await vi.waitFor(() => expect(service.held()).toBeGreaterThan(0), { timeout: 10_000 });
    const signedOut = Date.now();
    act(() => session.signOut());
    service.release();
    // The pass is over once its held lookups are answered (or dropped).
    await pass;
    expect(syncsAfter(signedOut)).toEqual([]);
    await vi.waitFor(() => expect(online()).toBe(false), { timeout: 10_000 });
  });
});
