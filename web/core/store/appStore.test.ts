import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from './appStore';
import { writeLocalBotIdCache } from './localBotIdCache';
import type { AppNotification, ChannelEntry, ChatMessage, Server } from './types';

type Store = ReturnType<typeof createAppStore>;
let store: Store;

function msg(id: string, fields: Partial<ChatMessage> = {}): ChatMessage {
  return { id, senderId: 'u00001', senderName: 'Ann', content: `text of ${id}`, timestamp: 1_000_000, ...fields };
}

function community(id: string, channels: ChannelEntry[] = []): Server {
  return { id, name: id, icon: '', owner_id: 'u00001', role: 'owner', channels };
}

function tree(): Server {
  return community('s1', [
    { id: 'cat-a', name: 'A', type: 'category', channels: [{ id: 'c-in', name: 'inside', type: 'group' }] },
    { id: 'cat-b', name: 'B', type: 'group', channel_type: 'category' },
    { id: 'c-top', name: 'top', type: 'group' },
  ]);
}

const state = () => store.getState();

beforeEach(() => {
  localStorage.clear();
  writeLocalBotIdCache([]);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  store = createAppStore();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('initial state', () => {
  it('holds the demo community and demo messages stamped before creation', () => {
    const before = Date.now();
    const fresh = createAppStore().getState();
    expect(fresh.currentServerId).toBe('server-1');
    expect(fresh.servers.map((s) => s.id)).toEqual(['server-1']);
    expect(fresh.servers[0].channels.map((c) => c.id)).toEqual([
      'cat-1', 'ch-1', 'ch-2', 'ch-3', 'cat-2', 'ch-4', 'dm-1', 'dm-2',
    ]);
    const demo = fresh.messages['ch-2'];
    expect(demo.map((m) => m.id)).toEqual(['msg-1', 'msg-2', 'msg-3']);
    expect(demo[1].isBot).toBe(true);
    expect(demo[0].timestamp).toBeGreaterThanOrEqual(before - 3_600_000);
    expect(demo[0].timestamp - demo[2].timestamp).toBe(-200_000);
    expect(fresh.serverToken).toBeNull();
    expect(fresh.userSettingsDefaultSection).toBe('profile');
    expect(fresh.addMembersModal).toEqual({ open: false, channelId: '', channelName: '' });
  });
});

describe('selection and flags', () => {
  it.each([
    { servers: [community('a'), community('b')], current: 'a' },
    { servers: [], current: null },
  ])('setServers picks the first community ($current) and clears the channel', ({ servers, current }) => {
    state().setCurrentChannel('ch-1');
    state().setServers(servers);
    expect(state().servers).toEqual(servers);
    expect(state().currentServerId).toBe(current);
    expect(state().currentChannelId).toBeNull();
  });

  it('setUserSettingsOpen falls back to the profile section', () => {
    state().setUserSettingsOpen(true, 'appearance');
    expect(state().userSettingsDefaultSection).toBe('appearance');
    state().setUserSettingsOpen(false);
    expect(state()).toMatchObject({ userSettingsOpen: false, userSettingsDefaultSection: 'profile' });
  });

  it('toggles the member sidebar, stores drafts and clears the quote', () => {
    state().toggleMemberSidebar();
    expect(state().memberSidebarOpen).toBe(false);
    state().setDraft('c1', 'hello');
    state().setDraft('c2', 'there');
    expect(state().drafts).toEqual({ c1: 'hello', c2: 'there' });
    state().setQuotedMessage(msg('q'));
    state().clearQuotedMessage();
    expect(state().quotedMessage).toBeNull();
  });

  it('notifies subscribers and replaces rather than mutates', () => {
    const listener = vi.fn();
    store.subscribe(listener);
    const drafts = state().drafts;
    state().setDraft('c1', 'x');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(drafts).toEqual({});
    state().refreshMembers();
    state().refreshMembers();
    expect(state().membersVersion).toBe(2);
  });
});

describe('community tree', () => {
  beforeEach(() => state().setServers([tree(), community('s2')]));
  const channels = () => state().servers[0].channels;

  it.each([
    { name: 'top level without a category', channel: { id: 'n', name: 'n', type: 'group' }, top: 4, inA: 1, inB: 0 },
    { name: 'empty category id as none', channel: { id: 'n', name: 'n', type: 'group', category_id: '' }, top: 4, inA: 1, inB: 0 },
    { name: 'into a category with a list', channel: { id: 'n', name: 'n', type: 'group', category_id: 'cat-a' }, top: 3, inA: 2, inB: 0 },
    { name: 'into a category by channel_type, list created', channel: { id: 'n', name: 'n', type: 'group', category_id: 'cat-b' }, top: 3, inA: 1, inB: 1 },
    { name: 'not into a plain channel', channel: { id: 'n', name: 'n', type: 'group', category_id: 'c-top' }, top: 3, inA: 1, inB: 0 },
    { name: 'not into an unknown category', channel: { id: 'n', name: 'n', type: 'group', category_id: 'nope' }, top: 3, inA: 1, inB: 0 },
  ])('addChannel: $name', ({ channel, top, inA, inB }) => {
    state().addChannel('s1', channel);
    expect(channels()).toHaveLength(top);
    expect(channels()[0].channels).toHaveLength(inA);
    expect(channels()[1].channels ?? []).toHaveLength(inB);
  });

  it('leaves an unknown community as it is', () => {
    const before = state().servers;
    state().addChannel('missing', { id: 'n', name: 'n', type: 'group' });
    state().renameChannel('missing', 'c-top', 'x');
    expect(state().servers).toBe(before);
  });

  it('deleteChannel removes top-level and nested entries', () => {
    state().deleteChannel('s1', 'c-in');
    state().deleteChannel('s1', 'c-top');
    expect(channels().map((c) => c.id)).toEqual(['cat-a', 'cat-b']);
    expect(channels()[0].channels).toEqual([]);
  });

  it.each(['renameChannel', 'renameCategory'] as const)('%s finds top-level and nested entries', (action) => {
    state()[action]('s1', 'cat-a', 'A2');
    state()[action]('s1', 'c-in', 'inside2');
    expect(channels()[0].name).toBe('A2');
    expect(channels()[0].channels![0].name).toBe('inside2');
    expect(state().servers[1]).toEqual(community('s2'));
  });

  it('sets a nested channel description and community fields', () => {
    state().setChannelDescription('s1', 'c-in', 'about');
    expect(channels()[0].channels![0].description).toBe('about');
    state().setServerName('s2', 'Two');
    state().setServerIcon('s2', '/i.png');
    state().setServerDescription('s2', 'd');
    expect(state().servers[1]).toMatchObject({ name: 'Two', icon: '/i.png', description: 'd' });
  });

  it('adds and deletes categories; a deleted category takes its channels with it', () => {
    state().addCategory('s1', { id: 'cat-c', name: 'C', type: 'category', channels: [] });
    expect(channels().at(-1)!.id).toBe('cat-c');
    state().deleteCategory('s1', 'cat-a');
    expect(channels().map((c) => c.id)).toEqual(['cat-b', 'c-top', 'cat-c']);
  });

  it('toggles category collapse and merges bot rules', () => {
    state().toggleCategoryCollapse('cat-a');
    state().toggleCategoryCollapse('cat-b');
    state().toggleCategoryCollapse('cat-a');
    expect(state().collapsedCategories).toEqual(['cat-b']);
    state().setChannelBotRule('c1', { allowBotAtMembers: true });
    state().setChannelBotRule('c1', {});
    expect(state().channelBotRules).toEqual({ c1: { allowBotAtMembers: true } });
  });
});

describe('session and members', () => {
  it('setServerAuth logs the user and sets token and user', () => {
    state().setServerAuth('tok', { id: 'u00001', username: 'ann' });
    expect(console.log).toHaveBeenCalledWith('[setServerAuth] Setting server auth, user:', 'ann');
    expect(state()).toMatchObject({ serverToken: 'tok', serverUser: { id: 'u00001' } });
    state().clearServerAuth();
    expect(state()).toMatchObject({ serverToken: null, serverUser: null });
  });

  // Everything a signed-in user leaves in the store.
  function fillUserData() {
    state().setServerAuth('tok', { id: 'u00001', username: 'ann' });
    state().setConnected(true);
    state().setServers([tree()]);
    state().setCurrentChannel('c1');
    state().addServerMessage('c1', msg('m1'));
    state().setDMChannels([{ id: 'd99', friendId: '500000001', friendName: 'Bot', unreadCount: 2, member_count: 2 }]);
    state().setGroupChannels([{ id: 'g95', friendId: '', friendName: 'G', unreadCount: 1, member_count: 3 }]);
    state().addNotification({ id: 'n1', type: 'x', data: { message: 'for ann' }, isRead: false, createdAt: 1 });
    state().setDraft('c1', 'unsent to bob');
    state().setChannelUnreadCounts({ c1: 4 });
    state().setBotThinking('d99', true);
    state().setBotThinkingBots('c1', ['500000001']);
    state().setBotSession('500000001', 'agent:a:channel-c1');
    state().addChannelEventFeedback('c1');
    state().setTotalExp(77);
    state().setQuotedMessage(msg('m1'));
    state().setLastDMChannelId('d99');
    state().setLastCommunityChannelId('c1');
    state().setServerChannels('s1', []);
    state().setMemberAvatars('c1', [{ user_id: 'a', avatar: '/a.png' }]);
    state().setBotOnlineStatuses({ '500000001': 'online' });
    state().setChannelBotRule('c1', { allowBotAtMembers: false });
    state().setDeviceInfo({ machineHash: 'h', os: 'Linux', deviceName: 'pc' });
    state().setTitleBarColor({ label: 'x', start: '#000', end: '#fff' });
  }

  const USER_DATA_CLEARED = {
    serverToken: null, serverUser: null, connected: false, servers: [], currentServerId: null, currentChannelId: null,
    messages: {}, serverMessages: {}, dmChannels: [], groupChannels: [], notifications: [], drafts: {},
    channelUnreadCounts: {}, botThinkingChannels: {}, botThinkingBots: {}, botSessionMap: {}, channelEventFeedbacks: {},
    totalExp: 0, quotedMessage: null, lastDMChannelId: null, lastCommunityChannelId: null, serverChannels: {},
    memberAvatars: {}, botOnlineStatuses: {}, channelBotRules: {},
  };

  it("logout leaves nothing of the user: history, conversations, notifications, drafts, counts, working bots", () => {
    fillUserData();
    state().logout();
    expect(state()).toMatchObject({ ...USER_DATA_CLEARED, dataOwnerId: null });
    // The machine's and the window's own settings stay.
    expect(state().deviceInfo).toEqual({ machineHash: 'h', os: 'Linux', deviceName: 'pc' });
    expect(state().titleBarColor).toEqual({ label: 'x', start: '#000', end: '#fff' });
  });

  it("a sign-in of another user than the one whose data the store holds starts clean; the same user's keeps it", () => {
    fillUserData();
    // An expired session drops only the sign-in.
    state().clearServerAuth();
    state().setServerAuth('tok-2', { id: 'u00001', username: 'ann' });
    expect(state().serverMessages.c1).toHaveLength(1);
    expect(state().notifications).toHaveLength(1);

    state().clearServerAuth();
    state().setServerAuth('tok-3', { id: 'u00002', username: 'bob' });
    expect(state()).toMatchObject({
      ...USER_DATA_CLEARED, connected: true, serverToken: 'tok-3', serverUser: { id: 'u00002' }, dataOwnerId: 'u00002',
    });
    // A profile update of the signed-in user is no change of user.
    state().addServerMessage('c2', msg('m2'));
    state().setServerAuth('tok-3', { id: 'u00002', username: 'bob', avatar: '/b.png' });
    expect(state().serverMessages.c2).toHaveLength(1);
  });

  it('setMemberAvatars keeps only members with an avatar; presence merges', () => {
    state().setMemberAvatars('c1', [{ user_id: 'a', avatar: '/a.png' }, { user_id: 'b' }, { user_id: 'c', avatar: '' }]);
    state().setMemberAvatars('c2', [{ user_id: 'z', avatar: '/z.png' }]);
    state().setMemberAvatars('c1', [{ user_id: 'd', avatar: '/d.png' }]);
    expect(state().memberAvatars).toEqual({ c1: { d: '/d.png' }, c2: { z: '/z.png' } });
    state().setBotOnlineStatuses({ b1: 'online', b2: 'online' });
    state().setBotOnlineStatuses({ b2: 'offline' });
    expect(state().botOnlineStatuses).toEqual({ b1: 'online', b2: 'offline' });
  });

  it('setServerChannels sets one community entry', () => {
    state().setServerChannels('s1', [{ id: 'x', name: 'x', type: 'group' }]);
    state().setServerChannels('s2', []);
    expect(Object.keys(state().serverChannels)).toEqual(['s1', 's2']);
  });
});

describe('addServerMessage', () => {
  const list = (ch = 'c1') => state().serverMessages[ch] ?? [];

  it('fills sender type and status, and appends to both maps', () => {
    state().addServerMessage('c1', msg('m1'));
    state().addServerMessage('c1', msg('m2', { senderType: 'bot', status: 'pending', content: 'other' }));
    expect(list().map((m) => [m.id, m.senderType, m.status])).toEqual([
      ['m1', 'user', 'confirmed'],
      ['m2', 'bot', 'pending'],
    ]);
    expect(state().messages.c1.map((m) => m.id)).toEqual(['m1', 'm2']);
  });

  it('marks a sender of the local bot cache as a bot whatever the message says', () => {
    writeLocalBotIdCache(['123456789']);
    state().addServerMessage('c1', msg('m1', { senderId: '123456789', senderType: 'user' }));
    expect(list()[0].senderType).toBe('bot');
  });

  it('replaces a message with the same id whole, in both maps', () => {
    state().addServerMessage('c1', msg('m1', { status: 'pending', quotedId: 'q', isPinned: true }));
    state().addServerMessage('c1', msg('m2', { content: 'second' }));
    state().addServerMessage('c1', { id: 'm1', senderId: 'u00002', senderName: 'Bo', content: 'new', timestamp: 5 });
    expect(list().map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(list()[0]).toEqual({
      id: 'm1', senderId: 'u00002', senderName: 'Bo', content: 'new', timestamp: 5, senderType: 'user', status: 'confirmed',
    });
    expect(state().messages.c1[0]).toEqual(list()[0]);
  });

  it.each([
    { delta: 29_999, kept: 1 },
    { delta: -29_999, kept: 1 },
    { delta: 30_000, kept: 2 },
    { delta: -30_000, kept: 2 },
  ])('same content and sender $delta ms apart keeps $kept', ({ delta, kept }) => {
    state().addServerMessage('c1', msg('temp', { status: 'pending', content: 'hi' }));
    state().addServerMessage('c1', msg('echo', { content: 'hi', timestamp: 1_000_000 + delta }));
    expect(list()).toHaveLength(kept);
    expect(list()[0]).toMatchObject({ id: 'temp', status: kept === 1 ? 'confirmed' : 'pending' });
    expect(state().messages.c1[0].status).toBe(list()[0].status);
  });

  it('does not take same text from another sender for a duplicate', () => {
    state().addServerMessage('c1', msg('a', { content: 'hi' }));
    state().addServerMessage('c1', msg('b', { content: 'hi', senderId: 'u00002' }));
    state().addServerMessage('c2', msg('c', { content: 'hi' }));
    expect(list()).toHaveLength(2);
    expect(list('c2')).toHaveLength(1);
  });

  it('carries the optimistic send through id replacement, confirmation and a late echo', () => {
    state().addServerMessage('c1', msg('temp-1', { status: 'pending', content: 'hi' }));
    state().updateServerMessageId('c1', 'temp-1', 'srv-1');
    state().updateServerMessageStatus('c1', 'srv-1', 'confirmed');
    expect(list()).toMatchObject([{ id: 'srv-1', status: 'confirmed' }]);
    expect(state().messages.c1).toMatchObject([{ id: 'srv-1', status: 'confirmed' }]);
    state().addServerMessage('c1', msg('srv-1', { content: 'hi', userXp: 40 }));
    expect(list()).toMatchObject([{ id: 'srv-1', userXp: 40 }]);
  });
  it('prints no chat text to the console, whichever way a message is taken', () => {
    const printed = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => vi.spyOn(console, level).mockImplementation(() => {}));
    state().addServerMessage('c1', msg('m1', { content: 'meet me at nine' }));
    state().addServerMessage('c1', msg('m1', { content: 'meet me at ten' }));
    state().addServerMessage('c1', msg('m2', { content: 'meet me at ten' }));
    expect(list()).toHaveLength(1);
    const lines = printed.flatMap((spy) => spy.mock.calls).map((args) => JSON.stringify(args));
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.filter((line) => line.includes('meet me'))).toEqual([]);
  });
});

describe('other message actions', () => {
  const list = () => state().serverMessages.c1;

  it('batchAddServerMessages appends only unknown ids and never touches messages', () => {
    writeLocalBotIdCache(['123456789']);
    state().addServerMessage('c1', msg('m1'));
    const before = state();
    state().batchAddServerMessages('c1', []);
    state().batchAddServerMessages('c1', [msg('m1', { content: 'changed' })]);
    expect(state()).toBe(before);
    state().batchAddServerMessages('c1', [msg('m0', { senderId: '123456789' }), msg('m1'), msg('m2'), msg('m2')]);
    expect(list().map((m) => [m.id, m.senderType, m.status])).toEqual([
      ['m1', 'user', 'confirmed'],
      ['m0', 'bot', 'confirmed'],
      ['m2', 'user', 'confirmed'],
    ]);
    expect(state().messages.c1.map((m) => m.id)).toEqual(['m1']);
  });

  it('status and id updates change nothing for a channel without history', () => {
    const before = state();
    state().updateServerMessageStatus('none', 'm1', 'failed', 'x');
    state().updateServerMessageId('none', 'm1', 'm2');
    state().removeServerMessage('none', 'm1');
    state().updateServerMessage('none', 'm1', { content: 'x' });
    expect(state()).toBe(before);
  });

  it('updateServerMessageStatus sets status and error, creating an absent messages entry', () => {
    state().batchAddServerMessages('c1', [msg('m1')]);
    state().updateServerMessageStatus('c1', 'm1', 'failed', '网络错误');
    expect(list()[0]).toMatchObject({ status: 'failed', error: '网络错误' });
    expect(state().messages.c1).toEqual([]);
    expect(console.log).toHaveBeenCalledWith('[updateServerMessageStatus] ID:m1 status:failed');
  });

  it('removeServerMessage takes the message out of the kept copy and storage too; updateServerMessage touches serverMessages only', () => {
    state().addServerMessage('c1', msg('m1', { content: '要删掉的话' }));
    state().addServerMessage('c1', msg('m2', { content: 'two' }));
    state().updateServerMessage('c1', 'm2', { isPinned: true });
    expect(localStorage.getItem('pelmar-state')).toContain('要删掉的话');
    state().removeServerMessage('c1', 'm1');
    expect(list()).toMatchObject([{ id: 'm2', isPinned: true }]);
    expect(state().messages.c1.map((m) => [m.id, m.isPinned])).toEqual([['m2', undefined]]);
    expect(localStorage.getItem('pelmar-state')).not.toContain('要删掉的话');
  });
});

describe('unread counts and notifications', () => {
  it.each<{ counts: Record<string, number>; after: Record<string, number>; same: boolean }>([
    { counts: { c1: 0 }, after: { c1: 0 }, same: true },
    { counts: {}, after: {}, same: true },
    { counts: { c1: 4, c2: 1 }, after: { c2: 1 }, same: false },
  ])('clearChannelUnread on $counts', ({ counts, after, same }) => {
    state().setChannelUnreadCounts(counts);
    const before = state();
    state().clearChannelUnread('c1');
    expect(state().channelUnreadCounts).toEqual(after);
    expect(state() === before).toBe(same);
  });

  it('puts new notifications first, ignores known ids, marks, removes and clears', () => {
    const n = (id: string): AppNotification => ({ id, type: 'friend_request', data: {}, isRead: false, createdAt: 1 });
    state().addNotification(n('a'));
    state().addNotification(n('b'));
    state().addNotification({ ...n('a'), type: 'other' });
    expect(state().notifications.map((x) => [x.id, x.type])).toEqual([['b', 'friend_request'], ['a', 'friend_request']]);
    state().markAllNotificationsAsRead();
    expect(state().notifications.every((x) => x.isRead)).toBe(true);
    state().removeNotification('b');
    expect(state().notifications.map((x) => x.id)).toEqual(['a']);
    state().clearNotifications();
    expect(state().notifications).toEqual([]);
  });
});

describe('bot work indicators', () => {
  it('setBotThinking sets and removes the channel entry', () => {
    state().setBotThinking('c1', true);
    state().setBotThinking('c2', true);
    state().setBotThinking('c1', false);
    expect(state().botThinkingChannels).toEqual({ c2: true });
  });

  it('removeBotThinking drops the channel once its last bot is gone', () => {
    state().setBotThinkingBots('c1', ['b1', 'b2']);
    state().setBotThinkingBots('c2', []);
    expect(state().botThinkingBots.c2).toEqual([]);
    state().removeBotThinking('c1', 'b1');
    expect(state().botThinkingBots.c1).toEqual(['b2']);
    state().removeBotThinking('c1', 'b2');
    expect('c1' in state().botThinkingBots).toBe(false);
  });

  it.each([
    { name: 'no bot working', thinking: false, bots: undefined, count: undefined },
    { name: 'empty bot list', thinking: false, bots: [], count: undefined },
    { name: 'channel thinking', thinking: true, bots: undefined, count: 1 },
    { name: 'a bot working', thinking: false, bots: ['b1'], count: 1 },
  ])('addChannelEventFeedback with $name', ({ thinking, bots, count }) => {
    if (thinking) state().setBotThinking('c1', true);
    if (bots) state().setBotThinkingBots('c1', bots);
    state().addChannelEventFeedback('c1');
    expect(state().channelEventFeedbacks.c1).toBe(count);
  });

  it('counts on from a reset, and clears', () => {
    state().setBotThinking('c1', true);
    state().addChannelEventFeedback('c1');
    state().addChannelEventFeedback('c1');
    expect(state().channelEventFeedbacks.c1).toBe(2);
    state().resetChannelEventFeedback('c1');
    expect(state().channelEventFeedbacks.c1).toBe(0);
    state().clearChannelEventFeedback('c1');
    expect(state().channelEventFeedbacks).toEqual({});
  });

  it('keeps and drops bot sessions', () => {
    state().setBotSession('b1', 'agent:x:channel-c1');
    state().setBotSession('b2', 'agent:y:dm-c2');
    state().setBotSession('b3', 'agent:z:dm-c3');
    state().removeBotSessions(['b1', 'b3', 'unknown']);
    expect(state().botSessionMap).toEqual({ b2: 'agent:y:dm-c2' });
  });
});
