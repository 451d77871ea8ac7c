import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HASH, installThisMachine, makeRelay, onThisMachineEachTest, type HandlerFixture } from '../testing/handlerFixture';
import type { MpMessage } from './mpHandler';
import { settle } from '../testing/settle';

const BOT = '400000001';
const KEY = 'mp-acct-oXYZ12345678';
// Official-account messages come from strangers: a restricted session of their own.
const SESSION = 'agent:delta-guest:dm-12345678:guest';

let fx: HandlerFixture;

function mp(fields: Partial<MpMessage> = {}): MpMessage {
  return { mp_msg_id: 'mp-1', bot_id: BOT, agent_id: 'openclaw/delta', channel_key: KEY, from_openid: 'o1', msg_type: 'text', content: '你好', ...fields };
}

const replies = () => fx.sent().filter((m) => m.type === 'mp_reply');

onThisMachineEachTest();

beforeEach(async () => {
  fx = makeRelay([BOT]);
  fx.bindings[BOT] = { bound: true, agent_id: 'openclaw/delta', device_id: HASH };
});

describe('handleMpMessage', () => {
  it('starts no turn for a bot whose agent this machine recorded for another account', async () => {
    installThisMachine({ get_openclaw_agent_owner: () => ({ account: 'u00009', botId: BOT }) });
    await fx.mp(mp());
    expect(fx.gateway.chats).toEqual([]);
    expect(replies()).toEqual([]);
  });

  it("answers \"agent error\" at once and sends nothing where the bot's guest agent is not the program's", async () => {
    vi.useFakeTimers();
    installThisMachine({ get_openclaw_guest_agent: () => null });
    await fx.mp(mp());
    await settle();
    expect(fx.gateway.chats).toEqual([]);
    expect(replies()).toEqual([{ type: 'mp_reply', mp_msg_id: 'mp-1', content: '', error: 'agent error' }]);
  });

  it('sends the message to the agent and returns its first final answer as mp_reply', async () => {
    await fx.mp(mp());
    expect(fx.gateway.chats).toEqual([
      {
        agentId: 'openclaw/delta', message: '你好', user: 'dm-12345678:guest', channelId: KEY, sessionKey: SESSION,
        idempotencyKey: `mp-1:${BOT}`, restricted: true,
      },
    ]);

    fx.gateway.answer(SESSION, 'partial', 'delta');
    fx.gateway.answer(SESSION, '', undefined, { end: false });
    fx.gateway.answer(SESSION, [{ type: 'text', text: '您好！' }], undefined, { end: false });
    fx.gateway.answer(SESSION, [{ type: 'text', text: '您好！' }]);
    fx.gateway.answer(SESSION, 'a second final answer');
    await settle();
    expect(replies()).toEqual([{ type: 'mp_reply', mp_msg_id: 'mp-1', content: '您好！' }]);
    expect(fx.store.getState().serverMessages).toEqual({});
  });

  it.each([
    ['a key shorter than 8 characters is used whole', { channel_key: 'k1' }, 'agent:delta-guest:dm-k1:guest'],
    ['a message without agent_id goes to the agent its binding names', { agent_id: '' }, SESSION],
    ['an agent_id without the prefix that names the bound agent is the same agent', { agent_id: 'delta' }, SESSION],
  ])('%s', async (_case, fields, sessionKey) => {
    await fx.mp(mp(fields));
    expect(fx.gateway.lastChat()!.sessionKey).toBe(sessionKey);
  });

  it('refuses a frame whose agent_id is not the agent of the bot binding: no agent is asked, nothing is sent', async () => {
    const warn = vi.mocked(console.warn);
    await fx.mp(mp({ agent_id: 'openclaw/main' }));
    expect(fx.gateway.chats).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[MpHandler] agent_id differs from the bot binding, refused:', 'mp-1', 'openclaw/main', 'openclaw/delta');
  });

  it.each([
    ['the bot is not bound', () => { fx.bindings[BOT] = { bound: false }; }, {}],
    ['the agent runs on another device', () => { fx.bindings[BOT] = { bound: true, agent_id: 'openclaw/delta', device_id: 'elsewhere' }; }, {}],
    ['the binding lookup fails', () => { fx.api.getBotAgentBinding.mockRejectedValue(new Error('HTTP 500')); }, {}],
    ['the message has no content', () => {}, { content: '' }],
    ['the message has no id', () => {}, { mp_msg_id: '' }],
  ])('sends nothing at all when %s', async (_case, arrange, fields) => {
    arrange();
    await fx.mp(mp(fields));
    expect(fx.gateway.chats).toEqual([]);
    expect(fx.sent()).toEqual([]);
  });

  it('answers "agent error" when the chat is refused for 60 s', async () => {
    vi.useFakeTimers();
    fx.gateway.refuse.add('chat');
    await expect(fx.mp(mp())).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(55_000);
    expect(replies()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(replies()).toEqual([{ type: 'mp_reply', mp_msg_id: 'mp-1', content: '', error: 'agent error' }]);
  });

  it('waits for a gateway that is away, and answers "agent error" when it stays away 5 minutes', async () => {
    vi.useFakeTimers();
    fx.gateway.setState('disconnected');
    await fx.mp(mp({ mp_msg_id: 'mp-1' }));
    await vi.advanceTimersByTimeAsync(60_000);
    fx.gateway.setState('authenticated');
    await vi.advanceTimersByTimeAsync(0);
    expect(fx.gateway.chats.map((c) => c.idempotencyKey)).toEqual([`mp-1:${BOT}`]);
    fx.gateway.answer(SESSION, 'back');
    await vi.advanceTimersByTimeAsync(0);
    expect(replies()).toEqual([{ type: 'mp_reply', mp_msg_id: 'mp-1', content: 'back' }]);

    fx.gateway.setState('disconnected');
    await fx.mp(mp({ mp_msg_id: 'mp-2' }));
    await vi.advanceTimersByTimeAsync(290_000);
    expect(replies()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(replies()).toEqual([
      { type: 'mp_reply', mp_msg_id: 'mp-1', content: 'back' },
      { type: 'mp_reply', mp_msg_id: 'mp-2', content: '', error: 'agent error' },
    ]);
  });

  it('answers "timeout" after 120 s without an answer and ignores a later answer', async () => {
    vi.useFakeTimers();
    await fx.mp(mp());
    vi.advanceTimersByTime(119_999);
    expect(replies()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(replies()).toEqual([{ type: 'mp_reply', mp_msg_id: 'mp-1', content: '', error: 'timeout' }]);
    fx.gateway.answer(SESSION, 'too late');
    expect(replies()).toHaveLength(1);
  });

  it.each(['NO_REPLY', 'NO_REPLY\n'])('sends nothing for %j, and its timer stays quiet', async (answer) => {
    vi.useFakeTimers();
    await fx.mp(mp());
    fx.gateway.answer(SESSION, answer);
    vi.advanceTimersByTime(200_000);
    expect(fx.sent()).toEqual([]);
  });

  it('answers each of two messages of one key with its own reply, in turn', async () => {
    await fx.mp(mp({ mp_msg_id: 'mp-1', content: 'first' }));
    await fx.mp(mp({ mp_msg_id: 'mp-2', content: 'second' }));
    expect(fx.relay.routes.subscriberCount(KEY)).toBe(1);
    expect(fx.gateway.chats.map((c) => c.message)).toEqual(['first']);
    fx.gateway.answer(SESSION, 'same');
    await settle();
    expect(fx.gateway.chats.map((c) => c.message)).toEqual(['first', 'second']);
    fx.gateway.answer(SESSION, 'same');
    await settle();
    expect(replies()).toEqual([
      { type: 'mp_reply', mp_msg_id: 'mp-1', content: 'same' },
      { type: 'mp_reply', mp_msg_id: 'mp-2', content: 'same' },
    ]);
  });

  it('hands a message id to the agent once, however often its frame comes', async () => {
    await fx.mp(mp());
    fx.gateway.answer(SESSION, 'once');
    await settle();
    await fx.mp(mp());
    await settle();
    expect(fx.gateway.chats).toHaveLength(1);
    expect(replies()).toHaveLength(1);
  });
});
