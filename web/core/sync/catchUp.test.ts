// The realtime socket drops and comes back: what was posted meanwhile is caught up from the history
// and answered once, and a reply whose socket closed under it reaches the service after the
// reconnect. Real sync modules and handlers over a hand-driven socket and the fake gateway bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeGateway } from '../testing/fakeGateway';
import { FakeWebSocket } from '../testing/fakeWebSocket';
import { MACHINE_HASH, startHarness, stopHarness, type Harness } from '../testing/syncHarness';

vi.mock('../gateway', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../gateway')>();
  const { FakeGateway } = await import('../testing/fakeGateway');
  return { ...actual, localGateway: new FakeGateway() };
});

const USER = 'u00001';
const OTHER = 'u00002';
const BOT = '100000001';
const CHANNEL = 'c95lobby';
const SESSION = `agent:alpha-guest:channel-${CHANNEL}:guest-${OTHER}`;
const DM = `${BOT}99${OTHER}`;
const DM_SESSION = `agent:alpha-guest:dm-${DM}:guest`;

interface Posted {
  id: string;
  channel: string;
  sender: string;
  content: string;
  timestamp: number;
  mentionedIds: string[];
}

let gateway: FakeGateway;
let sync: typeof import('./serverSync');
let store: typeof import('../store').useAppStore;
let session: typeof import('../session');
// What the chat service holds, per conversation.
let history: Map<string, Posted[]>;
let syncCalls: import('vitest').Mock;
let harness: Harness;

beforeEach(async () => {
  harness = startHarness();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  history = new Map();
  gateway = (await import('../gateway')).localGateway as unknown as FakeGateway;
  gateway.reset();
  const { stubApi } = await import('../testing/chatService');
  const calls = stubApi({
    getBots: () => ({ devices: [{ device_id: MACHINE_HASH, bots: [{ bot_id: BOT }] }] }),
    getBotAgentBinding: () => ({ bound: true, agent_id: 'openclaw/alpha', device_id: MACHINE_HASH }),
    getAllBots: () => [{ bot_id: BOT, name: 'Alpha' }],
    getChannelMembers: () => [{ member_id: BOT }, { member_id: OTHER }, { member_id: USER }],
    getDMs: (userId: string) => (userId === BOT ? [{ id: DM, friendId: OTHER, friendName: OTHER, unreadCount: 0, member_count: 2 }] : []),
    getDmChannelMembers: () => [{ user_id: BOT, member_type: 'bot' }, { user_id: OTHER, member_type: 'user' }],
    syncMessages: ({ channel_id, limit }: { channel_id: string; limit: number }) => ({
      messages: (history.get(channel_id) ?? []).slice(-limit).map((m) => ({
        id: m.id, senderId: m.sender, senderName: m.sender, senderType: m.sender === BOT ? 'bot' : 'user',
        content: m.content, timestamp: m.timestamp, mentionedIds: m.mentionedIds,
      })),
      has_more: false,
    }),
  });
  syncCalls = calls.syncMessages;
  store = (await import('../store')).useAppStore;
  session = await import('../session');
  session.signIn('token', { id: USER, username: 'ann' });
  sync = await import('./serverSync');
});

afterEach(async () => {
  session.signOut();
  await stopHarness();
});

// Posts as the chat service does: stored, and pushed to the open socket unless `offline`.
function post(message: Omit<Posted, 'timestamp' | 'mentionedIds'> & { mentionedIds?: string[] }, socket: FakeWebSocket | null): void {
  const stored = { mentionedIds: [], timestamp: Date.now(), ...message };
  const list = history.get(message.channel) ?? [];
  if (list.some((m) => m.id === message.id)) return;
  list.push(stored);
  history.set(message.channel, list);
  socket?.receive({
    type: 'message', message_id: stored.id, channel_id: stored.channel, sender_id: stored.sender, sender_name: stored.sender,
    sender_type: stored.sender === BOT ? 'bot' : 'user', content: stored.content, timestamp: stored.timestamp, mentioned_ids: stored.mentionedIds,
  });
}

const mention = (id: string, socket: FakeWebSocket | null) =>
  post({ id, channel: CHANNEL, sender: OTHER, content: `@Alpha question ${id}`, mentionedIds: [BOT] }, socket);

// The bot replies a socket carried, as the service receives them.
function replies(socket: FakeWebSocket): Record<string, unknown>[] {
  return socket.frames().filter((f) => f.type === 'sync_message');
}

// The service takes in what the socket carried (stored once per id) and echoes it back.
function serviceReceives(socket: FakeWebSocket, { echo = true } = {}): void {
  for (const frame of replies(socket)) {
    post({ id: String(frame.message_id), channel: String(frame.channel_id), sender: String(frame.sender_id), content: String(frame.content) }, echo ? socket : null);
  }
}

async function openSocket(): Promise<FakeWebSocket> {
  await vi.advanceTimersByTimeAsync(3_000);
  if (FakeWebSocket.instances.length === 0) sync.connectServerSocket(MACHINE_HASH);
  const socket = FakeWebSocket.latest();
  socket.open();
  await vi.advanceTimersByTimeAsync(0);
  return socket;
}

async function answerEach(sessionKey: string, count: number): Promise<void> {
  for (let i = 0; i < count; i += 1) {
    await vi.waitFor(() => expect(gateway.isRunning(sessionKey), JSON.stringify(gateway.chats.map((c) => c.idempotencyKey))).toBe(true));
    const question = [...gateway.chats].reverse().find((c) => c.sessionKey === sessionKey)!;
    gateway.answer(sessionKey, `answer to ${question.message.split('\n')[0]}`);
    await vi.advanceTimersByTimeAsync(0);
  }
}

const stored = (channel: string) => store.getState().serverMessages[channel] ?? [];
const answersIn = (channel: string) => (history.get(channel) ?? []).filter((m) => m.sender === BOT).map((m) => m.content);

describe('after the realtime socket comes back', () => {
  it('what another user posted while it was down is caught up and answered once, what it carried is not asked again', async () => {
    const first = await openSocket();
    mention('m-1', first);
    await answerEach(SESSION, 1);
    serviceReceives(first);

    first.serverClose();
    vi.advanceTimersByTime(1_000);
    mention('m-2', null);
    mention('m-3', null);
    post({ id: 'd-1', channel: DM, sender: OTHER, content: 'a DM while you were away' }, null);

    const second = await openSocket();
    expect(second).not.toBe(first);
    await answerEach(SESSION, 2);
    await answerEach(DM_SESSION, 1);
    serviceReceives(second);

    expect(gateway.chats.map((c) => c.idempotencyKey)).toEqual([`m-1:${BOT}`, `m-2:${BOT}`, `d-1:${BOT}`, `m-3:${BOT}`]);
    expect(answersIn(CHANNEL)).toEqual(['answer to @Alpha question m-1', 'answer to @Alpha question m-2', 'answer to @Alpha question m-3']);
    expect(answersIn(DM)).toEqual(['answer to a DM while you were away']);
    expect(stored(CHANNEL).map((m) => m.id)).toEqual(expect.arrayContaining(['m-2', 'm-3']));

    // A second drop with nothing new asks nothing.
    second.serverClose();
    await openSocket();
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.chats).toHaveLength(4);
  });

  it('a mention or DM frame delivered again minutes later is not asked again', async () => {
    const socket = await openSocket();
    mention('m-1', socket);
    post({ id: 'd-1', channel: DM, sender: OTHER, content: 'a DM' }, socket);
    await answerEach(SESSION, 1);
    await answerEach(DM_SESSION, 1);
    await vi.advanceTimersByTimeAsync(120_000);
    for (const message of [...history.get(CHANNEL)!, ...history.get(DM)!].filter((m) => m.sender === OTHER)) {
      socket.receive({
        type: 'message', message_id: message.id, channel_id: message.channel, sender_id: OTHER, sender_name: OTHER,
        sender_type: 'user', content: message.content, timestamp: message.timestamp, mentioned_ids: message.mentionedIds,
      });
    }
    await vi.advanceTimersByTimeAsync(1_000);
    expect(gateway.chats.map((c) => c.idempotencyKey).sort()).toEqual([`d-1:${BOT}`, `m-1:${BOT}`]);
  });

  it('reads the channels of the communities, at most the last 10 minutes, and nothing from before the sign-in', async () => {
    store.setState({ servers: [{ id: 's1', name: 'S', icon: '', owner_id: USER, role: 'owner', channels: [{ id: CHANNEL, name: 'lobby', type: 'text' }] }] });
    mention('before-sign-in', null);
    vi.advanceTimersByTime(60_000);
    const first = await openSocket();
    first.serverClose();
    vi.advanceTimersByTime(1_000);
    mention('m-1', null);
    const second = await openSocket();
    await answerEach(SESSION, 1);
    second.serverClose();
    vi.advanceTimersByTime(11 * 60_000);
    mention('m-stale', null);
    vi.setSystemTime(Date.now() + 11 * 60_000);
    await openSocket();
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.chats.map((c) => c.idempotencyKey)).toEqual([`m-1:${BOT}`]);
    expect(syncCalls.mock.calls.every(([query]) => (query as { limit: number }).limit === 50)).toBe(true);
  });

  it('a reply whose socket closed under it reaches the service after the reconnect, once, and is shown confirmed only then', async () => {
    const first = await openSocket();
    mention('m-1', first);
    await answerEach(SESSION, 1);
    const [reply] = replies(first);
    const id = String(reply.message_id);
    // The socket closes before the service took the reply in.
    first.serverClose();
    expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('pending');

    const second = await openSocket();
    await vi.waitFor(() => expect(replies(second).map((f) => f.message_id)).toEqual([id]));
    expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('pending');
    serviceReceives(second);
    await vi.advanceTimersByTimeAsync(0);
    expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('confirmed');
    expect(answersIn(CHANNEL)).toEqual(['answer to @Alpha question m-1']);
  });

  it('a reply the service got without an echo is confirmed from the history and not sent again', async () => {
    const first = await openSocket();
    mention('m-1', first);
    await answerEach(SESSION, 1);
    serviceReceives(first, { echo: false });
    first.serverClose();
    const id = String(replies(first)[0].message_id);

    const second = await openSocket();
    await vi.waitFor(() => expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('confirmed'));
    expect(replies(second)).toEqual([]);
  });

  it('a reply sent again that still does not reach the service is shown failed at the next reconnect', async () => {
    const first = await openSocket();
    mention('m-1', first);
    await answerEach(SESSION, 1);
    const id = String(replies(first)[0].message_id);
    first.serverClose();
    const second = await openSocket();
    await vi.waitFor(() => expect(replies(second)).toHaveLength(1));
    second.serverClose();
    const third = await openSocket();
    await vi.waitFor(() => expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('failed'));
    expect(replies(third)).toEqual([]);
  });
});

describe('two questions with the same answer', () => {
  it('each get their reply on the service, each shown pending until the service has it', async () => {
    const socket = await openSocket();
    mention('m-1', socket);
    mention('m-2', socket);
    for (let i = 0; i < 2; i += 1) {
      await vi.waitFor(() => expect(gateway.isRunning(SESSION)).toBe(true));
      gateway.answer(SESSION, '好的');
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(gateway.chats.map((c) => c.idempotencyKey)).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
    const ids = replies(socket).map((f) => String(f.message_id));
    expect(new Set(ids).size).toBe(2);
    expect(ids.map((id) => stored(CHANNEL).find((m) => m.id === id)?.status)).toEqual(['pending', 'pending']);
    serviceReceives(socket);
    await vi.advanceTimersByTimeAsync(0);
    expect(answersIn(CHANNEL)).toEqual(['好的', '好的']);
    expect(ids.map((id) => stored(CHANNEL).find((m) => m.id === id)?.status)).toEqual(['confirmed', 'confirmed']);
  });

  it('an answer the gateway delivers twice for one question is posted once', async () => {
    const socket = await openSocket();
    mention('m-1', socket);
    await vi.waitFor(() => expect(gateway.isRunning(SESSION)).toBe(true));
    gateway.answer(SESSION, '好的', undefined, { end: false });
    await vi.advanceTimersByTimeAsync(6_000);
    gateway.answer(SESSION, '好的');
    await vi.advanceTimersByTimeAsync(0);
    serviceReceives(socket);
    await vi.advanceTimersByTimeAsync(0);
    expect(answersIn(CHANNEL)).toEqual(['好的']);
    expect(stored(CHANNEL).filter((m) => m.senderId === BOT).map((m) => m.status)).toEqual(['confirmed']);
  });
});

describe('a message deleted on the service', () => {
  it('withdraws its question while it waits in the queue: it is never asked, the next one is', async () => {
    const socket = await openSocket();
    mention('m-1', socket);
    mention('m-2', socket);
    await vi.waitFor(() => expect(gateway.isRunning(SESSION)).toBe(true));
    history.set(CHANNEL, history.get(CHANNEL)!.filter((m) => m.id !== 'm-2'));
    socket.receive({ type: 'message_deleted', channel_id: CHANNEL, message_id: 'm-2' });
    await answerEach(SESSION, 1);
    mention('m-3', socket);
    await answerEach(SESSION, 1);
    expect(gateway.chats.map((c) => c.idempotencyKey)).toEqual([`m-1:${BOT}`, `m-3:${BOT}`]);
    expect(stored(CHANNEL).map((m) => m.id)).not.toContain('m-2');
  });
});

describe('two reconnects while the service answers a catch-up slowly', () => {
  it('catch up one at a time, and a reply the service has is never shown failed', async () => {
    const first = await openSocket();
    mention('m-1', first);
    await answerEach(SESSION, 1);
    const id = String(replies(first)[0].message_id);
    // The socket closes before the service took the reply in.
    first.serverClose();
    let release = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    let reading = 0;
    let most = 0;
    const read = syncCalls.getMockImplementation()!;
    syncCalls.mockImplementation(async (...args: unknown[]) => {
      most = Math.max(most, (reading += 1));
      try {
        await slow;
        return await read(...args);
      } finally {
        reading -= 1;
      }
    });
    const shown = new Set<string | undefined>();
    const stopWatching = store.subscribe((state) => shown.add(state.serverMessages[CHANNEL]?.find((m) => m.id === id)?.status));
    const second = await openSocket();
    second.serverClose();
    const third = await openSocket();
    release();
    await vi.waitFor(() => expect(replies(third).map((f) => f.message_id)).toEqual([id]));
    serviceReceives(third);
    const done = () => harness.logs.filter((line) => line.includes('Caught up after the reconnect')).length;
    await vi.waitFor(() => expect(done()).toBe(2));
    stopWatching();
    expect(most).toBe(1);
    expect(stored(CHANNEL).find((m) => m.id === id)?.status).toBe('confirmed');
    expect(shown).not.toContain('failed');
    expect(answersIn(CHANNEL)).toEqual(['answer to @Alpha question m-1']);
  });
});
