import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE_URL } from '../service/config';
import { HASH, makeRelay, onThisMachineEachTest, type HandlerFixture } from '../testing/handlerFixture';
import { directMessages, formatImageMessage } from './dmHandler';
import { RUN_FAILED_HINT } from './texts';
import { currentRelay } from './signedInRelay';
import { signIn, signOut } from '../session';
import { settle } from '../testing/settle';

const BOT = '200000001';
const OTHER_BOT = '200000002';
const DM = '20000000199u00001';
const SESSION = `agent:alpha:dm-${DM}`;
// A stranger's turns run in the bot's guest agent.
const GUEST_SESSION = `agent:alpha-guest:dm-${DM}:guest`;
const USER_ID = 'u00001';

let fx: HandlerFixture;
const state = () => fx.store.getState();

onThisMachineEachTest();

beforeEach(async () => {
  fx = makeRelay([BOT]);
  fx.bindings[BOT] = { bound: true, agent_id: 'openclaw/alpha', device_id: HASH };
  fx.bots.push({ bot_id: BOT, name: 'Alpha', avatar_url: '/alpha.png' });
  fx.dmMembers[DM] = [
    { user_id: USER_ID, member_type: 'user' },
    { user_id: BOT, member_type: 'bot' },
  ];
});

function isWorking(channelId = DM): boolean {
  return state().botThinkingChannels[channelId] === true && (state().botThinkingBots[channelId] ?? []).length > 0;
}

describe('handleDmMessage', () => {
  it('sends the DM to the bot\'s agent and posts the final answer in the DM', async () => {
    await fx.dm({ channelId: DM, content: 'hello bot', botId: BOT, senderId: USER_ID, messageId: 'dm-1' });

    expect(fx.gateway.chats).toEqual([
      {
        agentId: 'openclaw/alpha', message: 'hello bot', user: `dm-${DM}`, channelId: DM, sessionKey: SESSION,
        idempotencyKey: `dm-1:${BOT}`, restricted: false,
      },
    ]);
    expect(isWorking()).toBe(true);
    expect(state().botSessionMap[BOT]).toBe(SESSION);
    expect(fx.relay.kind(directMessages)!.sessions.get(SESSION)).toEqual({ channelId: DM, botId: BOT, agentId: 'openclaw/alpha' });

    fx.gateway.answer(SESSION, { text: 'hello human' });
    await settle();

    expect(fx.posted(DM)).toEqual([
      expect.objectContaining({ id: 'm1', content: 'hello human', senderId: BOT, senderName: 'Alpha', senderAvatar: '/alpha.png', senderType: 'bot', status: 'pending' }),
    ]);
    expect(fx.outbox.markHandlerSent).toHaveBeenCalledWith('m1');
    expect(fx.sent()).toEqual([
      expect.objectContaining({
        type: 'sync_message', message_id: 'm1', channel_id: DM, bot_id: BOT, sender_id: BOT, sender_type: 'bot',
        sender_name: 'Alpha', sender_avatar: '/alpha.png', content: 'hello human', mentioned_ids: [],
      }),
    ]);
    expect(isWorking()).toBe(false);
    expect(state().botSessionMap[BOT]).toBeUndefined();
  });

  it('finds the bot among the DM members when the caller does not know it', async () => {
    await fx.dm({ channelId: DM, content: 'hi', botId: '', senderId: USER_ID });
    expect(fx.gateway.chats.map((c) => c.sessionKey)).toEqual([SESSION]);
    expect(fx.api.getDmChannelMembers).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the DM has no bot member', () => { fx.dmMembers[DM] = [{ user_id: USER_ID, member_type: 'user' }]; }, ''],
    ['the DM has two bots', () => { fx.dmMembers[DM].push({ user_id: OTHER_BOT, member_type: 'bot' }); }, BOT],
    ['the bot is not bound', () => { fx.bindings[BOT] = { bound: false }; }, BOT],
    ['the binding names no agent', () => { fx.bindings[BOT] = { bound: true }; }, BOT],
    ['the agent runs on another device', () => { fx.bindings[BOT] = { bound: true, agent_id: 'openclaw/alpha', device_id: 'elsewhere' }; }, BOT],
  ])('asks no agent and shows nothing working when %s', async (_case, arrange, botId) => {
    arrange();
    await fx.dm({ channelId: DM, content: 'hi', botId, senderId: USER_ID });
    expect(fx.gateway.chats).toEqual([]);
    expect(isWorking()).toBe(false);
  });

  it('answers a DM whose members cannot be counted when the bot id is known', async () => {
    fx.api.getDmChannelMembers.mockRejectedValue(new Error('HTTP 502'));
    await fx.dm({ channelId: DM, content: 'hi', botId: BOT, senderId: USER_ID });
    expect(fx.gateway.chats).toHaveLength(1);
  });

  it('asks the agent once for the same text within 10 s, absolute and relative file links alike', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(5_000_000);
    await fx.dm({ channelId: DM, content: 'see [文件: a.pdf](/uploads/files/a.pdf)', botId: BOT, senderId: USER_ID });
    vi.setSystemTime(5_009_000);
    await fx.dm({ channelId: DM, content: `see [文件: a.pdf](${API_BASE_URL}/uploads/files/a.pdf)`, botId: BOT, senderId: USER_ID });
    expect(fx.gateway.chats).toHaveLength(1);
    fx.gateway.answer(SESSION, 'seen it');
    await settle();
    vi.setSystemTime(5_011_000);
    await fx.dm({ channelId: DM, content: 'see [文件: a.pdf](/uploads/files/a.pdf)', botId: BOT, senderId: USER_ID });
    expect(fx.gateway.chats).toHaveLength(2);
  });

  it('ends the working state after 300 s without an answer', async () => {
    vi.useFakeTimers();
    await fx.dm({ channelId: DM, content: 'anyone?', botId: BOT, senderId: USER_ID, messageId: 'dm-1' });
    expect(isWorking()).toBe(true);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(isWorking()).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(isWorking()).toBe(false);
  });

  it('a chat refused for 60 s never rejects: the DM gets the run-failed hint and stops working', async () => {
    vi.useFakeTimers();
    fx.gateway.refuse.add('chat');
    await expect(fx.dm({ channelId: DM, content: 'anyone?', botId: BOT, senderId: USER_ID, messageId: 'dm-1' })).resolves.toBeUndefined();
    expect(isWorking()).toBe(true);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(fx.posted(DM)).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fx.posted(DM).map((m) => m.content)).toEqual([RUN_FAILED_HINT]);
    expect(isWorking()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[DMHandler] Failed to handle DM message:', expect.stringContaining('Error: RPC chat.send: refused'));
  });

  it.each([
    ['the owner', USER_ID, SESSION, false],
    ['another user', 'u00002', GUEST_SESSION, true],
  ])('a DM from %s goes to its own session, restricted unless the owner wrote it', async (_who, sender, sessionKey, restricted) => {
    await fx.dm({ channelId: DM, content: 'run a command', botId: BOT, senderId: sender, messageId: 'dm-1' });
    expect(fx.gateway.chats).toEqual([expect.objectContaining({ sessionKey, restricted })]);
    fx.gateway.answer(sessionKey, 'answered');
    await settle();
    expect(fx.posted(DM).map((m) => m.content)).toEqual(['answered']);
  });

  it('a message id is handed to the agent once, however often and however late its frame comes', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(5_000_000);
    await fx.dm({ channelId: DM, content: 'once', botId: BOT, senderId: USER_ID, messageId: 'dm-1' });
    vi.setSystemTime(5_000_000 + 3_600_000);
    await fx.dm({ channelId: DM, content: 'once', botId: BOT, senderId: USER_ID, messageId: 'dm-1' });
    expect(fx.gateway.chats).toHaveLength(1);
  });
});

describe('formatImageMessage', () => {
  it.each([
    ['[文件: cat.PNG](/uploads/files/cat.png)', `用户发了一张图片\n\n📎 图片链接：\n  1. ${API_BASE_URL}/uploads/files/cat.png`],
    ['look\n[文件:a.jpg](uploads/a.jpg)\n\n\n\n[文件: b.webp](https://cdn.example/b.webp)', `look\n\n📎 图片链接：\n  1. ${API_BASE_URL}/uploads/a.jpg\n  2. https://cdn.example/b.webp`],
    ['read this [文件: doc.pdf](/uploads/files/doc.pdf)', 'read this'],
    ['[文件: doc.pdf](/uploads/files/doc.pdf)', '[文件: doc.pdf](/uploads/files/doc.pdf)'],
    ['one\n\n\n\ntwo', 'one\n\ntwo'],
  ])('%j', (content, expected) => {
    expect(formatImageMessage(content)).toBe(expected);
  });

  it('is what the agent receives', async () => {
    await fx.dm({ channelId: DM, content: '[文件: x.gif](/uploads/files/x.gif)', botId: BOT, senderId: USER_ID });
    expect(fx.gateway.chats[0].message).toBe(`用户发了一张图片\n\n📎 图片链接：\n  1. ${API_BASE_URL}/uploads/files/x.gif`);
  });
});

describe('handleDmAgentReply', () => {
  beforeEach(async () => {
    await fx.dm({ channelId: DM, content: 'question', botId: BOT, senderId: USER_ID });
  });

  it.each(['NO_REPLY', ' NO_REPLY\n'])('drops %j and ends the working state', async (answer) => {
    fx.gateway.answer(SESSION, answer);
    await settle();
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(isWorking()).toBe(false);
  });

  it.each(['LLM request failed: 401', 'Error: The agent run failed before producing a reply.'])(
    'posts the answer %j and then the hint',
    async (answer) => {
      fx.gateway.answer(SESSION, answer);
      await settle();
      expect(fx.posted(DM).map((m) => m.content)).toEqual([answer, RUN_FAILED_HINT]);
      expect(fx.sent().map((m) => [m.message_id, m.content])).toEqual([
        ['m1', answer],
        ['m2', RUN_FAILED_HINT],
      ]);
    },
  );

  it('keeps the bot working on partial answers and posts a final answer once within 5 s', async () => {
    fx.store.getState().setBotThinking(DM, false);
    fx.gateway.answer(SESSION, 'thinking', 'delta');
    await settle();
    expect(isWorking()).toBe(true);
    expect(state().channelEventFeedbacks[DM]).toBe(1);
    fx.gateway.answer(SESSION, 'final');
    fx.gateway.answer(SESSION, 'final');
    await settle();
    expect(fx.posted(DM).map((m) => m.content)).toEqual(['final']);
  });
});

describe('logistics relay', () => {
  const LOGISTICS_DM = 'lg-dm-1';

  beforeEach(async () => {
    fx.api.request.mockResolvedValue({ data: { dm_id: LOGISTICS_DM } });
    await fx.dm({ channelId: DM, content: 'where is my parcel?', botId: BOT, senderId: USER_ID });
    fx.gateway.answer(SESSION, '{"op":"query","tracking":"SF123"}');
    await settle();
  });

  function relayed(): Record<string, unknown> {
    return JSON.parse(fx.sent()[0].content as string) as Record<string, unknown>;
  }

  it('relays a query answer to the logistics account instead of posting it', async () => {
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.api.request).toHaveBeenCalledWith('/api/dm/find-or-create', {
      method: 'POST',
      body: JSON.stringify({ user_id: BOT, target_id: '000031' }),
    });
    expect(fx.sent()).toEqual([
      expect.objectContaining({ type: 'sync_message', channel_id: LOGISTICS_DM, bot_id: BOT, sender_id: BOT, sender_type: 'bot', sender_name: 'Alpha', mentioned_ids: [] }),
    ]);
    expect(relayed()).toEqual({ op: 'query', tracking: 'SF123', request_id: expect.stringMatching(/^lg_\d+_[0-9a-z]{6}$/) });
    expect(fx.posted(LOGISTICS_DM)).toEqual([]);
    expect(isWorking()).toBe(false);
  });

  // The logistics account is not the owner: its result goes to the asking DM's restricted session.
  it('feeds the logistics account\'s result to the agent of the DM that asked', async () => {
    const result = JSON.stringify({ op: 'query_result', request_id: relayed().request_id, status: 'delivered' });
    await fx.dm({ channelId: LOGISTICS_DM, content: result, botId: BOT, senderId: '000031' });
    const chat = fx.gateway.lastChat()!;
    expect(chat).toMatchObject({ sessionKey: GUEST_SESSION, restricted: true });
    expect(chat.message).toBe(`物流查询结果如下，请整理成自然语言回复用户：\n${result}`);
    expect(isWorking(LOGISTICS_DM)).toBe(true);

    // The request id is used up: the same result again goes nowhere special.
    await fx.dm({ channelId: LOGISTICS_DM, content: `${result} `, botId: BOT, senderId: '000031' });
    expect(fx.gateway.lastChat()!.sessionKey).toBe(`agent:alpha-guest:dm-${LOGISTICS_DM}:guest`);
  });

  it('does not route a result that somebody other than the logistics account sends', async () => {
    const result = JSON.stringify({ op: 'query_result', request_id: relayed().request_id });
    await fx.dm({ channelId: LOGISTICS_DM, content: result, botId: BOT, senderId: 'u99999' });
    expect(fx.gateway.lastChat()!).toMatchObject({ sessionKey: `agent:alpha-guest:dm-${LOGISTICS_DM}:guest`, message: result });
  });

  it('forgets the request when the logistics DM cannot be found', async () => {
    fx.api.request.mockResolvedValue({ data: {} });
    await fx.relay.kind(directMessages)!.forwardLogisticsQuery(BOT, 'Alpha', '{"op":"query"}', DM);
    expect(fx.sent()).toHaveLength(1);
    fx.api.request.mockRejectedValue(new Error('HTTP 500'));
    await expect(fx.relay.kind(directMessages)!.forwardLogisticsQuery(BOT, 'Alpha', '{"op":"query"}', DM)).resolves.toBeUndefined();
    expect(fx.sent()).toHaveLength(1);
  });
});

describe('resetChannelSessions', () => {
  it('resets the DM\'s sessions, forgets them and ends the working state', async () => {
    await fx.dm({ channelId: DM, content: 'stuck?', botId: BOT, senderId: USER_ID });
    expect(await fx.relay.kind(directMessages)!.resetChannelSessions(DM)).toBe(true);
    expect(fx.gateway.resets).toEqual([SESSION]);
    expect(fx.relay.kind(directMessages)!.sessions.size).toBe(0);
    expect(state().botSessionMap[BOT]).toBeUndefined();
    expect(isWorking()).toBe(false);
  });

  it('answers false without sessions and still ends the working state', async () => {
    fx.store.getState().setBotThinking(DM, true);
    fx.store.getState().setBotThinkingBots(DM, [BOT]);
    expect(await fx.relay.kind(directMessages)!.resetChannelSessions(DM)).toBe(false);
    expect(fx.gateway.resets).toEqual([]);
    expect(isWorking()).toBe(false);
  });

  it('rejects when the gateway refuses and leaves the working state', async () => {
    await fx.dm({ channelId: DM, content: 'stuck?', botId: BOT, senderId: USER_ID });
    fx.gateway.refuse.add('reset');
    await expect(fx.relay.kind(directMessages)!.resetChannelSessions(DM)).rejects.toThrow();
    expect(isWorking()).toBe(true);
  });
});

describe('gateway gone', () => {
  it.each<['disconnected' | 'error']>([['disconnected'], ['error']])('a DM shown working stops showing so when the gateway is %s', async (gatewayState) => {
    await fx.dm({ channelId: DM, content: 'are you there', botId: BOT, senderId: USER_ID });
    expect(isWorking()).toBe(true);
    fx.gateway.setState(gatewayState);
    expect(isWorking()).toBe(false);
  });
});

describe('signing out', () => {
  it("the signed-in user's relay ends at sign-out, and nobody signed in has none", () => {
    signIn('token', { id: USER_ID, username: 'ann' });
    const relay = currentRelay()!;
    expect(relay.userId).toBe(USER_ID);
    signOut();
    expect(relay.live).toBe(false);
    expect(currentRelay()).toBeNull();
  });

  it("the end of the sign-in ends its relay: a late answer is not posted and nothing more reaches the agent", async () => {
    await fx.dm({ channelId: DM, content: 'before', botId: BOT, senderId: USER_ID });
    const relay = fx.relay;
    const dms = relay.kind(directMessages)!;
    expect(isWorking()).toBe(true);
    fx.session.close('signed out');
    expect(isWorking()).toBe(false);
    expect(relay.live).toBe(false);
    expect(dms.sessions.size).toBe(0);
    expect(relay.kind(directMessages)).toBeNull();
    fx.gateway.answer(SESSION, 'late answer');
    await settle();
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.sent()).toEqual([]);
  });

  it('an answer being handled when its user signs out and another signs in is neither stored nor sent', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    await fx.dm({ channelId: DM, content: 'slow one', botId: BOT, senderId: USER_ID });
    let release!: (bots: unknown[]) => void;
    fx.api.getAllBots.mockReturnValueOnce(new Promise((resolve) => (release = resolve)));
    fx.gateway.answer(SESSION, 'for alice only');
    await settle();
    expect(fx.api.getAllBots).toHaveBeenCalled();

    fx.session.close('switched');
    release(fx.bots);
    await settle();
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(debug).toHaveBeenCalledWith('[Session] agent answer arrived after its sign-in ended, dropped');
  });
});

describe('gateway reconnect', () => {
  it('asks the question the gateway took away with it again, under its key, once the gateway is back', async () => {
    await fx.dm({ channelId: DM, content: 'before', botId: BOT, senderId: USER_ID, messageId: 'dm-1' });
    fx.gateway.setState('disconnected');
    expect(isWorking()).toBe(false);
    await fx.dm({ channelId: DM, content: 'meanwhile', botId: BOT, senderId: USER_ID, messageId: 'dm-2' });
    fx.gateway.setState('authenticated');
    await settle();

    expect(fx.gateway.chats.map((c) => c.idempotencyKey)).toEqual([`dm-1:${BOT}`, `dm-1:${BOT}`]);
    expect(fx.relay.routes.subscriberCount(DM)).toBe(1);
    expect(isWorking()).toBe(true);
    fx.gateway.answer(SESSION, 'back again');
    await settle();
    fx.gateway.answer(SESSION, 'and the next');
    await settle();
    expect(fx.gateway.chats.map((c) => c.idempotencyKey)).toEqual([`dm-1:${BOT}`, `dm-1:${BOT}`, `dm-2:${BOT}`]);
    expect(fx.posted(DM).map((m) => m.content)).toEqual(['back again', 'and the next']);
  });
});
