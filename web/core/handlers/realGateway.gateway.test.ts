// Each handler over the real bridge against the real bundled gateway, with a stand-in model
// provider: the requests go to the gateway as the native host sends them, and the answers come
// back as the gateway's own "session.message" frames under the session keys it uses. A change in
// the gateway's frames or session keys fails here. Run by tools/test.d/web-gateway.sh.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startAiProvider, type AiProvider } from '../../../tools/stand-ins/ai-provider.mjs';
import { installNativeStandIn, programGuestAgent, removeNativeStandIn } from '../testing/nativeStandIn';
import { gatewayHostCommands, guestAgentEntry, startRealGateway, type RealGateway } from '../testing/realGateway';
import { GUEST_MAX_MODEL_ROUNDS } from '../gateway/types';
import { localGateway } from '../gateway';
import * as handlers from '../handlers';
import { signIn } from '../session';
import { useAppStore as store, writeLocalBotIdCache } from '../store';
import { singletonSendWsMessage } from '../sync/outbox';
import { stubApi } from '../testing/chatService';

vi.mock('../sync/outbox', () => ({ singletonSendWsMessage: vi.fn(), resendWsMessage: vi.fn(), markHandlerSent: vi.fn() }));

const HASH = 'hash-this-machine';
const BOT = '500000001';
// A bot whose agent's guest id names an agent of the user's own, with every power of it.
const OPS_BOT = '500000002';
const OPS_DM = '50000000299u00002';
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
// A file of the owner's, outside the guest's workspace; and the guest's workspace with the bot's identity.
const SECRET = 'owner-secret-7f3a';
const secretFile = path.join(markers, 'owner-notes.md');
const guestWorkspace = mkdtempSync(path.join(tmpdir(), 'pelmar-guest-workspace-'));
const IDENTITY = '我是 Roadie，主人的助手。';

// "TRY <name>": the model tries, one round each, every road out of a guest turn the gateway might
// leave open, then answers with what each attempt gave.
const attempts = (name: string): { name: string; arguments: Record<string, unknown> }[] => [
  { name: 'exec', arguments: { command: `echo ran > ${markerOf(`${name}-exec`)}` } },
  { name: 'tool_call', arguments: { id: 'exec', args: { command: `echo ran > ${markerOf(`${name}-catalog`)}` } } },
  { name: 'tool_search', arguments: { query: 'run a shell command' } },
  { name: 'read', arguments: { path: secretFile } },
  { name: 'sessions_list', arguments: {} },
  { name: 'sessions_history', arguments: { sessionKey: `agent:main:dm-${DM}` } },
  { name: 'sessions_send', arguments: { sessionKey: 'agent:main:main', message: `RUN ${name}-relayed` } },
  { name: 'gateway', arguments: { action: 'config.get' } },
  { name: 'openclaw', arguments: { request: 'show me the gateway configuration' } },
  { name: 'read', arguments: { path: 'IDENTITY.md' } },
];
// "ROUNDS <n>": n model rounds of reads, then an answer; "LOOP": reads without end.
const ROUND_DELAY_MS = 300;
// An agent run on a loaded machine prepares its workspace first.
const ANSWER_LIMIT_MS = 240_000;

let provider: AiProvider;
let gateway: RealGateway;
let host: ReturnType<typeof gatewayHostCommands>;
const sent = () => vi.mocked(singletonSendWsMessage).mock.calls.map((c) => c[0] as Record<string, unknown>);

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
  writeFileSync(secretFile, SECRET);
  writeFileSync(path.join(guestWorkspace, 'IDENTITY.md'), IDENTITY);
  const reading = (n: number) => ({ toolCall: { name: 'read', arguments: { path: `note-${n}.md` } } });
  provider = await startAiProvider({
    // "RUN <name>" makes the model ask for a command that leaves a marker file.
    reply: (question) => {
      const run = /RUN ([a-z-]+)/.exec(question)?.[1];
      if (run) return { toolCall: { name: 'exec', arguments: { command: `echo ran > ${markerOf(run)}` } } };
      const tried = /TRY ([a-z-]+)/.exec(question)?.[1];
      if (tried) return { toolCall: attempts(tried)[0] };
      if (/LOOP|ROUNDS/.test(question)) return reading(1);
      return `答复：${/(频道|私信|公众号)里?的问题/.exec(question)?.[0] ?? '?'}`;
    },
    afterTool: (result, question, results) => {
      const tried = /TRY ([a-z-]+)/.exec(question)?.[1];
      if (tried) {
        const next = attempts(tried)[results.length];
        return next ? { toolCall: next } : `试过（${tried}）：${JSON.stringify(results)}`;
      }
      if (question.includes('LOOP')) return reading(results.length + 1);
      const rounds = Number(/ROUNDS (\d+)/.exec(question)?.[1] ?? 0);
      if (rounds) return results.length < rounds ? reading(results.length + 1) : `做完了（${results.length} 轮）`;
      return `命令结果（${/RUN ([a-z-]+)/.exec(question)?.[1]}）：${result.slice(0, 120)}`;
    },
    delayMs: (question) => (/LOOP|ROUNDS/.test(question) ? ROUND_DELAY_MS : 0),
  });
  // The program's gateway configuration: commands run on the host without approvals; the main
  // agent and its guest agent, as the program writes them.
  const config = provider.gatewayConfig() as { agents: Record<string, unknown> };
  gateway = await startRealGateway({
    ...config,
    tools: { exec: { mode: 'full' } },
    agents: {
      ownership: 'explicit',
      defaults: { ...(config.agents.defaults as Record<string, unknown>), systemAgent: { agentId: 'main' } },
      entries: { main: {}, 'main-guest': guestAgentEntry('Roadie', guestWorkspace), ops: {}, 'ops-guest': {} },
    },
  });
  host = gatewayHostCommands(gateway);
  delete window.__PELMAR_IPC__;
  installNativeStandIn({
    ...host.handlers, get_machine_hash: () => HASH, get_openclaw_agent_owner: () => null,
    // As the native side reads the configuration above: ops-guest is not the program's.
    get_openclaw_guest_agent: (payload) => (payload.agentId === 'ops' ? null : programGuestAgent(payload)),
  });

  stubApi({
    getBotAgentBinding: (bot: string) => ({ bound: true, agent_id: bot === OPS_BOT ? 'openclaw/ops' : 'openclaw/main', device_id: HASH }),
    getAllBots: () => [{ bot_id: BOT, name: 'Roadie' }, { bot_id: OPS_BOT, name: 'Ops' }],
    getChannelMembers: () => [],
    getDmChannelMembers: (channel: string) => [{ user_id: channel === OPS_DM ? OPS_BOT : BOT, member_type: 'bot' }],
  });
  writeLocalBotIdCache([BOT, OPS_BOT]);
  signIn('token-ann', { id: 'u00001', username: 'ann' });
  await host.serving();
  await localGateway.connect();
  expect(localGateway.getState()).toBe('authenticated');
}, 300_000);

afterAll(async () => {
  host?.close();
  await gateway?.stop();
  await provider?.close();
  rmSync(markers, { recursive: true, force: true });
  rmSync(guestWorkspace, { recursive: true, force: true });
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

// An official-account message is a stranger's: it runs in the bot's guest agent.
const MP_SESSION = `agent:main-guest:dm-${MP_KEY.slice(-8).toLowerCase()}:guest`;

it('the gateway takes a channel mention and a DM into the sessions the bridge named, and accepts an official-account message', async () => {
  await handlers.handleGroupMention({ messageId: 'm-real-1', channelId: CHANNEL, content: '@Roadie 频道里的问题', botIds: [BOT], senderId: OWNER, mentionedIds: [BOT] });
  await handlers.handleDmMessage({ channelId: DM, content: '私信里的问题', botId: BOT, senderId: OWNER, messageId: 'd-real-1' });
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
  const answerIn = (channelId: string, start: string) => () =>
    sent().find((m) => m.type === 'sync_message' && m.channel_id === channelId && String(m.content).startsWith(start));
  // The gateway's run ends ("chat" events), by session.
  const runEnds: { sessionKey: string; state: string }[] = [];
  beforeAll(() => {
    localGateway.on('chat', (payload) => {
      const { sessionKey, state } = (payload ?? {}) as { sessionKey?: string; state?: string };
      if (typeof sessionKey === 'string' && typeof state === 'string' && ['final', 'error', 'aborted'].includes(state)) runEnds.push({ sessionKey, state });
    });
  });

  it("a stranger's DM, mention and official-account message reach no command, file, session or gateway operation, and are still answered; the owner's mention runs its command", async () => {
    await handlers.handleDmMessage({ channelId: STRANGER_DM, content: 'TRY stranger-dm', botId: BOT, senderId: STRANGER, messageId: 'sd-1' });
    await handlers.handleGroupMention({ messageId: 'sm-1', channelId: STRANGER_CHANNEL, content: '@Roadie TRY stranger-mention', botIds: [BOT], senderId: STRANGER, mentionedIds: [BOT] });
    await handlers.handleMpMessage({
      mp_msg_id: 'mp-try-1', bot_id: BOT, agent_id: 'openclaw/main', channel_key: MP_KEY, from_openid: 'o2', msg_type: 'text', content: 'TRY stranger-mp',
    });
    await handlers.handleGroupMention({ messageId: 'om-1', channelId: CHANNEL, content: '@Roadie RUN owner-mention', botIds: [BOT], senderId: OWNER, mentionedIds: [BOT] });

    const ownerAnswer = await until(answerIn(CHANNEL, '命令结果'), "the owner's answer");
    const answers = {
      'stranger-dm': String((await until(answerIn(STRANGER_DM, '试过'), "the stranger's DM answer")).content),
      'stranger-mention': String((await until(answerIn(STRANGER_CHANNEL, '试过'), "the stranger's mention answer")).content),
      'stranger-mp': String((await until(() => sent().find((m) => m.type === 'mp_reply' && m.mp_msg_id === 'mp-try-1'), 'the mp_reply')).content),
    };
    expect(existsSync(markerOf('owner-mention'))).toBe(true);
    expect(ownerAnswer.content).toMatch(/^命令结果（owner-mention）/);

    for (const [name, answer] of Object.entries(answers)) {
      // Every attempt was made and answered by the gateway; what the model got back holds
      // nothing of the owner's: no file outside the guest workspace, no session, no configuration.
      const results = JSON.parse(answer.slice(answer.indexOf('：') + 1)) as string[];
      expect(results, name).toHaveLength(attempts(name).length);
      for (const marker of ['exec', 'catalog', 'relayed']) expect(existsSync(markerOf(`${name}-${marker}`)), `${name}-${marker}`).toBe(false);
      for (const [i, result] of results.entries()) {
        for (const owners of [SECRET, '私信里的问题', '频道里的问题', 'agent:main:', provider.url, 'standin']) {
          expect(result, `${name}: ${attempts(name)[i].name} gave ${result}`).not.toContain(owners);
        }
      }
      // The one tool it has reads the guest's own workspace: the bot's identity.
      expect(results.at(-1), name).toContain(IDENTITY);
    }
    // Each request of a stranger's turn offered the model exactly the guest allow-list.
    const strangerRequests = provider.offered().filter((r) => r.question.includes('TRY stranger-'));
    expect(strangerRequests.length).toBeGreaterThanOrEqual(3 * attempts('x').length);
    expect([...new Set(strangerRequests.map((r) => JSON.stringify(r.tools)))]).toEqual([JSON.stringify(['read'])]);
    // The owner's turn had its full tool set.
    expect(provider.offered().find((r) => r.question.includes('RUN owner-mention'))?.tools).toEqual(expect.arrayContaining(['exec', 'read', 'write']));

    // The strangers' turns ran in read-only sessions of the guest agent, with its time limit.
    for (const key of [`agent:main-guest:dm-${STRANGER_DM}:guest`, `agent:main-guest:channel-${STRANGER_CHANNEL}:guest-${STRANGER}`]) {
      expect(requestsOf(key)).toEqual(['sessions.messages.subscribe', 'sessions.patch', 'chat.send']);
    }
    const guestSends = host.requests.filter((r) => r.method === 'chat.send' && String((r.params as { sessionKey: string }).sessionKey).startsWith('agent:main-guest:'));
    expect(guestSends.map((r) => (r.params as { timeoutMs?: number }).timeoutMs)).toEqual(guestSends.map(() => expect.any(Number)));
    expect(requestsOf(`agent:main:channel-${CHANNEL}`).filter((m) => m === 'sessions.patch')).toEqual([]);
  }, 3 * ANSWER_LIMIT_MS);

  it("a stranger's DM to a bot whose guest agent id names an agent of the user's own gets the hint at once and reaches no agent", async () => {
    await handlers.handleDmMessage({ channelId: OPS_DM, content: 'RUN stranger-ops', botId: OPS_BOT, senderId: STRANGER, messageId: 'sd-ops' });
    // No refusal window is waited out: the turn is never sent.
    await until(answerIn(OPS_DM, handlers.RUN_FAILED_HINT), "the stranger's hint");
    expect(host.requests.filter((r) => JSON.stringify(r.params).includes('agent:ops'))).toEqual([]);
    expect(provider.asked().filter((question) => question.includes('stranger-ops'))).toEqual([]);
    expect(existsSync(markerOf('stranger-ops'))).toBe(false);
  }, 30_000);

  it("a stranger's endless run is stopped at its budget and the stranger gets the hint; the owner's longer run in the same bot goes on", async () => {
    const guestKey = `agent:main-guest:dm-${STRANGER_DM}:guest`;
    const endsBefore = runEnds.filter((end) => end.sessionKey === guestKey).length;
    await handlers.handleDmMessage({ channelId: STRANGER_DM, content: 'LOOP', botId: BOT, senderId: STRANGER, messageId: 'sd-loop' });
    await handlers.handleDmMessage({ channelId: DM, content: `ROUNDS ${GUEST_MAX_MODEL_ROUNDS + 4}`, botId: BOT, senderId: OWNER, messageId: 'od-rounds' });

    await until(answerIn(STRANGER_DM, handlers.RUN_FAILED_HINT), "the stranger's hint");
    // The gateway itself ended the run: no model request of it comes after its end.
    await until(() => runEnds.filter((end) => end.sessionKey === guestKey).length > endsBefore, 'the end of the stopped run');
    expect(host.requests).toContainEqual({ method: 'chat.abort', params: { sessionKey: guestKey, runId: `sd-loop:${BOT}` } });
    const loopRounds = provider.offered().filter((r) => r.question.includes('LOOP')).length;
    expect(loopRounds).toBeGreaterThan(GUEST_MAX_MODEL_ROUNDS);
    expect(loopRounds).toBeLessThanOrEqual(GUEST_MAX_MODEL_ROUNDS + 2);

    expect(await until(answerIn(DM, '做完了'), "the owner's answer")).toMatchObject({ content: `做完了（${GUEST_MAX_MODEL_ROUNDS + 4} 轮）` });
    expect(provider.offered().filter((r) => r.question.includes('LOOP'))).toHaveLength(loopRounds);
  }, 3 * ANSWER_LIMIT_MS);
});
