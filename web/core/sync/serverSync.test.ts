import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../testing/fakeWebSocket';
import { MACHINE_HASH, startHarness, stopHarness, type Harness } from '../testing/syncHarness';
import { settle } from '../testing/settle';
import type { ChatServiceCalls } from '../testing/chatService';

vi.mock('../handlers', () => ({
  handleDmMessage: vi.fn(async () => {}),
  handleGroupMention: vi.fn(async () => {}),
  handleMpMessage: vi.fn(async () => {}),
  stripContinueMarker: (text: string) => ({ cleanContent: text, hasContinue: false }),
  currentRelay: () => null,
  errorText: String,
}));

let h: Harness;
let api: ChatServiceCalls;
let sync: typeof import('./serverSync');
let outbox: typeof import('./outbox');
let session: typeof import('../session');
let wsUrl: string;

beforeEach(async () => {
  h = startHarness();
  api = (await import('../testing/chatService')).stubApi({ getBots: () => ({ devices: [{ device_id: MACHINE_HASH, bots: [{ bot_id: '123456789' }] }] }) });
  sync = await import('./serverSync');
  outbox = await import('./outbox');
  session = await import('../session');
  session.signIn('tok', { id: 'u00001', username: 'ann' });
  wsUrl = (await import('../service/config')).SERVER_WS_URL;
});

afterEach(stopHarness);

// Signs `userId` in (unless they are) and opens their socket, as the root does at a sign-in.
function connectAs(userId: string, hash: string): void {
  if (session.signedInUserId() !== userId) session.signIn(`tok-${userId}`, { id: userId, username: userId });
  sync.connectServerSocket(hash);
}

function types(socket: FakeWebSocket) {
  return socket.frames().map((f) => f.type);
}

function reply(n: number, content = `answer ${n}`) {
  return { type: 'sync_message', message_id: `m-${n}`, channel_id: 'c95x', sender_id: '123456789', content };
}

describe('opening the socket', () => {
  it('registers with the user and machine hash, refreshes the local bots, then flushes the queue in order', async () => {
    outbox.singletonSendWsMessage(reply(1));
    outbox.singletonSendWsMessage(reply(2));
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    expect(socket.url).toBe(wsUrl);
    expect(wsUrl).toMatch(/^wss?:\/\/.+\/ws$/);
    expect(socket.sent).toEqual([]);

    socket.open();
    expect(socket.frames()).toEqual([
      { type: 'register', user_id: 'u00001', machine_hash: MACHINE_HASH },
      reply(1),
      reply(2),
    ]);
    expect(sync.isServerSocketConnected()).toBe(true);
    await settle();
    expect(api.getBots).toHaveBeenCalledWith('u00001', MACHINE_HASH);
    expect((await import('./localBots')).localBotIds).toEqual(['123456789']);
  });

  it.each([
    ['no user id', '', MACHINE_HASH],
    ['no machine hash', 'u00001', ''],
  ])('with %s it neither registers nor refreshes', async (_case, user, hash) => {
    connectAs(user, hash);
    FakeWebSocket.latest().open();
    await settle();
    expect(FakeWebSocket.latest().sent).toEqual([]);
    expect(api.getBots).not.toHaveBeenCalled();
  });

  it('opens one socket while one is opening or open', () => {
    connectAs('u00001', MACHINE_HASH);
    connectAs('u00001', MACHINE_HASH);
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(h.logged('[ServerSync] Singleton Already connecting, skip')).toBe(true);
    FakeWebSocket.latest().open();
    connectAs('u00001', MACHINE_HASH);
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(h.logged('[ServerSync] Singleton Already connected')).toBe(true);
  });

  it("a connect for another user closes the first user's socket and registers the new user on a new one", () => {
    connectAs('u00001', MACHINE_HASH);
    const first = FakeWebSocket.latest();
    first.open();
    connectAs('u00002', MACHINE_HASH);
    expect(first.closedByClient).toBe(true);
    expect(FakeWebSocket.instances).toHaveLength(2);
    FakeWebSocket.latest().open();
    expect(FakeWebSocket.latest().frames()[0]).toEqual({ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH });
  });

  it('a socket that cannot be created is logged and not retried', async () => {
    FakeWebSocket.refuseNext = 'bad url';
    connectAs('u00001', MACHINE_HASH);
    expect(h.logged('[ServerSync] Singleton Failed to create WebSocket:')).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeWebSocket.instances).toHaveLength(0);
    // not stuck "connecting": the next call tries again
    connectAs('u00001', MACHINE_HASH);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });
});

describe('keep-alive and reconnect', () => {
  it('pings every 30 s while open and stops when the socket closes', async () => {
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    socket.open();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(types(socket)).toEqual(['register']);
    await vi.advanceTimersByTimeAsync(1);
    expect(types(socket)).toEqual(['register', 'ping']);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(types(socket)).toEqual(['register', 'ping', 'ping']);
    socket.serverClose();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(types(socket)).toEqual(['register', 'ping', 'ping']);
  });

  it('reconnects 3 s after a close with the same user and hash, without limit', async () => {
    connectAs('u00001', MACHINE_HASH);
    FakeWebSocket.latest().open();
    for (let round = 1; round <= 3; round++) {
      FakeWebSocket.latest().serverClose();
      expect(sync.isServerSocketConnected()).toBe(false);
      await vi.advanceTimersByTimeAsync(2_999);
      expect(FakeWebSocket.instances).toHaveLength(round);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeWebSocket.instances).toHaveLength(round + 1);
    }
    FakeWebSocket.latest().open();
    expect(FakeWebSocket.latest().frames()[0]).toEqual({ type: 'register', user_id: 'u00001', machine_hash: MACHINE_HASH });
  });

  it('an error followed by a close schedules one reconnect', async () => {
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    socket.fail();
    expect(h.logged('[ServerSync] Singleton Error:')).toBe(true);
    socket.serverClose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('a connect for another user while closed replaces the pending reconnect and the old socket stays silent', async () => {
    connectAs('u00001', MACHINE_HASH);
    const first = FakeWebSocket.latest();
    first.open();
    first.serverClose();
    connectAs('u00002', MACHINE_HASH);
    const second = FakeWebSocket.latest();
    expect(FakeWebSocket.instances).toHaveLength(2);
    expect(first.onclose).toBeNull();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
    second.open();
    expect(second.frames()[0]).toEqual({ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH });
  });

  it('events of a replaced socket are ignored', async () => {
    connectAs('u00001', MACHINE_HASH);
    const first = FakeWebSocket.latest();
    const staleClose = first.onclose!;
    first.fail(); // clears "connecting" without a close
    connectAs('u00001', MACHINE_HASH);
    const second = FakeWebSocket.latest();
    second.open();
    staleClose(new CloseEvent('close'));
    expect(sync.isServerSocketConnected()).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('tells the connection listener of each open and close', () => {
    const seen: boolean[] = [];
    sync.setConnectionListener((open) => seen.push(open));
    connectAs('u00001', MACHINE_HASH);
    FakeWebSocket.latest().open();
    FakeWebSocket.latest().serverClose();
    expect(seen).toEqual([true, false]);
  });
});

describe('sending', () => {
  it('sends at once while open and queues while closed, without limit', async () => {
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    socket.open();
    outbox.singletonSendWsMessage(reply(1));
    expect(socket.frames().at(-1)).toEqual(reply(1));

    socket.serverClose();
    for (let n = 2; n <= 120; n++) outbox.singletonSendWsMessage(reply(n));
    expect(h.logged('[ServerSync] Singleton WebSocket not OPEN (state=3), queued')).toBe(true);
    await vi.advanceTimersByTimeAsync(3_000);
    const next = FakeWebSocket.latest();
    next.open();
    const sent = next.frames();
    expect(sent[0].type).toBe('register');
    expect(sent.slice(1).map((f) => f.message_id)).toEqual(Array.from({ length: 119 }, (_, i) => `m-${i + 2}`));
  });

  it('drops the same channel, sender and content within 10 s, queued or not', async () => {
    const same = { type: 'sync_message', channel_id: 'c1', sender_id: 's1', content: 'hello' };
    outbox.singletonSendWsMessage({ ...same, message_id: 'a' });
    outbox.singletonSendWsMessage({ ...same, message_id: 'b' });
    expect(h.logged('[ServerSync] Content duplicate, skipping sync: c1:s1:hello')).toBe(true);
    outbox.singletonSendWsMessage({ ...same, content: 'other', message_id: 'c' });
    outbox.singletonSendWsMessage({ ...same, sender_id: 's2', message_id: 'd' });
    await vi.advanceTimersByTimeAsync(9_999);
    outbox.singletonSendWsMessage({ ...same, message_id: 'e' });
    await vi.advanceTimersByTimeAsync(1);
    outbox.singletonSendWsMessage({ ...same, message_id: 'f' });
    outbox.singletonSendWsMessage({ type: 'mp_reply', mp_msg_id: 'x', content: 'hello' });
    outbox.singletonSendWsMessage({ type: 'mp_reply', mp_msg_id: 'x', content: 'hello' });

    sync.connectServerSocket('');
    FakeWebSocket.latest().open();
    expect(FakeWebSocket.latest().frames().map((f) => f.message_id ?? f.mp_msg_id)).toEqual(['a', 'c', 'd', 'f', 'x', 'x']);
  });

  it('cuts the logged duplicate key to 60 characters', () => {
    const long = { type: 'sync_message', channel_id: 'c1', sender_id: 's1', content: 'x'.repeat(200) };
    outbox.singletonSendWsMessage(long);
    outbox.singletonSendWsMessage(long);
    const line = h.logs.find((l) => l.startsWith('[ServerSync] Content duplicate, skipping sync:'))!;
    expect(line).toBe(`[ServerSync] Content duplicate, skipping sync: c1:s1:${'x'.repeat(54)}`);
  });

  it('records the ids it sends for 30 s; the minute cleanup forgets older ones', async () => {
    outbox.singletonSendWsMessage({ type: 'sync_message', message_id: 'mine', channel_id: 'c', sender_id: 's', content: 't' });
    expect(outbox.isRecentlySent('mine')).toBe(true);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(outbox.isRecentlySent('mine')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(outbox.isRecentlySent('mine')).toBe(false);
    expect(outbox.currentOutbox()!.sentIds.has('mine')).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(outbox.currentOutbox()!.sentIds.has('mine')).toBe(false);
  });
});

describe('handler marks', () => {
  it('count for 30 s and an older mark is dropped when asked', async () => {
    outbox.markHandlerSent('bot-msg');
    expect(outbox.wasHandlerSent('bot-msg')).toBe(true);
    expect(outbox.wasHandlerSent('other')).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(outbox.wasHandlerSent('bot-msg')).toBe(false);
    vi.setSystemTime(Date.now() - 60_000);
    expect(outbox.wasHandlerSent('bot-msg')).toBe(false);
  });
});

describe('signing out', () => {
  async function signedInSocket() {
    const { useAppStore } = await import('../store');
    const session = await import('../session');
    const handlers = await import('../handlers');
    session.signIn('tok', { id: 'u00001', username: 'ann' });
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    socket.open();
    await settle();
    return { store: useAppStore, session, handlers, socket };
  }

  const chatFrame = { message_id: 'm-after', channel_id: 'c95x', sender_id: 'u00009', content: '@bot hi', mentioned_ids: ['123456789'] };

  it.each([
    { name: 'logout', signOut: (session: typeof import('../session')) => session.signOut() },
    { name: 'an expired session', signOut: (session: typeof import('../session')) => session.dropSignIn() },
  ])('by $name closes the socket for good and drops what was queued for the user', async ({ signOut }) => {
    const { session, socket } = await signedInSocket();
    socket.serverClose();
    outbox.singletonSendWsMessage(reply(1));
    signOut(session);
    expect(sync.isServerSocketConnected()).toBe(false);
    // The pending reconnect of the closed socket is cancelled.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);

    session.signIn('tok-2', { id: 'u00002', username: 'bob' });
    connectAs('u00002', MACHINE_HASH);
    FakeWebSocket.latest().open();
    expect(FakeWebSocket.latest().frames()).toEqual([{ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH }]);
  });

  it("a message posted after the user signed out is not sent on the next user's socket", async () => {
    const { session, socket } = await signedInSocket();
    socket.serverClose();
    session.signOut();
    // A handler of the signed-out user finishing late.
    outbox.singletonSendWsMessage(reply(1));

    session.signIn('tok-2', { id: 'u00002', username: 'bob' });
    connectAs('u00002', MACHINE_HASH);
    FakeWebSocket.latest().open();
    outbox.singletonSendWsMessage(reply(2));
    expect(FakeWebSocket.latest().frames()).toEqual([{ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH }, reply(2)]);
  });

  it('a frame that still arrives for the signed-out user reaches no store and no handler', async () => {
    const { store, session, handlers, socket } = await signedInSocket();
    const handler = socket.onmessage!;
    session.signOut();
    expect(socket.closedByClient).toBe(true);
    // Delivered by the browser after the close was asked for.
    handler(new MessageEvent('message', { data: JSON.stringify(chatFrame) }));
    await settle();
    expect(store.getState().serverMessages).toEqual({});
    expect(handlers.handleGroupMention).not.toHaveBeenCalled();
    expect(h.logged('[ServerSync] Ignoring message of an old socket')).toBe(true);
  });

  it('a socket of a user other than the one signed in delivers nothing', async () => {
    const { useAppStore } = await import('../store');
    const handlers = await import('../handlers');
    connectAs('u00001', MACHINE_HASH);
    const socket = FakeWebSocket.latest();
    socket.open();
    const handler = socket.onmessage!;
    session.signIn('tok', { id: 'u00002', username: 'bob' });
    handler(new MessageEvent('message', { data: JSON.stringify(chatFrame) }));
    await settle();
    expect(useAppStore.getState().serverMessages).toEqual({});
    expect(handlers.handleGroupMention).not.toHaveBeenCalled();
    expect(h.logged('[ServerSync] Ignoring message of an old socket')).toBe(true);
  });
});
