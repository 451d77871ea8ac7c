// Each handler over the real bridge against the real bundled gateway, with a stand-in model
// provider: the requests go to the gateway as the native host sends them, and the answers come
// back as the gateway's own "session.message" frames under the session keys it uses. A change in
// the gateway's frames or session keys fails here. Run by tools/test.d/web-gateway.sh.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { startAiProvider, type AiProvider } from '../../../tools/stand-ins/ai-provider.mjs';
import { installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';
import { gatewayHostCommands, startRealGateway, type RealGateway } from '../testing/realGateway';

vi.mock('../sync/outbox', () => ({ singletonSendWsMessage: vi.fn(), markHandlerSent: vi.fn() }));

const HASH = 'hash-this-machine';
const BOT = '500000001';
const CHANNEL = 'c-real';
const DM = '50000000199u00001';
const MP_KEY = 'mp-acct-oREAL0001';
// An agent run on a loaded machine prepares its workspace first.
const ANSWER_LIMIT_MS = 240_000;

let provider: AiProvider;
let gateway: RealGateway;
let host: ReturnType<typeof gatewayHostCommands>;
let sent: () => Record<string, unknown>[];
let handlers: typeof import('../handlers');
let store: typeof import('../store').useAppStore;
let localGateway: typeof import('../gateway').localGateway;

async function until<T>(check: () => T | undefined | false, what: string): Promise<T> {
  const end = Date.now() + ANSWER_LIMIT_MS;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}; the provider was asked ${JSON.stringify(provider.asked())}\n${gateway.log().slice(-4000)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

beforeAll(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  provider = await startAiProvider({ reply: (question) => `答复：${/(频道|私信|公众号)里?的问题/.exec(question)?.[0] ?? '?'}` });
  gateway = await startRealGateway(provider.gatewayConfig());
  host = gatewayHostCommands(gateway);
  delete window.__PELMAR_IPC__;
  installNativeStandIn({ ...host.handlers, get_machine_hash: () => HASH });

  const sync = (await import('../sync/outbox')) as unknown as { singletonSendWsMessage: ReturnType<typeof vi.fn> };
  sent = () => sync.singletonSendWsMessage.mock.calls.map((c) => c[0] as Record<string, unknown>);
  ({ localGateway } = await import('../gateway'));
  const storeModule = await import('../store');
  store = storeModule.useAppStore;
  const { apiClient } = await import('../api');
  Object.assign(apiClient, {
    getBotAgentBinding: vi.fn(async () => ({ bound: true, agent_id: 'openclaw/main', device_id: HASH })),
    getAllBots: vi.fn(async () => [{ bot_id: BOT, name: 'Roadie' }]),
    getChannelMembers: vi.fn(async () => []),
    getDmChannelMembers: vi.fn(async () => [{ user_id: BOT, member_type: 'bot' }]),
  });
  storeModule.writeLocalBotIdCache([BOT]);
  store.setState({ serverUser: { id: 'u00001', username: 'ann' } });
  handlers = await import('../handlers');
  await host.serving();
  await localGateway.connect();
  expect(localGateway.getState()).toBe('authenticated');
}, 300_000);

afterAll(async () => {
  host?.close();
  await gateway?.stop();
  await provider?.close();
  removeNativeStandIn();
  vi.restoreAllMocks();
}, 60_000);

const syncedWith = (text: string) => sent().find((m) => m.type === 'sync_message' && String(m.content).includes(text));

// The gateway's own record of a user turn, under the session key it keeps it in.
const userTurns: { sessionKey: string; text: string }[] = [];
const turnIn = (sessionKey: string, text: string) => userTurns.find((t) => t.sessionKey === sessionKey && t.text.includes(text));

beforeAll(() => {
  localGateway.on('session.message', (payload) => {
    const message = (payload as { sessionKey?: string; message?: { role?: string } }) ?? {};
    if (message.message?.role !== 'user' || typeof message.sessionKey !== 'string') return;
    userTurns.push({ sessionKey: message.sessionKey, text: sessionText(payload) });
  });
});

function sessionText(payload: unknown): string {
  return JSON.stringify((payload as { message?: { content?: unknown } }).message?.content ?? '');
}

it('the gateway takes a channel mention and a DM into the sessions the bridge named, and accepts an official-account message', async () => {
  await handlers.handleGroupMention('m-real-1', CHANNEL, '@Roadie 频道里的问题', [BOT], 'u00001', [BOT]);
  await handlers.handleDmMessage(DM, '私信里的问题', BOT, 'u00001');
  await handlers.handleMpMessage({
    mp_msg_id: 'mp-real-1', bot_id: BOT, agent_id: 'openclaw/main', channel_key: MP_KEY, from_openid: 'o1', msg_type: 'text', content: '公众号的问题',
  });
  // Every request was answered by the gateway itself: the chats resolved, none failed.
  expect(host.requests.map((r) => r.method)).toEqual([
    'sessions.messages.subscribe', 'chat.send', 'sessions.messages.subscribe', 'chat.send', 'sessions.messages.subscribe', 'chat.send',
  ]);
  expect(sent().filter((m) => m.type === 'mp_reply')).toEqual([]);
  expect(store.getState().botThinkingBots[CHANNEL]).toEqual([BOT]);
  await until(() => turnIn(`agent:main:channel-${CHANNEL}`, '频道里的问题'), 'the channel turn in its session');
  await until(() => turnIn(`agent:main:dm-${DM}`, '私信里的问题'), 'the DM turn in its session');
  // The gateway runs one turn of an agent after another: the third one's record comes late, its
  // request is checked as the gateway accepted it.
  expect(host.requests.at(-1)).toMatchObject({ method: 'chat.send', params: { sessionKey: `agent:main:dm-${MP_KEY.slice(-8).toLowerCase()}`, message: '公众号的问题' } });
}, ANSWER_LIMIT_MS + 30_000);

it('the agent answers come back as the gateway\'s session messages and are posted', async () => {
  const channel = await until(() => syncedWith('答复：频道里的问题'), 'the channel answer');
  expect(channel).toMatchObject({ channel_id: CHANNEL, sender_id: BOT, sender_type: 'bot' });
  expect(store.getState().botThinkingBots[CHANNEL]).toBeUndefined();
  expect(await until(() => syncedWith('答复：私信里的问题'), 'the DM answer')).toMatchObject({ channel_id: DM, sender_id: BOT });
  expect(await until(() => sent().find((m) => m.type === 'mp_reply'), 'the mp_reply')).toEqual({
    type: 'mp_reply', mp_msg_id: 'mp-real-1', content: '答复：公众号的问题',
  });
}, 3 * ANSWER_LIMIT_MS);

it("the stuck-bot reset is done when the gateway says so", async () => {
  // The reset resolves with the gateway's answer to "sessions.reset".
  await expect(handlers.resetChannelSessions(DM)).resolves.toBe(true);
  expect(host.requests.at(-1)).toEqual({ method: 'sessions.reset', params: { key: `agent:main:dm-${DM}` } });
}, 120_000);

it("a request the gateway refuses rejects with the gateway's error", async () => {
  await expect(localGateway.request('no.such.method', {})).rejects.toThrow(/^RPC no\.such\.method: /);
}, 60_000);
