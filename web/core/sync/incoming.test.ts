import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORE_STORAGE_KEY, type ChatMessage, type Conversation } from '../store';
import { FakeWebSocket } from '../testing/fakeWebSocket';
import { startHarness, stopHarness, type Harness } from '../testing/syncHarness';
import { settle } from '../testing/settle';
import type { ChatServiceCalls } from '../testing/chatService';

const handlers = vi.hoisted(() => ({
  handleDmMessage: vi.fn(),
  handleGroupMention: vi.fn(),
  handleMpMessage: vi.fn(),
}));
const MARKER = '\n{"msg_continue":"true"}';
vi.mock('../handlers', () => ({
  ...handlers,
  stripContinueMarker: (text: string) => {
    const marker = '\n{"msg_continue":"true"}';
    return text.endsWith(marker) ? { cleanContent: text.slice(0, -marker.length), hasContinue: true } : { cleanContent: text, hasContinue: false };
  },
}));

const ME = 'u00001';
const OTHER = 'u00002';
const BOT_A = '123456789';
const BOT_B = '987654321';
const REMOTE_BOT = '111222333';

let h: Harness;
let api: ChatServiceCalls;
let incoming: typeof import('./incoming');
let serverSync: typeof import('./serverSync');
let outbox: typeof import('./outbox');
let store: typeof import('../store').useAppStore;
let session: typeof import('../session');
let now: number;

beforeEach(async () => {
  h = startHarness();
  now = Date.now();
  api = (await import('../testing/chatService')).stubApi({ getChannelMembers: () => [{ member_id: OTHER }, { user_id: BOT_A }, { member_id: 555 }] });
  for (const fn of Object.values(handlers)) fn.mockReset().mockResolvedValue(undefined);
  incoming = await import('./incoming');
  serverSync = await import('./serverSync');
  outbox = await import('./outbox');
  const localBots = await import('./localBots');
  await localBots.localBotIdsLoaded;
  await localBots.setLocalBotIds([BOT_A, BOT_B]);
  store = (await import('../store')).useAppStore;
  session = await import('../session');
  session.signIn('token', { id: ME, username: 'me' });
});

afterEach(stopHarness);

async function deliver(frame: unknown) {
  await incoming.handleServerFrame(typeof frame === 'string' ? frame : JSON.stringify(frame));
  await settle();
}

function chat(fields: Record<string, unknown> = {}) {
  return { type: 'message', message_id: 'm1', channel_id: 'c95g', sender_id: OTHER, sender_name: 'Ann', content: 'hello', timestamp: now - 5, ...fields };
}

function stored(channel: string): ChatMessage[] {
  return store.getState().serverMessages[channel] ?? [];
}

function conversation(id: string, friendId: string, unreadCount = 0): Conversation {
  return { id, friendId, friendName: id, unreadCount, member_count: 2 };
}

describe('a chat frame becomes a store message', () => {
  it('with every field it carries', async () => {
    await deliver(
      chat({
        sender_avatar: '/a.png',
        sender_type: 'user',
        user_xp: 42,
        mentioned_ids: JSON.stringify([ME]),
        mentions: [{ user_id: ME, name: 'me', offset: 0, length: 3 }],
        content: '@me hi',
      }),
    );
    expect(stored('c95g')).toEqual([
      {
        id: 'm1',
        senderId: OTHER,
        senderName: 'Ann',
        senderAvatar: '/a.png',
        senderType: 'user',
        content: '@me hi',
        timestamp: now - 5,
        userXp: 42,
        mentionedIds: [ME],
        mentions: [{ userId: ME, name: 'me', offset: 0, length: 3 }],
        status: 'confirmed',
      },
    ]);
  });

  it('with defaults for what it lacks, and without the continue marker', async () => {
    await deliver({ channel_id: 'c95g', sender_id: OTHER, content: `working${MARKER}` });
    expect(stored('c95g')).toEqual([
      { id: `msg-${now}`, senderId: OTHER, senderName: 'Unknown', senderType: 'user', content: 'working', timestamp: now, status: 'confirmed' },
    ]);
  });

  it.each([
    ['a list', [BOT_A, 7], [BOT_A, '7']],
    ['the JSON text of a list', JSON.stringify([BOT_A, BOT_B]), [BOT_A, BOT_B]],
    ['a text that is not JSON', `${BOT_A},${BOT_B}`, []],
    ['the JSON text of an object', '{"a":1}', []],
    ['a number', 5, []],
    ['null', null, []],
  ])('mentioned_ids given as %s', (_case, value, ids) => {
    expect(incoming.parseIdList(value)).toEqual(ids);
  });

  it('an empty content is no chat message; the frame goes by its type', async () => {
    store.getState().addServerMessage('c95g', { id: 'm1', senderId: OTHER, senderName: 'Ann', content: 'x', timestamp: now });
    await deliver({ type: 'message_deleted', channel_id: 'c95g', message_id: 'm1', sender_id: OTHER, content: '' });
    expect(stored('c95g')).toEqual([]);
  });
});

describe('echoes', () => {
  it('an echo of a pending message confirms it and adds nothing', async () => {
    store.getState().addServerMessage('c95g', { id: 'm1', senderId: ME, senderName: 'me', content: 'hello', timestamp: now, status: 'pending' });
    await deliver(chat({ sender_id: ME }));
    expect(stored('c95g')).toHaveLength(1);
    expect(stored('c95g')[0].status).toBe('confirmed');
  });

  it('an id this client sent less than 30 s ago but never stored is not added', async () => {
    outbox.singletonSendWsMessage({ type: 'sync_message', message_id: 'relay-1', channel_id: 'c99d', sender_id: ME, content: 'query' });
    await deliver(chat({ message_id: 'relay-1', channel_id: 'c95g' }));
    expect(stored('c95g')).toEqual([]);
    expect(h.logged('[ServerSync] Duplicate within 30s window, highlight:')).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    await deliver(chat({ message_id: 'relay-1', content: 'later' }));
    expect(stored('c95g').map((m) => m.id)).toEqual(['relay-1']);
  });

  it('a handled id is not added again within 30 s, even when the store dropped it', async () => {
    await deliver(chat());
    store.getState().removeServerMessage('c95g', 'm1');
    await deliver(chat({ content: 'edited' }));
    expect(stored('c95g')).toEqual([]);
  });
});

describe('read marks and the conversation list', () => {
  it('a DM on screen is marked read at most once a second and keeps unread 0', async () => {
    store.getState().setDMChannels([conversation('c99a', REMOTE_BOT), conversation('c99b', OTHER, 4)]);
    store.getState().setCurrentChannel('c99b');
    await deliver(chat({ channel_id: 'c99b' }));
    expect(api.updateReadStatus).toHaveBeenCalledWith('c99b', 'm1');
    const dms = store.getState().dmChannels;
    expect(dms.map((c) => c.id)).toEqual(['c99b', 'c99a']);
    expect(dms[0]).toMatchObject({ unreadCount: 0, lastMessage: 'hello', lastMessageAt: now });

    await deliver(chat({ channel_id: 'c99b', message_id: 'm2', content: 'again' }));
    expect(api.updateReadStatus).toHaveBeenCalledTimes(1);
    expect(store.getState().dmChannels[0].unreadCount).toBe(0);
    await vi.advanceTimersByTimeAsync(1_000);
    await deliver(chat({ channel_id: 'c99b', message_id: 'm3', content: 'third' }));
    expect(api.updateReadStatus).toHaveBeenCalledTimes(2);
    expect(api.updateReadStatus).toHaveBeenLastCalledWith('c99b', 'm3');
  });

  it('a failed read mark is logged and leaves the unread count at 0', async () => {
    api.updateReadStatus.mockRejectedValue(new Error('HTTP 500'));
    store.getState().setDMChannels([conversation('c99b', OTHER, 4)]);
    store.getState().setCurrentChannel('c99b');
    await deliver(chat({ channel_id: 'c99b' }));
    expect(h.logged('[ServerSync] Failed to mark DM read: HTTP 500')).toBe(true);
    expect(store.getState().dmChannels[0].unreadCount).toBe(0);
  });

  it.each([
    ['with unread messages', 2, 1],
    ['without unread messages', 0, 0],
  ])('a community channel on screen %s', async (_case, unread, calls) => {
    // Opened first: the count comes after, as the sign-in's load can leave it.
    store.getState().setCurrentChannel('ch7');
    store.getState().setChannelUnreadCounts({ ch7: unread });
    await deliver(chat({ channel_id: 'ch7' }));
    expect(api.updateChannelReadStatus).toHaveBeenCalledTimes(calls);
    expect(store.getState().channelUnreadCounts.ch7).toBe(unread ? undefined : 0);
  });

  it('the own messages mark nothing read and leave the list as it is', async () => {
    store.getState().setDMChannels([conversation('c99a', REMOTE_BOT), conversation('c99b', OTHER, 4)]);
    store.getState().setCurrentChannel('c99b');
    await deliver(chat({ channel_id: 'c99b', sender_id: ME }));
    expect(api.updateReadStatus).not.toHaveBeenCalled();
    expect(store.getState().dmChannels.map((c) => [c.id, c.unreadCount])).toEqual([['c99a', 0], ['c99b', 4]]);
  });

  it('a group not on screen moves to the front with one more unread; an unknown one changes nothing', async () => {
    const groups = [conversation('g951', 'g951'), conversation('g952', 'g952', 1)];
    store.getState().setGroupChannels(groups);
    await deliver(chat({ channel_id: 'g952', content: `step${MARKER}` }));
    expect(store.getState().groupChannels).toEqual([
      { ...groups[1], unreadCount: 2, lastMessage: 'step', lastMessageAt: now },
      groups[0],
    ]);
    const before = store.getState().groupChannels;
    await deliver(chat({ channel_id: 'g959', message_id: 'm9' }));
    expect(store.getState().groupChannels).toBe(before);
  });

  it('experience points follow only the own messages', async () => {
    await deliver(chat({ user_xp: 10 }));
    expect(store.getState().totalExp).toBe(0);
    await deliver(chat({ message_id: 'm2', sender_id: ME, user_xp: 77 }));
    expect(store.getState().totalExp).toBe(77);
  });
});

describe('unread counts of community channels', () => {
  const tree = (id: string, channels: unknown[]) => ({ id, name: id, channels }) as never;
  beforeEach(() => {
    store.setState({
      servers: [
        tree('s1', [{ id: 'ch1', name: 'a', type: 'group' }, { id: 'cat', name: 'c', type: 'category', channels: [{ id: 'ch2', name: 'b', type: 'group' }] }]),
        tree('s2', [{ id: 'ch3', name: 'c', type: 'group' }]),
      ],
      channelUnreadCounts: { ch3: 4 },
    });
    store.getState().setCurrentChannel('ch1');
  });
  const counts = () => store.getState().channelUnreadCounts;
  const marks = async () => {
    const { communityUnreadCount } = await import('../store');
    return store.getState().servers.map((s) => communityUnreadCount(s, counts()));
  };

  it('count up for messages from others in channels not on screen, a mention of the user or a plain one, inside categories too', async () => {
    await deliver(chat({ channel_id: 'ch2', message_id: 'm1', mentioned_ids: [ME], content: '@me look' }));
    await deliver(chat({ channel_id: 'ch2', message_id: 'm2' }));
    await deliver(chat({ channel_id: 'ch3', message_id: 'm3' }));
    expect(counts()).toEqual({ ch2: 2, ch3: 5 });
    expect(await marks()).toEqual([2, 5]);
  });

  it('the open channel, the own messages, a frame delivered twice and channels of no community count nothing', async () => {
    await deliver(chat({ channel_id: 'ch1', message_id: 'm1' }));
    await deliver(chat({ channel_id: 'ch2', message_id: 'm2', sender_id: ME }));
    await deliver(chat({ channel_id: 'ch2', message_id: 'm3' }));
    await deliver(chat({ channel_id: 'ch2', message_id: 'm3' }));
    await deliver(chat({ channel_id: 'elsewhere', message_id: 'm4' }));
    await deliver(chat({ channel_id: 'cat', message_id: 'm5' }));
    expect(counts()).toEqual({ ch2: 1, ch3: 4 });
  });

  it('clear when the channel is opened, whichever way', async () => {
    await deliver(chat({ channel_id: 'ch2', message_id: 'm1' }));
    store.getState().setCurrentChannel('ch2');
    expect(counts()).toEqual({ ch3: 4 });
    expect(await marks()).toEqual([0, 4]);
    await deliver(chat({ channel_id: 'ch2', message_id: 'm2' }));
    expect(counts()).toEqual({ ch3: 4 });
  });
});

describe('bot working state', () => {
  it('a local bot keeps working with the continue marker and stops with a final message', async () => {
    await deliver(chat({ sender_id: BOT_A, sender_type: 'bot', content: `thinking${MARKER}` }));
    expect(store.getState().botThinkingBots.c95g).toEqual([BOT_A]);
    await deliver(chat({ message_id: 'm2', sender_id: BOT_A, sender_type: 'bot', content: 'done' }));
    expect(store.getState().botThinkingBots.c95g).toBeUndefined();
  });

  it('a bot of another machine changes nothing', async () => {
    store.getState().setBotThinkingBots('c95g', [BOT_A]);
    await deliver(chat({ sender_id: REMOTE_BOT, sender_type: 'bot', content: 'done' }));
    expect(store.getState().botThinkingBots.c95g).toEqual([BOT_A]);
  });
});

describe('direct messages', () => {
  const DM_BOT_CHANNEL = `${BOT_A}99abcd`;

  it.each<[string, () => void, Record<string, unknown>, string | null]>([
    ['a listed DM with a bot', () => store.getState().setDMChannels([conversation('c99x', REMOTE_BOT)]), { channel_id: 'c99x' }, REMOTE_BOT],
    ['an unlisted "99" id that begins with a local bot', () => {}, { channel_id: DM_BOT_CHANNEL }, BOT_A],
    ['an unlisted "99" id of no local bot', () => {}, { channel_id: `${REMOTE_BOT}99abcd` }, null],
    ['a listed DM with a user', () => store.getState().setDMChannels([conversation('c99x', OTHER)]), { channel_id: 'c99x' }, null],
    ['a message of a local bot', () => {}, { channel_id: DM_BOT_CHANNEL, sender_id: BOT_B }, null],
    ['a message marked as from a bot', () => {}, { channel_id: DM_BOT_CHANNEL, sender_type: 'bot' }, null],
    ['an echo of the DM handler', () => outbox.markHandlerSent('m1'), { channel_id: DM_BOT_CHANNEL }, null],
    ['an id sent from here', () => outbox.recordSentId('m1'), { channel_id: DM_BOT_CHANNEL }, null],
  ])('%s', async (_case, arrange, fields, bot) => {
    arrange();
    await deliver(chat({ ...fields, content: `hi${MARKER}` }));
    if (bot === null) expect(handlers.handleDmMessage).not.toHaveBeenCalled();
    else expect(handlers.handleDmMessage).toHaveBeenCalledWith({ channelId: fields.channel_id, content: `hi${MARKER}`, botId: bot, senderId: fields.sender_id ?? OTHER, messageId: 'm1' });
  });

  it('an echo is logged as one', async () => {
    outbox.markHandlerSent('m1');
    await deliver(chat({ channel_id: DM_BOT_CHANNEL }));
    expect(h.logged('[ServerSync] Skipping DM echo (sent by dmHandler): m1')).toBe(true);
  });

  it('no local bots and an unlisted "99" id: no DM', async () => {
    await (await import('./localBots')).setLocalBotIds([]);
    await deliver(chat({ channel_id: `${BOT_A}99abcd` }));
    expect(handlers.handleDmMessage).not.toHaveBeenCalled();
    expect(incoming.isDmChannel(`${BOT_A}99abcd`)).toBe(false);
  });

  it('a DM handled there does not also go to the mention handler', async () => {
    await deliver(chat({ channel_id: DM_BOT_CHANNEL, mentioned_ids: [BOT_A] }));
    expect(handlers.handleDmMessage).toHaveBeenCalledTimes(1);
    expect(handlers.handleGroupMention).not.toHaveBeenCalled();
  });

  it('a failing handler is logged and the next frame is handled', async () => {
    handlers.handleDmMessage.mockRejectedValueOnce(new Error('boom'));
    await deliver(chat({ channel_id: DM_BOT_CHANNEL }));
    expect(h.logged('[ServerSync] handleDmMessage failed: boom')).toBe(true);
    await deliver(chat({ channel_id: DM_BOT_CHANNEL, message_id: 'm2', content: 'next' }));
    expect(handlers.handleDmMessage).toHaveBeenCalledTimes(2);
  });
});

describe('mentions', () => {
  it('go to the mention handler with the local bots, the full list and the channel members', async () => {
    const mentioned = [OTHER, BOT_A, ME, BOT_A, REMOTE_BOT, BOT_B];
    await deliver(chat({ mentioned_ids: mentioned, content: `@bots go${MARKER}` }));
    expect(api.getChannelMembers).toHaveBeenCalledWith('c95g');
    expect(handlers.handleGroupMention).toHaveBeenCalledWith({ messageId: 'm1', channelId: 'c95g', content: `@bots go${MARKER}`, botIds: [BOT_A, BOT_B], senderId: OTHER, mentionedIds: mentioned, memberIds: [OTHER, BOT_A, '555'] });
  });

  it('members that cannot be loaded are left unknown', async () => {
    api.getChannelMembers.mockRejectedValue(new Error('down'));
    await deliver(chat({ mentioned_ids: [BOT_A] }));
    expect(handlers.handleGroupMention).toHaveBeenCalledWith({ messageId: 'm1', channelId: 'c95g', content: 'hello', botIds: [BOT_A], senderId: OTHER, mentionedIds: [BOT_A], memberIds: undefined });
  });

  it.each([
    ['only its own sender', { sender_id: BOT_A, mentioned_ids: [BOT_A] }],
    ['only people', { mentioned_ids: [ME, OTHER] }],
    ['ids that are not JSON', { mentioned_ids: 'not json' }],
    ['no message id', { message_id: undefined, mentioned_ids: [BOT_A] }],
  ])('a message mentioning %s starts no agent', async (_case, fields) => {
    await deliver(chat(fields));
    expect(handlers.handleGroupMention).not.toHaveBeenCalled();
  });

  it('an echo of a reply posted here is kept once, confirmed, kept from the DM handler, and its mentions go on', async () => {
    const replyId = 'bot-reply-1';
    store.getState().addServerMessage('c95g', { id: replyId, senderId: BOT_A, senderName: 'A', content: `@B look`, timestamp: now, status: 'pending' });
    outbox.markHandlerSent(replyId);
    outbox.singletonSendWsMessage({ type: 'sync_message', message_id: replyId, channel_id: 'c95g', sender_id: ME, content: '@B look' });
    await deliver(chat({ message_id: replyId, sender_id: BOT_A, sender_type: 'bot', content: '@B look', mentioned_ids: [BOT_B] }));
    expect(stored('c95g')).toHaveLength(1);
    expect(stored('c95g')[0].status).toBe('confirmed');
    expect(handlers.handleDmMessage).not.toHaveBeenCalled();
    expect(handlers.handleGroupMention).toHaveBeenCalledWith({ messageId: replyId, channelId: 'c95g', content: '@B look', botIds: [BOT_B], senderId: BOT_A, mentionedIds: [BOT_B], memberIds: [OTHER, BOT_A, '555'] });
  });
});

describe('membership and conversation events', () => {
  beforeEach(() => {
    api.getCommunitiesWithPermission.mockResolvedValue([
      { id: 's1', name: 'One', avatar: '/one.png', owner_id: ME, role: 'owner', permission_level: 5, extra: 1 },
      { id: 's2', name: 'Two', owner_id: OTHER, role: 'member', permission_level: '2' },
    ]);
    api.getChannels.mockImplementation(async (id: string) =>
      id === 's1'
        ? [
            { id: 'k1', name: 'Cat', channels: [{ id: 'ch1', name: 'general', channel_type: 'group' }] },
            { id: 'ch2', name: 'news', channel_type: 'group', allow_bot_at_members: true },
            { id: 'ch3', name: 'plain' },
          ]
        : [],
    );
  });

  it.each([
    ['the user', [ME]],
    ['a local bot', [BOT_B]],
    ['the user, as JSON text', JSON.stringify([OTHER, ME])],
  ])('"member_joined" of %s reloads the community tree and the members', async (_case, joined) => {
    const version = store.getState().membersVersion;
    await deliver({ type: 'member_joined', joined_member_ids: joined, channel_id: 'ch2' });
    expect(api.getCommunitiesWithPermission).toHaveBeenCalledWith(ME);
    expect(store.getState().servers).toEqual([
      {
        id: 's1',
        name: 'One',
        icon: '/one.png',
        owner_id: ME,
        role: 'owner',
        permission_level: 5,
        channels: [
          { id: 'k1', name: 'Cat', type: 'category', channels: [{ id: 'ch1', name: 'general', channel_type: 'group', type: 'group' }] },
          { id: 'ch2', name: 'news', channel_type: 'group', type: 'group', allow_bot_at_members: true },
          { id: 'ch3', name: 'plain', type: 'group' },
        ],
      },
      { id: 's2', name: 'Two', icon: '', owner_id: OTHER, role: 'member', permission_level: 2, channels: [] },
    ]);
    expect(store.getState().membersVersion).toBe(version + 1);
  });

  it('"member_joined" of somebody else refreshes only the member list', async () => {
    const servers = store.getState().servers;
    const version = store.getState().membersVersion;
    await deliver({ type: 'member_joined', joined_member_ids: [OTHER], channel_id: 'ch2' });
    expect(api.getCommunitiesWithPermission).not.toHaveBeenCalled();
    expect(store.getState().servers).toBe(servers);
    expect(store.getState().membersVersion).toBe(version + 1);
  });

  it('"member_joined" that fails to reload keeps the tree, and without a channel keeps the members', async () => {
    api.getChannels.mockRejectedValue(new Error('HTTP 502'));
    const servers = store.getState().servers;
    const version = store.getState().membersVersion;
    await deliver({ type: 'member_joined', joined_member_ids: [ME] });
    expect(h.logged('[ServerSync] Failed to refresh communities on member_joined: HTTP 502')).toBe(true);
    expect(store.getState().servers).toBe(servers);
    expect(store.getState().membersVersion).toBe(version);
  });

  it.each([
    ['new_group', 'group_id', 'groupChannels', 'getGroups', 'setGroupChannels'],
    ['new_dm', 'dm_id', 'dmChannels', 'getDMs', 'setDMChannels'],
  ] as const)('"%s" puts the conversations not listed yet first', async (type, idField, listField, method, setter) => {
    store.getState()[setter]([conversation('a', 'a'), conversation('b', 'b')]);
    api[method].mockResolvedValue([conversation('b', 'b', 3), conversation('n1', 'n1'), conversation('a', 'a'), conversation('n2', 'n2')]);
    await deliver({ type, [idField]: 'n1' });
    expect(api[method]).toHaveBeenCalledWith(ME);
    expect(store.getState()[listField].map((c) => [c.id, c.unreadCount])).toEqual([
      ['n1', 0],
      ['n2', 0],
      ['b', 3],
      ['a', 0],
    ]);

    await deliver({ type, [idField]: 'a' });
    expect(api[method]).toHaveBeenCalledTimes(1);

    api[method].mockRejectedValue(new Error('offline'));
    await deliver({ type, [idField]: 'n3' });
    const what = type === 'new_group' ? 'groups on new_group' : 'DMs on new_dm';
    expect(h.logged(`[ServerSync] Failed to refresh ${what}: offline`)).toBe(true);
    expect(store.getState()[listField]).toHaveLength(4);

    session.dropSignIn();
    await deliver({ type, [idField]: 'n4' });
    expect(api[method]).toHaveBeenCalledTimes(2);
  });

  describe('a refresh answered after its user left', () => {
    function deferred<T>() {
      let resolve!: (value: T) => void;
      const promise = new Promise<T>((r) => (resolve = r));
      return { promise, resolve };
    }
    const bob = { id: 'u00003', username: 'bob' };

    it.each([
      ['"member_joined"', { type: 'member_joined', joined_member_ids: [ME] }, 'getCommunitiesWithPermission', 'servers'],
      ['"new_group"', { type: 'new_group', group_id: 'g-alice' }, 'getGroups', 'groupChannels'],
      ['"new_dm"', { type: 'new_dm', dm_id: 'd-alice' }, 'getDMs', 'dmChannels'],
    ] as const)('%s puts nothing into the next user\'s store or persisted copy', async (_case, frame, method, field) => {
      const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
      const answer = deferred<unknown[]>();
      api[method].mockReturnValueOnce(answer.promise);
      api.getChannels.mockResolvedValue([]);
      const handled = incoming.handleServerFrame(JSON.stringify(frame));
      await settle();
      session.signOut();
      session.signIn('token-b', bob);

      answer.resolve([{ id: 'alice-thing', name: 'alice-thing', friendId: 'alice-thing', friendName: 'alice-thing' }]);
      await handled;
      await settle();
      expect(store.getState()[field]).toEqual([]);
      expect(localStorage.getItem(STORE_STORAGE_KEY) ?? '').not.toContain('alice-thing');
      expect(debug).toHaveBeenCalledWith(expect.stringMatching(/^\[Session\] .* arrived after its sign-in ended, dropped$/));
    });
  });

  it('"message_deleted", "message_pinned" and "message_unpinned" change the stored message', async () => {
    const base = { senderId: OTHER, senderName: 'Ann', content: 'x', timestamp: now };
    store.getState().addServerMessage('c95g', { ...base, id: 'p1' });
    store.getState().addServerMessage('c95g', { ...base, id: 'p2', content: 'y' });
    await deliver({ type: 'message_pinned', channel_id: 'c95g', message_id: 'p1' });
    expect(stored('c95g').map((m) => m.isPinned)).toEqual([true, undefined]);
    await deliver({ type: 'message_unpinned', channel_id: 'c95g', message_id: 'p1' });
    expect(stored('c95g')[0].isPinned).toBe(false);
    await deliver({ type: 'message_deleted', channel_id: 'c95g', message_id: 'p2' });
    expect(stored('c95g').map((m) => m.id)).toEqual(['p1']);
  });
});

describe('official-account messages and other frames', () => {
  it('"mp_message" goes to its handler with defaults for what is missing', async () => {
    await deliver({ type: 'mp_message', mp_msg_id: 'mp1', bot_id: BOT_A, channel_key: 'ck', content: 'hello' });
    expect(handlers.handleMpMessage).toHaveBeenCalledWith({
      mp_msg_id: 'mp1',
      bot_id: BOT_A,
      agent_id: '',
      channel_key: 'ck',
      from_openid: '',
      msg_type: 'text',
      content: 'hello',
    });
    expect(h.logged('[ServerSync] mp_message received:')).toBe(true);
  });

  it.each([
    ['no id', { content: 'hello' }],
    ['no content', { mp_msg_id: 'mp1' }],
  ])('"mp_message" with %s is dropped', async (_case, fields) => {
    await deliver({ type: 'mp_message', ...fields });
    expect(handlers.handleMpMessage).not.toHaveBeenCalled();
  });

  it('"ack" and unknown types are logged; a frame that is not JSON too, and the next one is handled', async () => {
    await deliver({ type: 'ack' });
    expect(h.logged('[ServerSync] ack:')).toBe(true);
    await deliver({ type: 'surprise' });
    expect(h.logged('[ServerSync] Unknown message type: surprise')).toBe(true);
    await deliver('{not json');
    expect(h.logged('[ServerSync] Failed to parse message:')).toBe(true);
    await deliver(chat());
    expect(stored('c95g')).toHaveLength(1);
  });

  it('frames reach the handling through the socket', async () => {
    serverSync.connectServerSocket('hash-1');
    const socket = FakeWebSocket.latest();
    socket.open();
    socket.receive(chat());
    await settle();
    expect(stored('c95g').map((m) => m.id)).toEqual(['m1']);
  });
});
