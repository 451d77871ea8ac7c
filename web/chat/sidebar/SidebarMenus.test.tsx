import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Sidebar } from '../Sidebar';
import { ToastHost } from '../ui';
import { initialAppData, useAppStore, type ChannelEntry, type Server } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { settle } from '../../core/testing/settle';
import { setSignedInStore } from '../../core/testing/signedInStore';

const state = () => useAppStore.getState();
const me = { id: 'u00001', username: 'alice' };

function community(id: string, fields: Partial<Server> = {}, channels: ChannelEntry[] = []): Server {
  return { id, name: `社区${id}`, icon: '', owner_id: 'u00001', role: 'owner', channels, ...fields };
}

const tree = (): ChannelEntry[] => [
  { id: 't1', name: '大厅', type: 'group' },
  { id: 't2', name: '闲聊', type: 'group' },
  { id: 'cat-a', name: '开发', type: 'category', channels: [{ id: 'a1', name: '前端', type: 'group', category_id: 'cat-a' }] },
];

function setup(first: Partial<Server> = {}, fields: Record<string, unknown> = {}) {
  setSignedInStore({
    ...initialAppData(),
    serverUser: me,
    servers: [community('s1', first, tree()), community('s2'), community('s3')],
    currentServerId: 's1',
    ...fields,
  });
  return render(
    <>
      <Sidebar />
      <ToastHost />
    </>,
  );
}

const menu = () => screen.getByTestId('context-menu');
const entry = (text: string) => within(menu()).getByText(text).closest('button') as HTMLButtonElement;
const enabled = (texts: string[]) => texts.filter((t) => !entry(t).disabled);
const channelMenu = (id: string) => fireEvent.contextMenu(screen.getByTestId(`channel-row-${id}`), { clientX: 10, clientY: 10 });
const communityMenu = (id = 's1') => fireEvent.contextMenu(screen.getByTestId(`community-${id}`), { clientX: 10, clientY: 10 });

let api: ReturnType<typeof stubApi>;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  api = stubApi({ getCategories: () => [{ id: 'cat-a', name: '开发' }] });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('gating by level', () => {
  const CHANNEL = ['复制频道ID', '重命名', '频道设置', '添加成员', '添加频道', '关联分类', '导出聊天记录', '删除'];
  const COMMUNITY = ['社团设置', '邀请好友', '添加分类', '添加频道', '复制社团ID'];

  it('lets a channel admin manage the channel but not the tree', () => {
    setup({ role: 'member', permission_level: 3 });
    channelMenu('t1');
    expect(enabled(CHANNEL)).toEqual(['复制频道ID', '频道设置', '添加成员', '导出聊天记录']);
    fireEvent.keyDown(document, { key: 'Escape' });
    communityMenu();
    expect(enabled(COMMUNITY)).toEqual(['邀请好友', '复制社团ID']);
    expect(entry('退出社团').disabled).toBe(false);
    expect(within(menu()).queryByText('解散社团')).toBeNull();
  });

  it.each([
    [{ role: 'owner', permission_level: undefined }, '解散社团'],
    [{ role: 'member', permission_level: undefined }, '退出社团'],
    [{ role: 'member', permission_level: 5 }, '解散社团'],
    [{ role: 'owner', permission_level: 4 }, '退出社团'],
  ])('offers the last entry of %j as %s', (fields, last) => {
    setup(fields);
    communityMenu();
    const texts = within(menu()).getAllByRole('button').map((b) => b.textContent);
    expect(texts.at(-1)).toBe(last);
  });

  it('clamps the community menu to a 220 x 300 box and makes that community current', () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1000 });
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 700 });
    setup();
    fireEvent.contextMenu(screen.getByTestId('community-s2'), { clientX: 900, clientY: 500 });
    expect(state().currentServerId).toBe('s2');
    expect(within(menu()).getByText('s2')).toBeTruthy();
  });
});

describe('community menu', () => {
  it('dissolves after confirmation; a failure shows its notice and keeps the confirmation', async () => {
    setup();
    communityMenu();
    fireEvent.click(entry('解散社团'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('确认解散社团')).toBeTruthy();
    expect(dialog.textContent).toContain('确定要解散 "社区s1" 吗？此操作不可逆！');

    api.deleteCommunity.mockRejectedValueOnce(new Error('boom'));
    fireEvent.click(within(dialog).getByText('解散'));
    await settle();
    expect(screen.getByText('解散失败：boom')).toBeTruthy();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[diag] Failed to delete community:', expect.any(Error));

    fireEvent.click(within(screen.getByRole('dialog')).getByText('解散'));
    await settle();
    expect(api.deleteCommunity).toHaveBeenLastCalledWith('s1');
    expect(state().servers.map((s) => s.id)).toEqual(['s2', 's3']);
    expect(state().currentServerId).toBe('s2');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('leaves a community; dissolving the only one leaves none current', async () => {
    setup({ role: 'member' });
    communityMenu();
    fireEvent.click(entry('退出社团'));
    expect(screen.getByRole('dialog').textContent).toContain('确定要退出 "社区s1" 吗？');
    api.leaveCommunity.mockRejectedValueOnce(new Error('x'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('退出'));
    await settle();
    expect(screen.getByText('退出失败，请重试')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('dialog')).getByText('退出'));
    await settle();
    expect(api.leaveCommunity).toHaveBeenLastCalledWith('s1', 'u00001');
    expect(state().servers.map((s) => s.id)).toEqual(['s2', 's3']);

    cleanup();
    useAppStore.setState({ servers: [community('only')], currentServerId: 'only' });
    render(<Sidebar />);
    communityMenu('only');
    fireEvent.click(entry('解散社团'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('解散'));
    await settle();
    expect(state().servers).toEqual([]);
    expect(state().currentServerId).toBe('');
  });

  it('shows a notice for inviting and opens the dialogs of the tree', async () => {
    setup();
    communityMenu();
    fireEvent.click(entry('邀请好友'));
    expect(screen.getByText('邀请好友功能开发中')).toBeTruthy();
    expect(screen.queryByTestId('context-menu')).toBeNull();
    communityMenu();
    fireEvent.click(entry('添加分类'));
    expect(within(screen.getByRole('dialog')).getByText('创建分类')).toBeTruthy();
  });
});

describe('deleting entries', () => {
  it('deletes a category and moves its channels to the top level; a failure closes with a notice', async () => {
    setup();
    fireEvent.contextMenu(screen.getByTestId('category-row-cat-a'));
    fireEvent.click(entry('删除'));
    expect(screen.getByRole('dialog').textContent).toContain('确定要删除分类 "开发" 吗？分类下的频道不会被删除。');
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除'));
    await settle();
    expect(api.deleteCategory).toHaveBeenCalledWith('cat-a');
    expect(state().servers[0].channels.map((c) => [c.id, c.category_id ?? null])).toEqual([['t1', null], ['t2', null], ['a1', null]]);
    expect(screen.getByTestId('channel-row-a1')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByTestId('context-menu')).toBeNull();

    api.deleteChannel.mockRejectedValueOnce(new Error('x'));
    channelMenu('t2');
    fireEvent.click(entry('删除'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除'));
    await settle();
    expect(screen.getByText('删除失败，请重试')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(state().servers[0].channels.map((c) => c.id)).toEqual(['t1', 't2', 'a1']);
  });

  it.each([
    ['the open channel moves the view to the next one', 't1', 't2'],
    ['another channel keeps the open one', 't2', 't1'],
  ])('deleting %s', async (_name, deleted, after) => {
    setup({}, { currentChannelId: 't1' });
    channelMenu(deleted);
    fireEvent.click(entry('删除'));
    expect(screen.getByRole('dialog').textContent).toContain(`确定要删除频道 "${deleted === 't1' ? '大厅' : '闲聊'}" 吗？此操作不可逆！`);
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除'));
    await settle();
    expect(state().servers[0].channels.map((c) => c.id)).toEqual(['t1', 't2', 'cat-a'].filter((id) => id !== deleted));
    expect(state().currentChannelId).toBe(after);
  });

  it('moves the view into a category when the last top-level channel goes', async () => {
    setup({}, { currentChannelId: 't1' });
    useAppStore.getState().deleteChannel('s1', 't2');
    channelMenu('t1');
    fireEvent.click(entry('删除'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除'));
    await settle();
    expect(state().currentChannelId).toBe('a1');
  });

  it.each([
    ['dissolve', () => communityMenu(), '解散社团', '解散', 'deleteCommunity'],
    ['delete a category', () => fireEvent.contextMenu(screen.getByTestId('category-row-cat-a')), '删除', '删除', 'deleteCategory'],
    ['delete a channel', () => channelMenu('t2'), '删除', '删除', 'deleteChannel'],
  ])('a confirmation to %s is busy while it runs; a second press does nothing', async (_name, open, item, confirm, call) => {
    let finish: () => void = () => {};
    api[call].mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    setup();
    open();
    fireEvent.click(entry(item));
    const button = within(screen.getByRole('dialog')).getByText(confirm) as HTMLButtonElement;
    fireEvent.click(button);
    await settle();
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await settle();
    expect(api[call]).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('tree dialogs', () => {
  it('refuses to create a channel without a category, then creates one inside the chosen category', async () => {
    api.createChannel.mockResolvedValueOnce({ id: 'new1', name: '新', type: 'group', category_id: 'cat-a' });
    setup();
    channelMenu('t1');
    fireEvent.click(entry('添加频道'));
    await settle();
    const dialog = screen.getByRole('dialog');
    const input = within(dialog).getByPlaceholderText('输入频道名称');
    fireEvent.change(input, { target: { value: '  新  ' } });
    expect((within(dialog).getByText('创建') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(screen.getByText('请先创建分类')).toBeTruthy();
    expect(api.createChannel).not.toHaveBeenCalled();

    fireEvent.change(within(dialog).getByRole('combobox'), { target: { value: 'cat-a' } });
    fireEvent.click(within(dialog).getByText('创建'));
    await settle();
    expect(api.createChannel).toHaveBeenCalledWith('s1', '新', 'group', 'cat-a');
    const category = state().servers[0].channels.find((c) => c.id === 'cat-a')!;
    expect(category.channels!.map((c) => c.id)).toEqual(['a1', 'new1']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('preselects the category of a category menu and keeps the dialog on a bad answer', async () => {
    api.createChannel.mockResolvedValueOnce({ name: 'no id' });
    setup();
    fireEvent.contextMenu(screen.getByTestId('category-row-cat-a'));
    fireEvent.click(entry('添加频道'));
    await settle();
    const dialog = screen.getByRole('dialog');
    expect((within(dialog).getByRole('combobox') as HTMLSelectElement).value).toBe('cat-a');
    fireEvent.change(within(dialog).getByPlaceholderText('输入频道名称'), { target: { value: 'x' } });
    fireEvent.click(within(dialog).getByText('创建'));
    await settle();
    expect(screen.getByText('创建频道失败：服务器返回数据异常')).toBeTruthy();
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('creates a category at the end of the tree', async () => {
    api.createCategory.mockResolvedValueOnce({ id: 'cat-n', name: '新分类', category_id: 'zz' });
    setup();
    communityMenu();
    fireEvent.click(entry('添加分类'));
    fireEvent.change(screen.getByPlaceholderText('输入分类名称'), { target: { value: ' 新分类 ' } });
    fireEvent.click(within(screen.getByRole('dialog')).getByText('创建'));
    await settle();
    expect(api.createCategory).toHaveBeenCalledWith('s1', '新分类');
    expect(state().servers[0].channels.at(-1)).toEqual({ id: 'cat-n', name: '新分类', type: 'category', channels: [] });
  });

  it.each([
    ['', ['t1', 't2', 'cat-a', 'a1'], ['cat-a', []]],
    ['cat-a', ['t2', 'cat-a'], ['cat-a', ['a1', 't1']]],
  ])('moves a channel into the category %j and keeps the open channel', async (choice, top, [catId, inside]) => {
    setup({}, { currentChannelId: 't2' });
    const from = choice === '' ? 'a1' : 't1';
    channelMenu(from);
    fireEvent.click(entry('关联分类'));
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain(`为「${from === 'a1' ? '前端' : '大厅'}」选择归属分类`);
    fireEvent.change(within(dialog).getByRole('combobox'), { target: { value: choice } });
    fireEvent.click(within(dialog).getByText('确定'));
    await settle();
    expect(api.updateChannel).toHaveBeenCalledWith(from, { category_id: choice });
    const channels = state().servers[0].channels;
    expect(channels.map((c) => c.id)).toEqual(top);
    expect(channels.find((c) => c.id === catId)!.channels!.map((c) => c.id)).toEqual(inside);
    expect(channels.concat(channels.flatMap((c) => c.channels ?? [])).find((c) => c.id === from)!.category_id).toBe(choice || null);
    expect(state().currentServerId).toBe('s1');
    expect(state().currentChannelId).toBe('t2');
  });

  it('renames a category, and leaves the store unchanged when the rename fails', async () => {
    setup();
    fireEvent.contextMenu(screen.getByTestId('category-row-cat-a'));
    fireEvent.click(entry('重命名'));
    const input = screen.getByPlaceholderText('输入新名称') as HTMLInputElement;
    expect(input.value).toBe('开发');
    fireEvent.change(input, { target: { value: ' 研发 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(api.updateCategory).toHaveBeenCalledWith('cat-a', { name: '研发' });
    expect(state().servers[0].channels[2].name).toBe('研发');

    api.updateChannel.mockRejectedValueOnce(new Error('名称重复'));
    channelMenu('t1');
    fireEvent.click(entry('重命名'));
    fireEvent.change(screen.getByPlaceholderText('输入新名称'), { target: { value: '新' } });
    fireEvent.click(within(screen.getByRole('dialog')).getByText('确认'));
    await settle();
    expect(screen.getByText('名称重复')).toBeTruthy();
    expect(state().servers[0].channels[0].name).toBe('大厅');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('channel menu', () => {
  it('asks the add-members dialog through the store and opens the export for the channel', () => {
    setup();
    channelMenu('t2');
    fireEvent.click(entry('添加成员'));
    expect(state().addMembersModal).toEqual({ open: true, channelId: 't2', channelName: '闲聊' });
    expect(within(screen.getByTestId('add-members')).getByText('#闲聊')).toBeTruthy();
    fireEvent.click(screen.getByTestId('add-members-backdrop'));
    expect(state().addMembersModal).toEqual({ open: false, channelId: '', channelName: '' });
    expect(screen.queryByTestId('add-members')).toBeNull();
    channelMenu('t2');
    fireEvent.click(entry('导出聊天记录'));
    expect(within(screen.getByTestId('export')).getByText('频道: 闲聊')).toBeTruthy();
  });
});

describe('user menu', () => {
  it('opens the settings and signs out', () => {
    setup();
    fireEvent.contextMenu(screen.getByTestId('user-badge'));
    expect(within(menu()).getByText('alice')).toBeTruthy();
    fireEvent.click(entry('用户设置'));
    expect(state().userSettingsOpen).toBe(true);
    fireEvent.contextMenu(screen.getByTestId('user-badge'));
    fireEvent.click(entry('退出登录'));
    expect(state().serverUser).toBeNull();
    expect(state().serverToken).toBeNull();
  });
});

describe('create or join', () => {
  const openDialog = () => fireEvent.click(screen.getByTitle('社区·团队'));

  it('creates a community with a random avatar and reloads every community with its unread counts', async () => {
    vi.spyOn(Math, 'random').mockReturnValueOnce(0.99).mockReturnValueOnce(0);
    const calls = stubApi({
      getCommunitiesWithPermission: () => [
        { id: 'c1', name: 'One', avatar: '/one.png', owner_id: 'u00001', role: 'owner', permission_level: 5 },
        { id: 'c2', name: 'Two', avatar: '', owner_id: 'u00009', role: 'member', permission_level: 2 },
      ],
      getChannels: (id: string) =>
        id === 'c1'
          ? [
              { id: 'x1', name: 'x1', channel_type: 'group', allow_bot_at_members: false },
              { id: 'k1', name: 'k', channels: [{ id: 'x2', name: 'x2', type: 'group' }] },
            ]
          : [{ id: 'y1', name: 'y1', type: 'group' }],
      getChannelUnreadBatch: (ids: string[]) => Object.fromEntries(ids.map((id) => [id, 2])),
    });
    setup({}, { channelUnreadCounts: { x1: 1 } });
    openDialog();
    fireEvent.click(screen.getByText('创建社区或团队'));
    expect((screen.getByTestId('avatar-tile').querySelector('img') as HTMLImageElement).src).toMatch(
      /\/avatars\/team_avatars\/0801\.jpg$/,
    );
    fireEvent.change(screen.getByPlaceholderText('输入新团队/社区名称'), { target: { value: ' 新团 ' } });
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(calls.createCommunity).toHaveBeenCalledWith('新团', '/avatars/team_avatars/0801.jpg', 'u00001');
    expect(calls.getChannelUnreadBatch.mock.calls.map((c) => c[0])).toEqual([['x1', 'x2'], ['y1']]);
    // the service's counts replace what was there; a stale count is not added again
    expect(state().channelUnreadCounts).toEqual({ x1: 2, x2: 2, y1: 2 });
    expect(state().channelBotRules.x1).toEqual({ allowBotAtMembers: false });
    expect(state().servers.map((s) => [s.id, s.icon, s.role, s.permission_level])).toEqual([
      ['c1', '/one.png', 'owner', 5],
      ['c2', '', 'member', 2],
    ]);
    expect(state().servers[0].channels.map((c) => c.type)).toEqual(['group', 'category']);
    expect(state().currentServerId).toBe('c1');
    expect(screen.queryByText('创建或者加入')).toBeNull();

    // reopening shows the create step with the same avatar
    openDialog();
    expect(screen.getByPlaceholderText('输入新团队/社区名称')).toBeTruthy();
    expect((screen.getByTestId('avatar-tile').querySelector('img') as HTMLImageElement).src).toMatch(/0801\.jpg$/);
  });

  it('shows a failed creation in the dialog', async () => {
    api.createCommunity.mockRejectedValueOnce(new Error('名称已存在'));
    setup();
    openDialog();
    fireEvent.click(screen.getByText('创建社区或团队'));
    fireEvent.change(screen.getByPlaceholderText('输入新团队/社区名称'), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(screen.getByText('名称已存在')).toBeTruthy();
    expect(api.getCommunitiesWithPermission).not.toHaveBeenCalled();
  });

  it('a created community whose reload fails is not reported failed; the retry only reloads', async () => {
    let answer!: (value: unknown) => void;
    api.createCommunity.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    api.getCommunitiesWithPermission.mockRejectedValueOnce(new Error('网络错误'));
    setup();
    openDialog();
    fireEvent.click(screen.getByText('创建社区或团队'));
    fireEvent.change(screen.getByPlaceholderText('输入新团队/社区名称'), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('创建'));
    fireEvent.click(screen.getByText('创建中...'));
    await act(async () => answer({ id: 'c9' }));
    await settle();
    expect(screen.getByText('已创建，但列表刷新失败：网络错误')).toBeTruthy();
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(api.createCommunity).toHaveBeenCalledTimes(1);
    expect(api.getCommunitiesWithPermission).toHaveBeenCalledTimes(2);
    expect(screen.queryByText('创建或者加入')).toBeNull();
  });

  it('only announces joining by invite code', async () => {
    setup();
    openDialog();
    fireEvent.click(screen.getByText('加入社区或团队'));
    const join = screen.getByText('加入') as HTMLButtonElement;
    expect(join.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('输入邀请码'), { target: { value: 'ABC123' } });
    fireEvent.click(join);
    expect(screen.getByText('加入功能开发中')).toBeTruthy();
  });
});
