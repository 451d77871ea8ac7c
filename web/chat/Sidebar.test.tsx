import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Sidebar } from './Sidebar';
import { ToastHost } from './ui';
import { initialAppData, useAppStore, type ChannelEntry, type Server } from '../core/store';
import { restoreApi, stubApi } from '../core/testing/chatService';
import { settle } from '../core/testing/settle';
import { setSignedInStore } from '../core/testing/signedInStore';

function community(id: string, channels: ChannelEntry[] = [], fields: Partial<Server> = {}): Server {
  return { id, name: `社区${id}`, icon: '', owner_id: 'u00001', role: 'owner', channels, ...fields };
}

const tree = (): ChannelEntry[] => [
  { id: 'cat-a', name: '开发', type: 'category', channels: [
    { id: 'a1', name: 'a-one', type: 'group' },
    { id: 'a2', name: 'a-two', type: 'group' },
  ] },
  { id: 't1', name: 'top-one', type: 'group' },
  { id: 'cat-b', name: '运营', type: 'category', channels: [{ id: 'b1', name: 'b-one', type: 'group' }] },
  { id: 't2', name: 'top-two', type: 'group' },
  { id: 'fake', name: 'not-a-folder', type: 'category' },
];

const state = () => useAppStore.getState();
const user = { id: 'u00001', username: 'alice' };

function setup(fields: Partial<ReturnType<typeof initialAppData>> = {}) {
  setSignedInStore({
    ...initialAppData(),
    servers: [community('s1', tree()), community('s2'), community('s3')],
    currentServerId: 's1',
    ...fields,
  });
}

function renderSidebar() {
  return render(
    <>
      <Sidebar />
      <ToastHost />
    </>,
  );
}

function rowOrder(): string[] {
  return Array.from(screen.getByTestId('channel-tree').querySelectorAll('[data-testid]'))
    .map((el) => el.getAttribute('data-testid')!)
    .filter((id) => id.startsWith('channel-row-') || id.startsWith('category-row-'));
}

let api: ReturnType<typeof stubApi>;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  api = stubApi();
  setup();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('tree', () => {
  it('draws top-level channels first, then each category with its channels', async () => {
    renderSidebar();
    await settle();
    expect(rowOrder()).toEqual([
      'channel-row-t1',
      'channel-row-t2',
      'channel-row-fake',
      'category-row-cat-a',
      'channel-row-a1',
      'channel-row-a2',
      'category-row-cat-b',
      'channel-row-b1',
    ]);
  });

  it('hides the channels of a collapsed category and shows a category without channels as a bare header', async () => {
    setup({
      servers: [community('s1', [{ id: 'empty', name: '空', type: 'category', channels: [] }, ...tree()])],
      collapsedCategories: ['cat-a'],
    });
    renderSidebar();
    await settle();
    expect(rowOrder()).toEqual([
      'channel-row-t1',
      'channel-row-t2',
      'channel-row-fake',
      'category-row-empty',
      'category-row-cat-a',
      'category-row-cat-b',
      'channel-row-b1',
    ]);
    fireEvent.click(screen.getByTestId('category-row-cat-a'));
    expect(state().collapsedCategories).toEqual([]);
    expect(screen.getByTestId('channel-row-a1')).toBeTruthy();
  });

  it.each([
    [{ t1: 4 }, '4'],
    [{ t1: 0 }, null],
    [{}, null],
  ])('shows the unread pill of %j as %s', async (counts, shown) => {
    setup({ channelUnreadCounts: counts });
    renderSidebar();
    await settle();
    expect(screen.queryByTestId('unread-t1')?.textContent ?? null).toBe(shown);
  });

  it.each([
    [{ t1: 4, a1: 2, b1: 1 }, '7'],
    [{ t1: 60, b1: 40 }, '99+'],
    [{ t1: 0 }, null],
    [{ elsewhere: 3 }, null],
  ])("marks the community with its channels' unread messages %j as %s", async (counts, shown) => {
    setup({ channelUnreadCounts: counts });
    renderSidebar();
    await settle();
    expect(screen.queryByTestId('community-unread-s1')?.textContent ?? null).toBe(shown);
    expect(screen.queryByTestId('community-unread-s2')).toBeNull();
  });
});

describe('selection', () => {
  it('switches community on a rail click without changing the channel', async () => {
    setup({ currentChannelId: 't1' });
    renderSidebar();
    fireEvent.click(screen.getByTestId('community-s2'));
    expect(state().currentServerId).toBe('s2');
    expect(state().currentChannelId).toBe('t1');
    expect(screen.getByTestId('sidebar-header').textContent).toBe('社区s2');
  });

  it('opens a channel, clears its count and reports the last stored message as read', async () => {
    setup({
      channelUnreadCounts: { t1: 3 },
      serverMessages: {
        t1: [
          { id: 'm1', senderId: 'x', senderName: 'x', content: 'a', timestamp: 1 },
          { id: 'm2', senderId: 'x', senderName: 'x', content: 'b', timestamp: 2 },
        ],
      },
    });
    renderSidebar();
    fireEvent.click(screen.getByTestId('channel-row-t1'));
    await settle();
    expect(state().currentChannelId).toBe('t1');
    expect(state().channelUnreadCounts).toEqual({});
    expect(api.updateChannelReadStatus).toHaveBeenCalledWith('t1', 'm2');
    expect(api.syncMessages).not.toHaveBeenCalled();
  });

  it('asks the service for the history when none is stored, and reports nothing for an empty one', async () => {
    api.syncMessages.mockResolvedValueOnce({ messages: [{ id: 'r1' }, { id: 'r9' }] });
    renderSidebar();
    fireEvent.click(screen.getByTestId('channel-row-t2'));
    await settle();
    expect(api.syncMessages).toHaveBeenCalledWith({ channel_id: 't2' });
    expect(api.updateChannelReadStatus).toHaveBeenCalledWith('t2', 'r9');

    api.updateChannelReadStatus.mockClear();
    fireEvent.click(screen.getByTestId('channel-row-b1'));
    await settle();
    expect(api.updateChannelReadStatus).not.toHaveBeenCalled();
  });

  it('logs a failed read report and keeps the selection', async () => {
    api.syncMessages.mockRejectedValueOnce(new Error('down'));
    renderSidebar();
    fireEvent.click(screen.getByTestId('channel-row-t1'));
    await settle();
    expect(state().currentChannelId).toBe('t1');
    expect(console.error).toHaveBeenCalledWith('[Sidebar] Failed to mark channel read:', 't1', expect.any(Error));
  });
});

describe('mode switch', () => {
  const dm = (id: string, at?: number) => ({ id, friendId: 'f' + id, friendName: id, unreadCount: 0, member_count: 2, lastMessageAt: at });

  it('enters conversations at the remembered conversation, else at the newest one', async () => {
    setup({
      currentChannelId: 't1',
      dmChannels: [dm('d-old', 10), dm('d-new', 30)],
      groupChannels: [dm('g-mid', 20)],
      lastDMChannelId: 'gone',
    });
    renderSidebar();
    fireEvent.click(screen.getByTestId('show-conversations'));
    expect(state().dmMode).toBe(true);
    expect(state().lastCommunityChannelId).toBe('t1');
    expect(state().currentChannelId).toBe('d-new');
    expect(screen.getByTestId('sidebar-header').textContent).toBe('消息');
    expect(screen.queryByTestId('community-rail')).toBeNull();

    // back to the communities: the remembered channel returns
    fireEvent.click(screen.getByTestId('show-communities'));
    expect(state().dmMode).toBe(false);
    expect(state().lastDMChannelId).toBe('d-new');
    expect(state().currentChannelId).toBe('t1');
  });

  it('selects the remembered conversation when it still exists', () => {
    setup({ dmChannels: [dm('d1', 50), dm('d2', 10)], lastDMChannelId: 'd2' });
    renderSidebar();
    fireEvent.click(screen.getByTestId('show-conversations'));
    expect(state().currentChannelId).toBe('d2');
  });

  it('without a remembered channel selects the first top-level entry that is not a category', () => {
    setup({
      servers: [community('s1', [{ id: 'c0', name: 'c', type: 'category' }, { id: 'x1', name: 'x', type: 'group' }])],
      dmMode: true,
      currentChannelId: 'd9',
    });
    renderSidebar();
    fireEvent.click(screen.getByTestId('show-communities'));
    expect(state().currentChannelId).toBe('x1');
    expect(state().viewMode).toBe('channels');
  });

  it('opens the settings from the badge and shows the status colour', () => {
    setup({ serverUser: user, userStatus: 'busy' });
    renderSidebar();
    expect(screen.getByTestId('user-badge').textContent).toContain('A');
    expect(screen.getByTestId('user-status-dot').style.background).toBe('rgb(239, 68, 68)');
    fireEvent.click(screen.getByTestId('user-badge'));
    expect(state().userSettingsOpen).toBe(true);
    expect(state().userSettingsDefaultSection).toBe('profile');
  });
});

describe('community reorder', () => {
  function dataTransfer() {
    const data: Record<string, string> = {};
    return { effectAllowed: '', dropEffect: '', setData: (k: string, v: string) => (data[k] = v), getData: (k: string) => data[k] };
  }
  const ids = () => state().servers.map((s) => s.id);
  type Step = ['dragStart' | 'dragOver' | 'dragLeave' | 'drop' | 'dragEnd', string];
  // Fires each drag event on its community with one shared transfer, as a browser does.
  function dragCommunities(...steps: Step[]) {
    const dt = dataTransfer();
    for (const [event, id] of steps) fireEvent[event](screen.getByTestId(`community-${id}`), { dataTransfer: dt });
  }

  it.each([
    ['s1', 's3', ['s2', 's3', 's1']],
    ['s3', 's1', ['s3', 's1', 's2']],
  ])('moves %s dropped on %s and keeps the open community and channel', async (from, to, order) => {
    setup({ servers: [community('s1', tree()), community('s2'), community('s3')], currentServerId: 's1', currentChannelId: 't1' });
    renderSidebar();
    dragCommunities(['dragStart', from], ['dragOver', to], ['drop', to], ['dragEnd', from]);
    await settle();
    expect(ids()).toEqual(order);
    expect(state().currentServerId).toBe('s1');
    expect(state().currentChannelId).toBe('t1');
    expect(api.reorderCommunities).toHaveBeenCalledTimes(1);
    expect(api.reorderCommunities).toHaveBeenCalledWith(order.map((id, i) => ({ id, sort_order: i })));
  });

  it('changes nothing when a community is dropped on itself', async () => {
    renderSidebar();
    dragCommunities(['dragStart', 's1'], ['dragOver', 's2'], ['drop', 's1'], ['dragEnd', 's1']);
    await settle();
    expect(ids()).toEqual(['s1', 's2', 's3']);
    expect(api.reorderCommunities).not.toHaveBeenCalled();
  });

  it('moves to the last community passed over when released outside the rail, and keeps the order on a failed save', async () => {
    api.reorderCommunities.mockRejectedValueOnce(new Error('no'));
    renderSidebar();
    dragCommunities(['dragStart', 's1'], ['dragOver', 's2'], ['dragLeave', 's2'], ['dragEnd', 's1']);
    await settle();
    expect(ids()).toEqual(['s2', 's1', 's3']);
    expect(console.error).toHaveBeenCalledWith('[Sidebar] Failed to persist server order:', expect.any(Error));
  });
});

describe('channel reorder', () => {
  const dt = () => ({ effectAllowed: '', setData: () => {} });
  function drag(from: string, to: string) {
    const transfer = dt();
    fireEvent.dragStart(screen.getByTestId(`channel-row-${from}`), { dataTransfer: transfer });
    fireEvent.dragOver(screen.getByTestId(`channel-row-${to}`), { dataTransfer: transfer });
    fireEvent.drop(screen.getByTestId(`channel-row-${to}`), { dataTransfer: transfer });
  }
  const shape = () =>
    state().servers.find((s) => s.id === 's1')!.channels.map((e) => (e.channels ? [e.id, e.channels.map((c) => c.id)] : e.id));

  it('reorders top-level channels, puts the categories after them and keeps the open channel', async () => {
    setup({ currentChannelId: 'a2' });
    renderSidebar();
    drag('t2', 't1');
    await settle();
    expect(shape()).toEqual(['t2', 't1', 'fake', ['cat-a', ['a1', 'a2']], ['cat-b', ['b1']]]);
    expect(state().currentServerId).toBe('s1');
    expect(state().currentChannelId).toBe('a2');
  });

  it('a drag released outside any row ends: a later drop from elsewhere moves nothing', async () => {
    renderSidebar();
    const before = shape();
    const transfer = dt();
    fireEvent.dragStart(screen.getByTestId('channel-row-t2'), { dataTransfer: transfer });
    fireEvent.dragOver(screen.getByTestId('channel-row-t1'), { dataTransfer: transfer });
    fireEvent.dragLeave(screen.getByTestId('channel-row-t1'), { dataTransfer: transfer });
    fireEvent.dragEnd(screen.getByTestId('channel-row-t2'), { dataTransfer: transfer });
    // a file or text dragged in from outside the window
    fireEvent.dragOver(screen.getByTestId('channel-row-t1'), { dataTransfer: dt() });
    fireEvent.drop(screen.getByTestId('channel-row-t1'), { dataTransfer: dt() });
    await settle();
    expect(shape()).toEqual(before);
  });

  it('keeps a channel dropped among another category inside its own category', async () => {
    renderSidebar();
    drag('a1', 'b1');
    await settle();
    expect(shape()).toEqual(['t1', 't2', 'fake', ['cat-a', ['a2', 'a1']], ['cat-b', ['b1']]]);
  });

  it('moves a top-level channel dropped on a category channel to the end of the top level, collapsed categories included', async () => {
    setup({ collapsedCategories: ['cat-a'] });
    renderSidebar();
    drag('t1', 'b1');
    await settle();
    expect(shape()).toEqual(['t2', 'fake', 't1', ['cat-a', ['a1', 'a2']], ['cat-b', ['b1']]]);
  });
});

describe('loading at sign-in', () => {
  it('stores the conversations with their avatars and each history with sender names', async () => {
    const calls = stubApi({
      getDMs: () => [
        { id: 'dm1', friendId: '123456789', friendName: '助手', unreadCount: 0, member_count: 2 },
        { id: 'dm2', friendId: 'u00002', friendName: 'Bob', unreadCount: 0, member_count: 2 },
        { id: 'dm3', friendId: 'u00003', friendName: 'Cat', avatar: '/own.png', unreadCount: 0, member_count: 2 },
      ],
      getAllBots: () => [{ bot_id: '123456789', avatar_url: '/bot.png' }],
      getUserProfile: (id: string) => ({ avatar: `/profile-${id}.png` }),
      syncMessages: ({ channel_id }: { channel_id: string }) => ({
        messages:
          channel_id === 'dm1'
            ? [
                { id: 'h1', senderId: '123456789', senderType: 'bot', content: 'hi', timestamp: 1 },
                { id: 'h2', senderId: 'u00001', senderName: 'Alice', content: 'yo', timestamp: 2 },
                { id: 'h3', senderId: 'u00001', content: 'again', timestamp: 3 },
                { id: 'h4', senderId: 'u00009', content: 'who', timestamp: 4 },
              ]
            : [],
      }),
      getGroups: () => [
        { id: 'g1', friendId: 'g1', friendName: 'G1', lastMessageAt: 5, unreadCount: 0, member_count: 3 },
        { id: 'g2', friendId: 'g2', friendName: 'G2', unreadCount: 0, member_count: 3 },
        { id: 'g3', friendId: 'g3', friendName: 'G3', lastMessageAt: 9, unreadCount: 0, member_count: 3 },
      ],
    });
    setup({ serverUser: user });
    renderSidebar();
    await settle();
    await settle();
    expect(calls.getDMs).toHaveBeenCalledWith('u00001');
    expect(calls.getAllBots).toHaveBeenCalledTimes(1);
    expect(calls.getUserProfile).toHaveBeenCalledTimes(1);
    expect(calls.getUserProfile).toHaveBeenCalledWith('u00002');
    expect(state().dmChannels.map((c) => c.avatar)).toEqual(['/bot.png', '/profile-u00002.png', '/own.png']);
    expect(calls.syncMessages.mock.calls.map((c) => c[0].channel_id)).toEqual(['dm1', 'dm2', 'dm3']);
    expect(state().serverMessages.dm1.map((m) => m.senderName)).toEqual(['助手', 'Alice', 'Alice', 'User']);
    expect(state().groupChannels.map((g) => g.id)).toEqual(['g3', 'g1', 'g2']);
  });

  it('keeps stored groups on an empty answer and stores nothing when the conversations fail', async () => {
    const stored = [{ id: 'old', friendId: 'old', friendName: 'old', unreadCount: 0, member_count: 2 }];
    stubApi({ getDMs: () => Promise.reject(new Error('x')), getGroups: () => [] });
    setup({ serverUser: user, groupChannels: stored, dmChannels: [] });
    renderSidebar();
    await settle();
    expect(state().groupChannels).toEqual(stored);
    expect(state().dmChannels).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to load DM channels:', expect.any(Error));
  });

  it('skips every avatar when the bot list fails and ends the history load at the first failure', async () => {
    const calls = stubApi({
      getDMs: () => [
        { id: 'dm1', friendId: 'u00002', friendName: 'B', unreadCount: 0, member_count: 2 },
        { id: 'dm2', friendId: 'u00003', friendName: 'C', unreadCount: 0, member_count: 2 },
      ],
      getAllBots: () => Promise.reject(new Error('bots')),
      syncMessages: () => Promise.reject(new Error('history')),
    });
    setup({ serverUser: user });
    renderSidebar();
    await settle();
    await settle();
    expect(calls.getUserProfile).not.toHaveBeenCalled();
    expect(state().dmChannels.map((c) => c.avatar)).toEqual([undefined, undefined]);
    expect(calls.syncMessages).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('Failed to fetch DM history:', expect.any(Error));
  });

  it('runs again for another signed-in user', async () => {
    setup({ serverUser: user });
    renderSidebar();
    await settle();
    act(() => setSignedInStore({ serverUser: { id: 'u00002', username: 'bob' } }));
    await settle();
    expect(api.getDMs.mock.calls.map((c) => c[0])).toEqual(['u00001', 'u00002']);
  });
});

describe('categories for the dialogs', () => {
  it.each([
    [[{ id: 'k', name: 'K' }], 1],
    [{ not: 'a list' }, 0],
  ])('uses a list answer as it is and anything else as empty (%j)', async (answer, options) => {
    stubApi({ getCategories: () => answer });
    setup({ serverUser: user });
    renderSidebar();
    await settle();
    fireEvent.contextMenu(screen.getByTestId('sidebar-header'));
    fireEvent.click(screen.getByText('添加频道'));
    await settle();
    const dialog = screen.getByRole('dialog');
    if (options) expect(within(dialog).getAllByRole('option').map((o) => o.textContent)).toEqual(['请选择分类', 'K']);
    else expect(within(dialog).getByText('请先创建分类')).toBeTruthy();
  });
});
