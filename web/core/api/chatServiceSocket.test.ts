// The realtime socket of the chat service stand-in, driven by a page WebSocket.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../../tools/stand-ins/chat-service.mjs';
import type { ApiClient } from './client';

let service: ChatService;
let Client: typeof ApiClient;
const { alice, bob } = DEMO_ACCOUNTS;
const sockets: WebSocket[] = [];

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  ({ ApiClient: Client } = await import('./index'));
});

afterEach(() => {
  for (const socket of sockets.splice(0)) socket.close();
});

afterAll(async () => {
  await service.close();
  localStorage.clear();
});

interface Peer {
  socket: WebSocket;
  frames: any[];
  next(test: (frame: any) => boolean, timeoutMs?: number): Promise<any>;
  send(frame: unknown): void;
}

// A socket of the page; `next` resolves with the first frame (already received or still to come)
// that passes the test.
async function connect(register?: { user_id: string; machine_hash: string }): Promise<Peer> {
  const socket = new WebSocket(service.wsUrl);
  sockets.push(socket);
  const frames: any[] = [];
  const waiters: { test: (f: any) => boolean; resolve: (f: any) => void }[] = [];
  socket.onmessage = (event) => {
    const frame = JSON.parse(String(event.data));
    frames.push(frame);
    for (const w of waiters.splice(0)) if (w.test(frame)) w.resolve(frame);
      else waiters.push(w);
  };
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  const peer: Peer = {
    socket,
    frames,
    send: (frame) => socket.send(typeof frame === 'string' ? frame : JSON.stringify(frame)),
    next: (test, timeoutMs = 3000) => {
      const found = frames.find(test);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no matching frame')), timeoutMs);
        waiters.push({ test, resolve: (f) => (clearTimeout(timer), resolve(f)) });
      });
    },
  };
  if (register) {
    peer.send({ type: 'register', ...register });
    await peer.next((f) => f.type === 'ack');
  }
  return peer;
}

function clientOf(userId: string): ApiClient {
  const client = new Client();
  client.setToken(service.signIn(userId));
  return client;
}

async function lobbyId(client: ApiClient): Promise<string> {
  const community = (await client.getCommunities()).find((c) => c.name === '演示社区')!;
  return (await client.getChannels(community.id))[0].id;
}

describe('realtime socket', () => {
  it('records register and ping, and delivers a posted message to every member as a chat frame', async () => {
    const a = await connect({ user_id: alice.id, machine_hash: 'hash-a' });
    const b = await connect({ user_id: bob.id, machine_hash: 'hash-b' });
    a.send({ type: 'ping' });
    await service.waitForFrame((e) => e.frame.type === 'ping' && e.user_id === alice.id);

    const bobClient = clientOf(bob.id);
    const lobby = await lobbyId(bobClient);
    await bobClient.sendMessage({ channelId: lobby, id: 'm-live-1', content: '@alice 看这里', senderId: bob.id, senderName: 'bob', mentionedIds: [alice.id], mentions: [{ userId: alice.id, name: 'alice', offset: 0, length: 6 }] });
    for (const peer of [a, b]) {
      await expect(peer.next((f) => f.message_id === 'm-live-1')).resolves.toMatchObject({
        channel_id: lobby,
        sender_id: bob.id,
        sender_name: 'bob',
        sender_type: 'user',
        content: '@alice 看这里',
        mentioned_ids: [alice.id],
        mentions: [{ user_id: alice.id, name: 'alice', offset: 0, length: 6 }],
        user_xp: expect.any(Number),
      });
    }
  });

  it("stores a bot's sync_message, echoes it with the same id, and refuses a bot of somebody else", async () => {
    const a = await connect({ user_id: alice.id, machine_hash: 'hash-a' });
    const b = await connect({ user_id: bob.id, machine_hash: 'hash-b' });
    const aliceClient = clientOf(alice.id);
    const lobby = await lobbyId(aliceClient);
    const helper = (await aliceClient.getAllBots(alice.id)).find((bot) => bot.name === '小助手')!;

    a.send({ type: 'sync_message', message_id: 'bot-reply-1', channel_id: lobby, bot_id: helper.bot_id, sender_id: alice.id, sender_type: 'bot', sender_name: '小助手', content: '收到', timestamp: 1_700_000_000_000, mentioned_ids: [] });
    await expect(a.next((f) => f.message_id === 'bot-reply-1')).resolves.toMatchObject({ sender_id: helper.bot_id, sender_type: 'bot', timestamp: 1_700_000_000_000 });
    await expect(b.next((f) => f.message_id === 'bot-reply-1')).resolves.toMatchObject({ content: '收到' });
    const { messages } = await aliceClient.syncMessages({ channel_id: lobby, limit: 200 });
    expect(messages.filter((m) => m.id === 'bot-reply-1')).toMatchObject([{ senderId: helper.bot_id, senderType: 'bot' }]);

    b.send({ type: 'sync_message', message_id: 'forged', channel_id: lobby, bot_id: helper.bot_id, sender_id: bob.id, sender_type: 'bot', content: 'x' });
    await expect(b.next((f) => f.type === 'error' && f.message_id === 'forged')).resolves.toMatchObject({ message: 'sender not allowed' });
  });

  it('an unregistered socket may not post, and a frame that is not JSON leaves the socket open', async () => {
    const peer = await connect();
    peer.send({ type: 'sync_message', message_id: 'x1', channel_id: 'h00002', sender_id: alice.id, content: 'hi' });
    await expect(peer.next((f) => f.type === 'error' && f.message_id === 'x1')).resolves.toMatchObject({ message: 'register first' });
    peer.send('{not json');
    await expect(peer.next((f) => f.message === 'frame is not JSON')).resolves.toBeTruthy();
    expect(peer.socket.readyState).toBe(WebSocket.OPEN);
  });

  it('sends membership, conversation, delete and pin events to the users concerned', async () => {
    const a = await connect({ user_id: alice.id, machine_hash: 'hash-a' });
    const b = await connect({ user_id: bob.id, machine_hash: 'hash-b' });
    const aliceClient = clientOf(alice.id);
    const lobby = await lobbyId(aliceClient);

    const dave = service.addUser({ username: 'dave2' });
    await aliceClient.addChannelMembers(lobby, { user_ids: [dave.id], bot_ids: [] });
    await expect(b.next((f) => f.type === 'member_joined')).resolves.toEqual({ type: 'member_joined', joined_member_ids: [dave.id], channel_id: lobby });

    const { id: groupId } = await aliceClient.createGroup(alice.id, [bob.id], '小组');
    await expect(b.next((f) => f.type === 'new_group')).resolves.toEqual({ type: 'new_group', group_id: groupId });

    const bot = service.addBot(bob.id, { name: 'bob 的机器人' });
    const { id: dmId } = await aliceClient.createDM(alice.id, [bot.bot_id]);
    await expect(b.next((f) => f.type === 'new_dm')).resolves.toEqual({ type: 'new_dm', dm_id: dmId });

    await aliceClient.sendMessage({ channelId: lobby, id: 'm-pin', content: '置顶我', senderId: alice.id, senderName: 'alice' });
    await aliceClient.togglePinMessage(lobby, 'm-pin');
    await aliceClient.togglePinMessage(lobby, 'm-pin');
    await aliceClient.deleteMessage(lobby, 'm-pin');
    for (const type of ['message_pinned', 'message_unpinned', 'message_deleted']) {
      await expect(a.next((f) => f.type === type)).resolves.toEqual({ type, channel_id: lobby, message_id: 'm-pin' });
    }
  });

  it('pushes official-account messages and records the replies', async () => {
    const a = await connect({ user_id: alice.id, machine_hash: 'hash-a' });
    const frame = { type: 'mp_message', mp_msg_id: 'mp-1', bot_id: '111111111', agent_id: 'openclaw/x', channel_key: 'wx-abcdefgh', from_openid: 'o1', msg_type: 'text', content: '你好' };
    service.push(frame, { userIds: [alice.id] });
    await expect(a.next((f) => f.type === 'mp_message')).resolves.toEqual(frame);
    a.send({ type: 'mp_reply', mp_msg_id: 'mp-1', content: '您好' });
    await service.waitForFrame((e) => e.frame.type === 'mp_reply');
    expect(service.store.mpReplies).toContainEqual({ mp_msg_id: 'mp-1', content: '您好', error: undefined });
  });

  it('refuses sockets on other paths', async () => {
    const socket = new WebSocket(service.wsUrl.replace(/\/ws$/, '/other'));
    const outcome = await new Promise((resolve) => {
      socket.onopen = () => resolve('open');
      socket.onerror = () => resolve('error');
    });
    expect(outcome).toBe('error');
  });
});
