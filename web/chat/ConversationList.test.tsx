import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { badgeText, conversationEntries, ConversationList } from './ConversationList';
import { ToastHost } from './ui';
import { initialAppData, useAppStore, type Conversation } from '../core/store';
import { restoreApi, stubApi } from '../core/testing/chatService';
import { settle } from '../core/testing/settle';

const reset = vi.hoisted(() => vi.fn(async (_id: string) => false));
vi.mock('../core/handlers', () => ({ resetChannelSessions: reset }));

const state = () => useAppStore.getState();
const me = { id: 'u00001', username: 'alice' };

function conv(id: string, fields: Partial<Conversation> = {}): Conversation {
  return { id, friendId: 'f-' + id, friendName: 'N' + id, unreadCount: 0, member_count: 2, ...fields };
}

const props = { onOpenAddFriend: vi.fn(), onOpenBotManager: vi.fn(), onOpenCustomerService: vi.fn() };

function renderList() {
  return render(
    <>
      <ConversationList {...props} />
      <ToastHost />
    </>,
  );
}

const rowIds = () =>
  screen.queryAllByTestId(/^conversation-(?!list|menu)/).map((el) => el.getAttribute('data-testid')!.slice(13));

let api: ReturnType<typeof stubApi>;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api = stubApi();
  useAppStore.setState({ ...initialAppData(), serverUser: me, dmChannels: [], groupChannels: [] });
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1200 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('list', () => {
  it.each([
    [150, '99+'],
    [99, '99'],
    [1, '1'],
    [0, ''],
    [-3, ''],
    [undefined, ''],
  ])('badge for %s is %j', (count, text) => {
    expect(badgeText(count)).toBe(text);
  });

  it('orders newest first, groups before direct messages on equal times, and drops entries without id', () => {
    const entries = conversationEntries(
      [conv('g1', { lastMessageAt: 10 }), conv('', { lastMessageAt: 99 }), conv('g2')],
      [conv('d1', { lastMessageAt: 10 }), conv('d2', { lastMessageAt: 20 })],
    );
    expect(entries.map((e) => `${e.kind}:${e.id}`)).toEqual(['dm:d2', 'group:g1', 'dm:d1', 'group:g2']);
  });

  it('shows the rows with badges, last message and the empty text', async () => {
    renderList();
    expect(screen.getByText('暂无消息')).toBeTruthy();
    act(() =>
      useAppStore.setState({
        dmChannels: [conv('d1', { lastMessageAt: 5, unreadCount: 150, lastMessage: 'hello' })],
        groupChannels: [conv('g1', { lastMessageAt: 9, unreadCount: 2 })],
      }),
    );
    await settle();
    expect(rowIds()).toEqual(['g1', 'd1']);
    expect(screen.getByTestId('badge-d1').textContent).toBe('99+');
    expect(screen.getByTestId('badge-g1').textContent).toBe('2');
    expect(screen.getByText('hello')).toBeTruthy();
  });

  it('marks a direct message made by someone else with a crown, never a group', () => {
    useAppStore.setState({
      dmChannels: [conv('u00002-99x', { creator_id: 'u00002' }), conv('u00001-99y')],
      groupChannels: [conv('u00003-95z', { creator_id: 'u00003' })],
    });
    renderList();
    expect(within(screen.getByTestId('conversation-u00002-99x')).getByTitle('对方是群主')).toBeTruthy();
    expect(within(screen.getByTestId('conversation-u00001-99y')).queryByTitle('对方是群主')).toBeNull();
    expect(within(screen.getByTestId('conversation-u00003-95z')).queryByTitle('对方是群主')).toBeNull();
  });

  it.each([
    ['online', 'yes'],
    [undefined, 'no'],
  ])('gives a bot conversation a presence dot (%s) and a user conversation none', (status, online) => {
    useAppStore.setState({
      dmChannels: [conv('d-bot', { friendId: '123456789' }), conv('d-user', { friendId: 'u00002' })],
      botOnlineStatuses: status ? { '123456789': 'online' } : {},
    });
    renderList();
    expect(screen.getByTestId('presence-d-bot').getAttribute('data-online')).toBe(online);
    expect(screen.queryByTestId('presence-d-user')).toBeNull();
  });

  it('fills a group mosaic from member avatars, once, and letters the empty cells', async () => {
    api.getChannelMembers.mockImplementation(async (id: string) =>
      id === 'g1' ? { data: [{ avatar: '/a.png' }, {}, { avatar: 'http://x/b.png' }] } : Promise.reject(new Error('x')),
    );
    useAppStore.setState({ groupChannels: [conv('g1', { friendName: 'AB' }), conv('g2', { friendName: 'AB' })] });
    renderList();
    await settle();
    const cells = screen.getByTestId('mosaic-g1').children;
    expect((cells[0] as HTMLImageElement).src).toMatch(/\/a\.png$/);
    expect(cells[1].textContent).toBe('A');
    expect((cells[2] as HTMLImageElement).src).toBe('http://x/b.png');
    expect(['cell-g2-0', 'cell-g2-1', 'cell-g2-2', 'cell-g2-3'].map((id) => screen.getByTestId(id).textContent)).toEqual([
      'A',
      'A',
      '',
      '',
    ]);
    expect(screen.getByTestId('cell-g2-3').style.background).toBe('rgb(237, 66, 69)');
    act(() => useAppStore.setState({ groupChannels: [...state().groupChannels, conv('g3')] }));
    await settle();
    // g1 is known; g2 failed and is asked again; g3 is new
    expect(api.getChannelMembers.mock.calls.map((c) => c[0])).toEqual(['g1', 'g2', 'g2', 'g3']);
  });
});

describe('opening', () => {
  it('opens a group, clears its badge and marks the last stored message read', async () => {
    useAppStore.setState({
      groupChannels: [conv('g1', { unreadCount: 3 })],
      serverMessages: { g1: [{ id: 'm7', senderId: 'x', senderName: 'x', content: '', timestamp: 1 }] },
    });
    renderList();
    fireEvent.click(screen.getByTestId('conversation-g1'));
    await settle();
    expect(state().currentChannelId).toBe('g1');
    expect(state().groupChannels[0].unreadCount).toBe(0);
    expect(screen.queryByTestId('badge-g1')).toBeNull();
    expect(api.updateReadStatus).toHaveBeenCalledWith('g1', 'm7');
  });

  it('the conversation on screen, also one opened elsewhere, shows no unread count', async () => {
    useAppStore.setState({ dmChannels: [conv('d1', { unreadCount: 2 }), conv('d2', { unreadCount: 1 })], currentChannelId: '' });
    renderList();
    expect(screen.getByTestId('badge-d1').textContent).toBe('2');
    // opened by another control, not by its row
    act(() => useAppStore.getState().setCurrentChannel('d1'));
    expect(screen.queryByTestId('badge-d1')).toBeNull();
    expect(state().dmChannels.find((c) => c.id === 'd1')!.unreadCount).toBe(0);
    // a refreshed list that counts a message which arrived while it was shown
    act(() => useAppStore.getState().setDMChannels([conv('d1', { unreadCount: 1 }), conv('d2', { unreadCount: 1 })]));
    expect(screen.queryByTestId('badge-d1')).toBeNull();
    expect(state().dmChannels.find((c) => c.id === 'd1')!.unreadCount).toBe(0);
    expect(screen.getByTestId('badge-d2').textContent).toBe('1');
  });

  it('asks the history when none is stored and keeps the selection on failure', async () => {
    useAppStore.setState({ dmChannels: [conv('d1', { unreadCount: 1 })] });
    api.syncMessages.mockResolvedValueOnce({ messages: [{ id: 'a' }, { id: 'b' }] });
    renderList();
    fireEvent.click(screen.getByTestId('conversation-d1'));
    await settle();
    expect(api.updateReadStatus).toHaveBeenCalledWith('d1', 'b');
    api.updateReadStatus.mockRejectedValueOnce(new Error('down'));
    api.syncMessages.mockResolvedValueOnce({ messages: [{ id: 'c' }] });
    fireEvent.click(screen.getByTestId('conversation-d1'));
    await settle();
    expect(state().currentChannelId).toBe('d1');
    expect(console.error).toHaveBeenCalledWith('[ConversationList] Failed to mark read:', expect.any(Error));
  });

  it('opens the friend, bot and support entries through its props', () => {
    renderList();
    fireEvent.click(screen.getByText('添加好友'));
    fireEvent.click(screen.getByText('管理机器人'));
    fireEvent.click(screen.getByText('客服团队'));
    expect(props.onOpenAddFriend).toHaveBeenCalled();
    expect(props.onOpenBotManager).toHaveBeenCalled();
    expect(props.onOpenCustomerService).toHaveBeenCalled();
  });
});

describe('menu', () => {
  const entryTexts = () =>
    within(screen.getByTestId('conversation-menu'))
      .getAllByRole('button')
      .map((b) => b.textContent);

  it('places the menu of a direct message and of a group near the right edge', () => {
    useAppStore.setState({ dmChannels: [conv('d1')], groupChannels: [conv('g1')] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-d1'), { clientX: 1100, clientY: 100 });
    expect(screen.getByTestId('conversation-menu').style.left).toBe('970px');
    fireEvent.click(screen.getByTestId('conversation-menu-catcher'));
    fireEvent.contextMenu(screen.getByTestId('conversation-g1'), { clientX: 1100, clientY: 700 });
    expect(screen.getByTestId('conversation-menu').style.left).toBe('980px');
    expect(screen.getByTestId('conversation-menu').style.top).toBe('450px');
  });

  it.each([
    ['own group', 'group', 'u00001-95a', ['复制会话ID', '导出聊天记录', '修改群名', '解散本群', '清空聊天内容', '删除会话']],
    ['other group', 'group', 'u00002-95a', ['复制会话ID', '导出聊天记录', '退出群聊', '清空聊天内容', '删除会话']],
    ['direct message', 'dm', 'u00002-99a', ['复制会话ID', '导出聊天记录', '卡死重置', '解除好友', '拉入黑名单', '清空聊天内容', '删除会话']],
  ])('offers the entries of an %s', (_label, kind, id, texts) => {
    useAppStore.setState(kind === 'group' ? { groupChannels: [conv(id)] } : { dmChannels: [conv(id)] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId(`conversation-${id}`));
    expect(entryTexts()).toEqual(texts);
  });

  it('dissolves an own group after the confirmation and leaves the selection empty', async () => {
    useAppStore.setState({ groupChannels: [conv('u00001-95a', { friendName: '项目组' })], currentChannelId: 'u00001-95a' });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-u00001-95a'));
    fireEvent.click(screen.getByText('解散本群'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('确认解散群聊')).toBeTruthy();
    expect(dialog.textContent).toContain('确定要解散「项目组」吗？\n解散后所有成员的聊天记录将被清空，群聊将被永久删除。此操作不可逆。');

    api.dissolveGroup.mockRejectedValueOnce(new Error('no'));
    fireEvent.click(within(dialog).getByText('解散'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to dissolve group:', expect.any(Error));
    expect(screen.getByText('解散失败：no')).toBeTruthy();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByTestId('conversation-menu')).toBeTruthy();

    fireEvent.click(within(screen.getByRole('dialog')).getByText('解散'));
    await settle();
    expect(api.dissolveGroup).toHaveBeenLastCalledWith('u00001-95a');
    expect(state().groupChannels).toEqual([]);
    expect(state().currentChannelId).toBe('');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByTestId('conversation-menu')).toBeNull();
  });

  it('renames only the renamed group in the list as it is when the answer comes', async () => {
    let answer: () => void = () => {};
    api.renameGroup.mockImplementationOnce(() => new Promise<void>((resolve) => (answer = resolve)));
    useAppStore.setState({ groupChannels: [conv('u00001-95a', { friendName: 'old' }), conv('u00001-95b')] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-u00001-95a'));
    fireEvent.click(screen.getByText('修改群名'));
    fireEvent.change(screen.getByPlaceholderText('输入新群名'), { target: { value: '新' } });
    fireEvent.keyDown(screen.getByPlaceholderText('输入新群名'), { key: 'Enter' });
    // meanwhile a message arrives in the other group and a new group appears
    const store = useAppStore.getState();
    store.setGroupChannels([
      conv('u00001-95c'),
      conv('u00001-95a', { friendName: 'old' }),
      conv('u00001-95b', { lastMessage: 'late', lastMessageAt: 9 }),
    ]);
    await act(async () => answer());
    expect(state().groupChannels.map((g) => [g.id, g.friendName, g.lastMessage])).toEqual([
      ['u00001-95c', 'Nu00001-95c', undefined],
      ['u00001-95a', '新', undefined],
      ['u00001-95b', 'Nu00001-95b', 'late'],
    ]);
  });

  it('keeps a confirmation busy while its action runs; a second press does nothing', async () => {
    let finish: () => void = () => {};
    api.clearChannelMessages.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    useAppStore.setState({ dmChannels: [conv('x')] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-x'));
    fireEvent.click(screen.getByText('清空聊天内容'));
    const button = within(screen.getByRole('dialog')).getByText('清空') as HTMLButtonElement;
    fireEvent.click(button);
    await settle();
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await settle();
    expect(api.clearChannelMessages).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['解除好友', '确认解除好友', '确定要解除与 Bob 的好友关系吗？', '解除', 'deleteFriend', ['u00002']],
    [
      '拉入黑名单',
      '确认拉入黑名单',
      '确定要将 Bob 拉入黑名单吗？\n拉入后：\n• 对方无法给你发送消息\n• 对方无法给你发送好友请求\n• 你不会收到对方的任何消息',
      '拉入黑名单',
      'blockUser',
      ['u00001', 'u00002'],
    ],
  ])('%s removes the conversation from both lists but leaves it open', async (entry, title, message, confirm, call, args) => {
    const c = conv('u00002-99a', { friendId: 'u00002', friendName: 'Bob' });
    useAppStore.setState({ dmChannels: [c], groupChannels: [c], currentChannelId: c.id });
    renderList();
    fireEvent.contextMenu(screen.getAllByTestId('conversation-u00002-99a')[1]);
    fireEvent.click(within(screen.getByTestId('conversation-menu')).getByText(entry));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText(title)).toBeTruthy();
    expect(dialog.textContent).toContain(message);
    fireEvent.click(within(dialog).getAllByText(confirm).at(-1)!);
    await settle();
    expect(api[call]).toHaveBeenCalledWith(...args);
    expect(state().dmChannels).toEqual([]);
    expect(state().groupChannels).toEqual([]);
    expect(state().currentChannelId).toBe(c.id);
  });

  it.each([
    ['解除好友', '解除', 'deleteFriend'],
    ['拉入黑名单', '拉入黑名单', 'blockUser'],
  ])('a refused %s is shown and keeps the conversation', async (entry, confirm, call) => {
    const c = conv('u00002-99a', { friendId: 'u00002', friendName: 'Bob' });
    useAppStore.setState({ dmChannels: [c], currentChannelId: c.id });
    api[call].mockRejectedValueOnce(new Error('服务拒绝'));
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-u00002-99a'));
    fireEvent.click(within(screen.getByTestId('conversation-menu')).getByText(entry));
    fireEvent.click(within(screen.getByRole('dialog')).getAllByText(confirm).at(-1)!);
    await settle();
    expect(screen.getByText(`${confirm}失败：服务拒绝`)).toBeTruthy();
    expect(state().dmChannels).toEqual([c]);
  });

  it.each([
    ['group', '确定要清空该群聊 的所有聊天记录吗？此操作不可逆。', '确定要删除该群聊 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除'],
    ['dm', '确定要清空与 Nx 的所有聊天记录吗？此操作不可逆。', '确定要删除与 Nx 的会话吗？\n删除后：\n• 聊天记录将被清空\n• 会话将从列表中移除'],
  ])('clears and deletes a %s', async (kind, clearText, deleteText) => {
    const c = conv('x');
    const held = (id: string) => [{ id: id + '-m', senderId: 'u00002', senderName: 'B', content: 'hi', timestamp: 1 }];
    useAppStore.setState({
      ...(kind === 'group' ? { groupChannels: [c] } : { dmChannels: [c] }),
      currentChannelId: 'x',
      serverMessages: { x: held('x'), y: held('y') },
      messages: { x: held('x'), y: held('y') },
    });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-x'));
    fireEvent.click(screen.getByText('清空聊天内容'));
    expect(screen.getByRole('dialog').textContent).toContain(clearText);

    // a refused clear keeps the history
    api.clearChannelMessages.mockRejectedValueOnce(new Error('no'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('清空'));
    await settle();
    expect(state().serverMessages.x).toHaveLength(1);
    expect(screen.getByText('清空失败：no')).toBeTruthy();
    expect(screen.getByRole('dialog')).toBeTruthy();

    fireEvent.click(within(screen.getByRole('dialog')).getByText('清空'));
    await settle();
    expect(api.clearChannelMessages).toHaveBeenLastCalledWith('x');
    expect(rowIds()).toEqual(['x']);
    // gone from the shown list and from the kept copy; other conversations keep theirs
    expect(state().serverMessages.x ?? []).toEqual([]);
    expect(state().messages.x ?? []).toEqual([]);
    expect(state().serverMessages.y).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('pelmar-state')!).state.messages.x ?? []).toEqual([]);

    fireEvent.contextMenu(screen.getByTestId('conversation-x'));
    fireEvent.click(screen.getByText('删除会话'));
    expect(screen.getByRole('dialog').textContent).toContain(deleteText);
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除'));
    await settle();
    expect(api.deleteChannel).toHaveBeenCalledWith('x');
    expect(rowIds()).toEqual([]);
    expect(state().currentChannelId).toBe('');
  });

  it('renames a group with Enter or "确定", and refuses an empty name', async () => {
    useAppStore.setState({ groupChannels: [conv('u00001-95a', { friendName: 'old' }), conv('u00001-95b')] });
    renderList();
    const openRename = () => {
      fireEvent.contextMenu(screen.getByTestId('conversation-u00001-95a'));
      fireEvent.click(screen.getByText('修改群名'));
      return screen.getByPlaceholderText('输入新群名') as HTMLInputElement;
    };
    let input = openRename();
    expect(input.value).toBe('old');
    fireEvent.change(input, { target: { value: '  ' + 'x'.repeat(40) } });
    expect(input.value).toHaveLength(30);
    fireEvent.change(input, { target: { value: '  新名字 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByTestId('conversation-menu')).toBeNull();
    await settle();
    expect(api.renameGroup).toHaveBeenLastCalledWith('u00001-95a', '新名字');
    expect(state().groupChannels.map((g) => g.friendName)).toEqual(['新名字', 'Nu00001-95b']);

    api.renameGroup.mockClear();
    input = openRename();
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(api.renameGroup).not.toHaveBeenCalled();
    expect(screen.getAllByText('群名不能为空').length).toBeGreaterThan(0);
    expect(screen.getByPlaceholderText('输入新群名')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('输入新群名'), { target: { value: '再改' } });
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(api.renameGroup).toHaveBeenLastCalledWith('u00001-95a', '再改');
    expect(screen.queryByTestId('conversation-menu')).toBeNull();

    // a refused rename is shown and changes nothing
    api.renameGroup.mockRejectedValueOnce(new Error('名称重复'));
    input = openRename();
    fireEvent.change(input, { target: { value: '第三' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(screen.getByText('修改群名失败：名称重复')).toBeTruthy();
    expect(state().groupChannels[0].friendName).toBe('再改');

    // Escape closes the editor only
    input = openRename();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.getByText('修改群名')).toBeTruthy();
  });

  it.each([
    [true, '重置已完成，请重新发消息'],
    [false, '当前无活跃会话，请直接重新发消息'],
  ])('resets a stuck session (%s)', async (wasReset, notice) => {
    const spy = reset.mockResolvedValue(wasReset);
    useAppStore.setState({ dmChannels: [conv('d1')] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-d1'));
    fireEvent.click(screen.getByText('卡死重置'));
    expect(screen.queryByTestId('conversation-menu')).toBeNull();
    await settle();
    expect(spy).toHaveBeenCalledWith('d1');
    expect(screen.getByText(notice)).toBeTruthy();
  });

  it('logs a failed reset and shows it', async () => {
    reset.mockRejectedValueOnce(new Error('gateway down'));
    useAppStore.setState({ dmChannels: [conv('d1')] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-d1'));
    fireEvent.click(screen.getByText('卡死重置'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('[ConversationList] Failed to reset sessions:', expect.any(Error));
    expect(screen.getByText('重置失败：gateway down')).toBeTruthy();
  });

  it('exports a group without a name under the default file name "聊天记录"', () => {
    useAppStore.setState({ groupChannels: [conv('g1', { friendName: '' })] });
    renderList();
    fireEvent.contextMenu(screen.getByTestId('conversation-g1'));
    fireEvent.click(screen.getByText('导出聊天记录'));
    const path = within(screen.getByTestId('export')).getByPlaceholderText('~/Desktop/聊天记录.txt') as HTMLInputElement;
    expect(path.value).toMatch(/^~\/Desktop\/聊天记录_\d{4}-\d{2}-\d{2}\.txt$/);
  });
});
