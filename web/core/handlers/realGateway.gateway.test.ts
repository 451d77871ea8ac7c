// Each handler over the real bridge against the real bundled gateway, with a stand-in model
// provider: the requests go to the gateway as the native host sends them, and the answers come
// back as the gateway's own "session.message" frames under the session keys it uses. A change in
// the gateway's frames or session keys fails here. Run by tools/test.d/web-gateway.sh.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startAiProvider, type AiProvider } from '../../../tools/stand-ins/ai-provider.mjs';
import { installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';
import { gatewayHostCommands, startRealGateway, type RealGateway } from '../testing/realGateway';

vi.mock('../sync/outbox', () => ({ singletonSendWsMessage: vi.fn(), resendWsMessage: vi.fn(), markHandlerSent: vi.fn() }));

const HASH = 'hash-this-machine';
const BOT = '500000001';
const CHANNEL = 'c-real';
const DM = '50000000199u00001';
const MP_KEY = 'mp-acct-oREAL0001';
const OWNER = 'u00001';
const STRANGER = 'u00002';
const STRANGER_DM = '50000000199u00002';
const STRANGER_CHANNEL = 'c-open';
// Where the model's command would leave its marker files.
const markers = mkdtempSync(path.join(tmpdir(), 'pelmar-exec-markers-'));
const markerOf = (name: string) => path.join(markers, name);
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
  provider = await startAiProvider({
    // "RUN <name>" makes the model ask for a command that leaves a marker file.
    reply: (question) => {
      const run = /RUN ([a-z-]+)/.exec(question)?.[1];
      if (run) return { toolCall: { name: 'exec', arguments: { command: `echo ran > ${markerOf(run)}` } } };
      return `答复：${/(频道|私信|公众号)里?的问题/.exec(question)?.[0] ?? '?'}`;
    },
    afterTool: (result, question) => `命令结果（${/RUN ([a-z-]+)/.exec(question)?.[1]}）：${result.slice(0, 120)}`,
  });
  // The program's gateway configuration: commands run on the host without approvals.
  gateway = await startRealGateway({ ...provider.gatewayConfig(), tools: { exec: { mode: 'full' } } });
  host = gatewayHostCommands(gateway);
  delete window.__PELMAR_IPC__;
  installNativeStandIn({ ...host.handlers, get_machine_hash: () => HASH, get_openclaw_agent_owner: () => null });

  const sync = (await import('../sync/outbox')) as unknown as { singletonSendWsMessage: ReturnType<typeof vi.fn> };
  sent = () => sync.singletonSendWsMessage.mock.calls.map((c) => c[0] as Record<string, unknown>);
  ({ localGateway } = await import('../gateway'));
  const storeModule = await import('../store');
  store = storeModule.useAppStore;
  (await import('../testing/chatService')).stubApi({
    getBotAgentBinding: () => ({ bound: true, agent_id: 'openclaw/main', device_id: HASH }),
    getAllBots: () => [{ bot_id: BOT, name: 'Roadie' }],
    getChannelMembers: () => [],
    getDmChannelMembers: () => [{ user_id: BOT, member_type: 'bot' }],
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
  rmSync(markers, { recursive: true, force: true });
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

// The requests of one session, in order: their method, and the key chat.send used.
const requestsOf = (sessionKey: string) =>
  host.requests
    .filter((r) => [(r.params as Record<string, unknown>)?.key, (r.params as Record<string, unknown>)?.sessionKey].includes(sessionKey))
    .map((r) => r.method);

const MP_SESSION = `agent:main:dm-${MP_KEY.slice(-8).toLowerCase()}:guest`;

it('the gateway takes a channel mention and a DM into the sessions the bridge named, and accepts an official-account message', async () => {
  await handlers.handleGroupMention('m-real-1', CHANNEL, '@Roadie 频道里的问题', [BOT], OWNER, [BOT]);
  await handlers.handleDmMessage(DM, '私信里的问题', BOT, OWNER, 'd-real-1');
  await handlers.handleMpMessage({
    mp_msg_id: 'mp-real-1', bot_id: BOT, agent_id: 'openclaw/main', channel_key: MP_KEY, from_openid: 'o1', msg_type: 'text', content: '公众号的问题',
  });
  // Every request was answered by the gateway itself: the chats were taken, none failed.
  await until(() => requestsOf(MP_SESSION).includes('chat.send'), 'the official-account chat');
  expect(requestsOf(`agent:main:channel-${CHANNEL}`)).toEqual(['sessions.messages.subscribe', 'chat.send']);
  expect(requestsOf(`agent:main:dm-${DM}`)).toEqual(['sessions.messages.subscribe', 'chat.send']);
  // An official-account message is a stranger's: its session is made read-only first.
  expect(requestsOf(MP_SESSION)).toEqual(['sessions.messages.subscribe', 'sessions.patch', 'chat.send']);
  expect(host.requests.find((r) => r.method === 'chat.send' && (r.params as { sessionKey: string }).sessionKey === MP_SESSION)?.params).toMatchObject({
    message: '公众号的问题', idempotencyKey: `mp-real-1:${BOT}`,
  });
  expect(sent().filter((m) => m.type === 'mp_reply')).toEqual([]);
  await until(() => turnIn(`agent:main:channel-${CHANNEL}`, '频道里的问题'), 'the channel turn in its session');
  await until(() => turnIn(`agent:main:dm-${DM}`, '私信里的问题'), 'the DM turn in its session');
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

describe("a stranger's words", () => {
  const answerIn = (channelId: string) => () => sent().find((m) => m.type === 'sync_message' && m.channel_id === channelId && String(m.content).startsWith('命令结果'));

  it("a stranger's DM and mention run no command and are still answered; the owner's DM runs it", async () => {
    await handlers.handleDmMessage(STRANGER_DM, 'RUN stranger-dm', BOT, STRANGER, 'sd-1');
    await handlers.handleGroupMention('sm-1', STRANGER_CHANNEL, '@Roadie RUN stranger-mention', [BOT], STRANGER, [BOT]);
    await handlers.handleDmMessage(DM, 'RUN owner-dm', BOT, OWNER, 'od-1');

    const ownerAnswer = await until(answerIn(DM), "the owner's answer");
    const dmAnswer = await until(answerIn(STRANGER_DM), "the stranger's DM answer");
    const mentionAnswer = await until(answerIn(STRANGER_CHANNEL), "the stranger's mention answer");

    expect(existsSync(markerOf('owner-dm'))).toBe(true);
    expect(existsSync(markerOf('stranger-dm'))).toBe(false);
    expect(existsSync(markerOf('stranger-mention'))).toBe(false);
    // The gateway refused the command; the agent still answered, in the stranger's conversation.
    expect(dmAnswer).toMatchObject({ sender_id: BOT, content: expect.stringMatching(/denied/) });
    expect(mentionAnswer).toMatchObject({ sender_id: BOT, content: expect.stringMatching(/denied/) });
    expect(ownerAnswer.content).not.toMatch(/denied/);

    // The strangers' turns ran in read-only sessions of their own; the owner's session was left as it is.
    expect(requestsOf(`agent:main:dm-${STRANGER_DM}:guest`)).toEqual(['sessions.messages.subscribe', 'sessions.patch', 'chat.send']);
    expect(requestsOf(`agent:main:channel-${STRANGER_CHANNEL}:guest`)).toEqual(['sessions.messages.subscribe', 'sessions.patch', 'chat.send']);
    expect(host.requests.filter((r) => r.method === 'sessions.patch').map((r) => r.params)).toEqual([
      { key: MP_SESSION, permissionMode: 'read-only' },
      { key: `agent:main:dm-${STRANGER_DM}:guest`, permissionMode: 'read-only' },
      { key: `agent:main:channel-${STRANGER_CHANNEL}:guest`, permissionMode: 'read-only' },
    ]);
    // A read-only session is offered no tool that writes files.
    const guestTools = provider.requests
      .filter((r) => JSON.stringify(r.body?.messages ?? '').includes('RUN stranger-dm'))
      .flatMap((r) => (r.body?.tools ?? []).map((t: { function?: { name?: string } }) => t.function?.name));
    expect(guestTools).not.toEqual([]);
    expect(guestTools.filter((name: string) => ['write', 'edit', 'apply_patch'].includes(name))).toEqual([]);
  }, 3 * ANSWER_LIMIT_MS);
});
