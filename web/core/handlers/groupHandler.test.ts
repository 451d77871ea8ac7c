import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HASH, makeRelay, onThisMachineEachTest, USER, type HandlerFixture } from '../testing/handlerFixture';
import { channelMentions, extractMentionedIds, stripContinueMarker } from './groupHandler';
import { settle } from '../testing/settle';
import { installNativeStandIn, programGuestAgent } from '../testing/nativeStandIn';

const BOT_A = '100000001';
const BOT_B = '100000002';
const REMOTE_BOT = '100000009';
const CHANNEL = 'c1';

let fx: HandlerFixture & { members: Record<string, unknown>[] };

function load() {
  const base = makeRelay([BOT_A, BOT_B]);
  base.bindings[BOT_A] = { bound: true, agent_id: 'openclaw/alpha', device_id: HASH };
  base.bindings[BOT_B] = { bound: true, agent_id: 'openclaw-beta', device_id: HASH };
  base.channelMembers.push({ member_id: USER, name: 'Ann' }, { member_id: BOT_A, name: 'Alpha' }, { user_id: BOT_B, name: '', username: 'Helper' });
  base.bots.push({ bot_id: BOT_A, name: 'Alpha', avatar_url: '/a.png' }, { bot_id: BOT_B, name: 'Helper' }, { bot_id: REMOTE_BOT, name: 'Far' });
  return { ...base, members: base.channelMembers };
}

const state = () => fx.store.getState();
const posted = (channel = CHANNEL) => fx.posted(channel);
const synced = () => fx.sent();

onThisMachineEachTest();

beforeEach(async () => {
  fx = load();
});

describe('handleGroupMention', () => {
  it('sends a mention of a local bot to its agent with the header and posts the final answer', async () => {
    await fx.mention({ messageId: 'msg-1', channelId: CHANNEL, content: '@Alpha hello', botIds: [BOT_A], senderId: USER, mentionedIds: [BOT_A, USER] });

    expect(fx.gateway.chats).toHaveLength(1);
    const chat = fx.gateway.chats[0];
    expect(chat.sessionKey).toBe('agent:alpha:channel-c1');
    expect(chat.channelId).toBe(CHANNEL);
    // One key per question: the message's id and the bot asked. The owner's own words run in the
    // session the owner's turns always ran in.
    expect(chat.idempotencyKey).toBe('msg-1:100000001');
    expect(chat.restricted).toBe(false);
    await settle();
    expect(chat.message).toBe(
      '@Alpha hello\n\n<!-- 澜贝多人频道消息，禁用 ask_user -->\nsenderId: u00001\nmentionedIds: [100000001, u00001]\nchannelId: c1',
    );
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A]);
    expect(state().botSessionMap[BOT_A]).toBe('agent:alpha:channel-c1');
    expect(fx.relay.kind(channelMentions)!.sessions.get('agent:alpha:channel-c1')).toEqual({ channelId: CHANNEL, botId: BOT_A, agentId: 'openclaw/alpha' });

    fx.gateway.answer(chat.sessionKey, [{ type: 'text', text: 'Hi Ann' }]);
    await settle();

    expect(posted()).toHaveLength(1);
    // Shown pending until the chat service has it (its echo or its history).
    expect(posted()[0]).toMatchObject({ id: 'm1', content: 'Hi Ann', senderId: BOT_A, senderName: 'Alpha', senderAvatar: '/a.png', senderType: 'bot', status: 'pending' });
    expect(fx.outbox.markHandlerSent).toHaveBeenCalledWith('m1');
    expect(synced()).toEqual([
      expect.objectContaining({
        type: 'sync_message', message_id: 'm1', channel_id: CHANNEL, bot_id: BOT_A, sender_id: BOT_A, sender_type: 'bot',
        sender_name: 'Alpha', sender_avatar: '/a.png', content: 'Hi Ann', mentioned_ids: [],
      }),
    ]);
    expect(synced()[0]).not.toHaveProperty('mentions');
    expect(state().botThinkingBots[CHANNEL]).toBeUndefined();
    expect(state().botSessionMap[BOT_A]).toBeUndefined();
  });

  it.each([
    ['the bot runs on another of the user\'s machines', () => {}, [REMOTE_BOT], undefined, undefined],
    ['the bot is not a member of the channel', () => {}, [BOT_A], [USER, BOT_B], undefined],
    ['the mention names only people', () => {}, [USER], undefined, undefined],
  ])('asks no agent and shows nobody working when %s', async (_case, arrange, candidates, members, working) => {
    arrange();
    await fx.mention({ messageId: 'msg-1', channelId: CHANNEL, content: 'hello', botIds: candidates, senderId: USER, mentionedIds: candidates, memberIds: members });
    expect(fx.gateway.chats).toHaveLength(0);
    expect(state().botThinkingBots[CHANNEL]).toEqual(working);
  });

  it.each([
    ['not bound', { bound: false }],
    ['bound without an agent', { bound: true, agent_id: '' }],
    ['bound to an agent on another device', { bound: true, agent_id: 'openclaw/alpha', device_id: 'hash-elsewhere' }],
  ])('skips a bot that is %s and still asks the next one', async (_case, binding) => {
    fx.bindings[BOT_A] = binding;
    await fx.mention({ messageId: 'msg-1', channelId: CHANNEL, content: 'hello both', botIds: [BOT_A, BOT_B], senderId: USER });
    expect(fx.gateway.chats.map((c) => c.sessionKey)).toEqual(['agent:beta:channel-c1']);
    // Only the bot that passed the checks is shown working.
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_B]);
  });

  it('does not show a bot working that was asked the same text less than 60 s ago', async () => {
    await fx.mention({ messageId: 'a', channelId: 'c1', content: 'same text', botIds: [BOT_A], senderId: USER });
    fx.gateway.answer(fx.gateway.lastChat()!.sessionKey, 'done');
    await settle();
    await fx.mention({ messageId: 'b', channelId: 'c2', content: 'same text', botIds: [BOT_A], senderId: USER });
    expect(fx.gateway.chats).toHaveLength(1);
    expect(state().botThinkingBots.c2).toBeUndefined();
  });

  it('asks a bot bound on this device when the machine hash cannot be read', async () => {
    installNativeStandIn({ get_openclaw_agent_owner: () => null, get_openclaw_guest_agent: programGuestAgent });
    fx.bindings[BOT_A] = { bound: true, agent_id: 'openclaw/alpha', device_id: 'hash-elsewhere' };
    await fx.mention({ messageId: 'msg-1', channelId: CHANNEL, content: 'hello', botIds: [BOT_A], senderId: USER });
    expect(fx.gateway.chats).toHaveLength(1);
  });

  it('asks once when the composer and the service echo bring the same message', async () => {
    await Promise.all([
      fx.mention({ messageId: 'local-1', channelId: CHANNEL, content: '@Alpha hi', botIds: [BOT_A], senderId: USER }),
      fx.mention({ messageId: 'local-1', channelId: CHANNEL, content: '@Alpha hi', botIds: [BOT_A], senderId: USER }),
    ]);
    await fx.mention({ messageId: 'server-1', channelId: CHANNEL, content: '@Alpha hi ', botIds: [BOT_A], senderId: USER });
    expect(fx.gateway.chats).toHaveLength(1);
  });

  it('asks a bot once for the same text within 60 s, also from another channel', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    await fx.mention({ messageId: 'a', channelId: 'c1', content: 'same text', botIds: [BOT_A], senderId: USER });
    vi.setSystemTime(1_010_000);
    await fx.mention({ messageId: 'b', channelId: 'c2', content: 'same text', botIds: [BOT_A], senderId: USER });
    expect(fx.gateway.chats).toHaveLength(1);
    vi.setSystemTime(1_061_000);
    await fx.mention({ messageId: 'c', channelId: 'c3', content: 'same text', botIds: [BOT_A], senderId: USER });
    expect(fx.gateway.chats.map((c) => c.channelId)).toEqual(['c1', 'c3']);
  });

  it('never rejects when the binding lookup fails, and logs the reason', async () => {
    const failure = new Error('HTTP 502 from /api/openclaw-agents/bot');
    // WebKit's stack: frames only.
    failure.stack = 'getBotAgentBinding@pelmar://localhost/assets/index.js:1:2';
    fx.api.getBotAgentBinding.mockRejectedValue(failure);
    await expect(fx.mention({ messageId: 'msg-1', channelId: CHANNEL, content: 'hi', botIds: [BOT_A, BOT_B], senderId: USER })).resolves.toBeUndefined();
    expect(fx.api.getBotAgentBinding).toHaveBeenCalledTimes(2);
    expect(fx.gateway.chats).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      '[GroupHandler] Failed to handle group mention:',
      'Error: HTTP 502 from /api/openclaw-agents/bot\ngetBotAgentBinding@pelmar://localhost/assets/index.js:1:2',
    );
  });

  it('subscribes a channel to its answers once', async () => {
    await fx.mention({ messageId: 'a', channelId: CHANNEL, content: 'one', botIds: [BOT_A], senderId: USER });
    await fx.mention({ messageId: 'b', channelId: CHANNEL, content: 'two', botIds: [BOT_A], senderId: USER });
    expect(fx.relay.routes.subscriberCount(CHANNEL)).toBe(1);
  });
});

describe('a bot shown working', () => {
  it('stops showing so 300 s after the last sign of work, each partial answer counting as one', async () => {
    vi.useFakeTimers();
    await fx.mention({ messageId: 'a', channelId: CHANNEL, content: '@Alpha @Helper go', botIds: [BOT_A, BOT_B], senderId: USER });
    const [keyA] = fx.gateway.chats.map((c) => c.sessionKey);
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A, BOT_B]);
    vi.advanceTimersByTime(200_000);
    fx.gateway.answer(keyA, 'thinking', 'delta');
    vi.advanceTimersByTime(100_000);
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A]);
    vi.advanceTimersByTime(199_999);
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A]);
    vi.advanceTimersByTime(1);
    expect(state().botThinkingBots[CHANNEL]).toBeUndefined();
    expect(state().channelEventFeedbacks[CHANNEL]).toBeUndefined();
  });

  it.each<['disconnected' | 'error']>([['disconnected'], ['error']])('stops showing so when the gateway is %s', async (gatewayState) => {
    await fx.mention({ messageId: 'a', channelId: CHANNEL, content: '@Alpha go', botIds: [BOT_A], senderId: USER });
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A]);
    fx.gateway.setState(gatewayState);
    expect(state().botThinkingBots[CHANNEL]).toBeUndefined();
  });
});

describe('handleGroupAgentReply', () => {
  async function mention(content = '@Alpha go'): Promise<string> {
    await fx.mention({ messageId: `id-${content}`, channelId: CHANNEL, content, botIds: [BOT_A], senderId: USER });
    return fx.gateway.lastChat()!.sessionKey;
  }

  it('an answer being handled when its user signs out and another signs in is neither stored nor sent', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const key = await mention();
    let release!: (bots: unknown[]) => void;
    fx.api.getAllBots.mockReturnValueOnce(new Promise((resolve) => (release = resolve)));
    fx.gateway.answer(key, 'for ann only');
    await settle();
    expect(fx.api.getAllBots).toHaveBeenCalled();

    fx.session.close('switched');
    release(fx.bots);
    await settle();
    expect(posted()).toEqual([]);
    expect(synced()).toEqual([]);
    expect(debug).toHaveBeenCalledWith('[Session] agent answer arrived after its sign-in ended, dropped');
  });

  it('keeps the bot working on partial answers and posts nothing', async () => {
    const key = await mention();
    fx.store.getState().setBotThinkingBots(CHANNEL, []);
    fx.gateway.answer(key, 'partial', 'delta');
    fx.gateway.answer(key, '', undefined, { end: false });
    await settle();
    expect(posted()).toEqual([]);
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_A]);
    expect(state().channelEventFeedbacks[CHANNEL]).toBe(2);
  });

  it('posts the same final text once within 5 s', async () => {
    const key = await mention();
    fx.gateway.answer(key, 'done', undefined, { end: false });
    fx.gateway.answer(key, 'done');
    await settle();
    expect(synced()).toHaveLength(1);
  });

  it.each([
    ['ends with the continue marker', 'step one  \n{"msg_continue":"true"}', 'step one', [BOT_A]],
    ['has a line break after the marker', 'step one\n{"msg_continue":"true"}\n', 'step one\n{"msg_continue":"true"}\n', undefined],
  ])('posts an answer that %s and sets the working list', async (_case, answer, shown, working) => {
    const key = await mention();
    fx.store.getState().setBotThinkingBots(CHANNEL, [BOT_A, BOT_B]);
    fx.gateway.answer(key, answer);
    await settle();
    expect(posted().map((m) => m.content)).toEqual([shown]);
    expect(state().botThinkingBots[CHANNEL]).toEqual(working ?? [BOT_B]);
  });

  it.each(['NO_REPLY', 'NO_REPLY\n', ' NO_REPLY', '\tNO_REPLY \n'])('posts nothing for an answer that reads %j, and the bot stops showing as working', async (answer) => {
    const key = await mention();
    fx.store.getState().setBotThinkingBots(CHANNEL, [BOT_A, BOT_B]);
    fx.gateway.answer(key, answer);
    await settle();
    expect(posted()).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(state().botThinkingBots[CHANNEL]).toEqual([BOT_B]);
    expect(state().botSessionMap[BOT_A]).toBeUndefined();
  });

  it('drops an answer of a run no question of this relay started', async () => {
    const key = await mention();
    fx.gateway.answer(key, 'from some other run', undefined, { run: 'another-run', end: false });
    await settle();
    expect(posted()).toEqual([]);
    expect(synced()).toEqual([]);
    fx.gateway.answer(key, 'the answer');
    await settle();
    expect(posted().map((m) => m.content)).toEqual(['the answer']);
  });

  it('falls back to "Bot" without an avatar when the bot list fails', async () => {
    fx.api.getAllBots.mockRejectedValue(new Error('HTTP 500'));
    const key = await mention();
    fx.gateway.answer(key, 'fine');
    await settle();
    expect(posted()[0]).toMatchObject({ senderName: 'Bot', senderAvatar: undefined });
    expect(synced()[0]).not.toHaveProperty('sender_avatar');
  });

  it('hands an answer that mentions another local bot of the channel on to that bot', async () => {
    const key = await mention();
    fx.gateway.answer(key, '@Helper please check, @Ann');
    await settle();

    expect(synced()[0]).toMatchObject({
      content: '@Helper please check, @Ann',
      mentioned_ids: [BOT_B, USER],
      mentions: [
        { user_id: BOT_B, name: 'Helper', offset: 0, length: 7 },
        { user_id: USER, name: 'Ann', offset: 22, length: 4 },
      ],
    });
    // A bot's answer is not the owner's own words: the next bot runs it restricted.
    const forwarded = fx.gateway.lastChat()!;
    expect(forwarded).toMatchObject({ sessionKey: 'agent:beta-guest:channel-c1:guest-100000001', restricted: true });
    expect(forwarded.message).toBe(
      '@Helper please check, @Ann\n\n<!-- 澜贝多人频道消息，禁用 ask_user -->\nsenderId: 100000001\nmentionedIds: [100000002, u00001]\nchannelId: c1',
    );
  });

  it.each([
    ['the channel forbids bots to mention members', '@Helper look', () => fx.store.setState({ channelBotRules: { [CHANNEL]: { allowBotAtMembers: false } } })],
    ['the answer mentions only the answering bot', '@Alpha that is me', () => {}],
    ['the mentioned bot is not a channel member', '@Helper look', () => { fx.members.splice(2, 1); }],
  ])('forwards nothing when %s', async (_case, answer, arrange) => {
    const key = await mention();
    arrange();
    fx.gateway.answer(key, answer);
    await settle();
    expect(posted()).toHaveLength(1);
    expect(fx.gateway.chats).toHaveLength(1);
  });
});

describe('extractMentionedIds', () => {
  it('takes each name once at its first position, by id or by name in any case', async () => {
    const result = await extractMentionedIds(fx.relay, '@alpha hi @u00001 and @alpha again @nobody', CHANNEL);
    expect(result).toEqual({
      mentionedIds: [BOT_A, USER],
      mentions: [
        { userId: BOT_A, name: 'Alpha', offset: 0, length: 6 },
        { userId: USER, name: 'Ann', offset: 10, length: 7 },
      ],
    });
  });

  it('asks nothing without a name and gives nothing when the members cannot be fetched', async () => {
    expect(await extractMentionedIds(fx.relay, 'no names, mail@', CHANNEL)).toEqual({ mentionedIds: [], mentions: [] });
    expect(fx.api.getChannelMembers).not.toHaveBeenCalled();
    fx.api.getChannelMembers.mockRejectedValue(new Error('offline'));
    expect(await extractMentionedIds(fx.relay, '@Alpha', CHANNEL)).toEqual({ mentionedIds: [], mentions: [] });
  });

  it('reads CJK names', async () => {
    fx.members.push({ member_id: 'u00002', name: '小明' });
    const result = await extractMentionedIds(fx.relay, '你好@小明，在吗', CHANNEL);
    expect(result.mentions).toEqual([{ userId: 'u00002', name: '小明', offset: 2, length: 3 }]);
  });
});

describe('stripContinueMarker', () => {
  it.each([
    ['text\n{"msg_continue":"true"}', 'text', true],
    ['text \t\n\n{"msg_continue":"true"}', 'text', true],
    ['text{"msg_continue":"true"}', 'text{"msg_continue":"true"}', false],
    ['text\n{"msg_continue":"true"}\n', 'text\n{"msg_continue":"true"}\n', false],
    ['plain', 'plain', false],
  ])('%j', async (text, cleanContent, hasContinue) => {
    expect(stripContinueMarker(text)).toEqual({ cleanContent, hasContinue });
  });
});
