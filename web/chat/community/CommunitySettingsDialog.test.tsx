import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { CommunitySettingsDialog } from './CommunitySettingsDialog';
import { ToastHost } from '../ui';
import { memberCounts, orderMembers, type CommunityMember } from './members';
import { initialAppData, useAppStore, type Server } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { settle } from '../../core/testing/settle';
import { setSignedInStore } from '../../core/testing/signedInStore';

const state = () => useAppStore.getState();

let api: ReturnType<typeof stubApi>;
const onClose = vi.fn();

function community(id: string, fields: Partial<Server> = {}): Server {
  return { id, name: `社团${id}`, icon: '/icons/1.png', owner_id: 'u00001', role: 'owner', channels: [], ...fields };
}

function show(serverId = 's1', isOpen = true) {
  const view = render(<CommunitySettingsDialog isOpen={isOpen} onClose={onClose} serverId={serverId} />);
  render(<ToastHost />);
  return view;
}

const people: CommunityMember[] = [
  { user_id: 'u00009', username: 'zed', role: 'member', online_status: 'offline' },
  { user_id: '100000001', name: 'helper', user_type: 'bot', role: 'bot' },
  { user_id: 'u00002', username: 'amy', role: 'admin', online_status: 'busy', permission_level: 4 },
  { user_id: 'u00001', username: 'me', role: 'owner', online_status: 'online' },
  { user_id: 'u00003', username: 'bo', role: 'member', online_status: 'online', joined_at: '2026-03-05T10:00:00Z' },
  { user_id: 'u00004', role: 'member' },
];

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api = stubApi({ getMembers: () => people });
  setSignedInStore({
    ...initialAppData(),
    servers: [community('s1'), community('s2', { role: 'admin', permission_level: 4 })],
    currentServerId: 's1',
    serverUser: { id: 'u00001', username: 'me' },
  });
  onClose.mockReset();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('info tab', () => {
  it('shows a service path under the base URL and saves name, avatar and description together', async () => {
    show();
    expect((screen.getByTestId('community-avatar').querySelector('img') as HTMLImageElement).src).toBe(
      'https://pelmar.example/icons/1.png',
    );
    fireEvent.change(screen.getByLabelText('社团描述'), { target: { value: ' 新描述 ' } });
    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    expect(api.updateCommunity).toHaveBeenCalledWith('s1', { name: '社团s1', avatar: '/icons/1.png', description: '新描述' });
    expect(state().servers[0].description).toBe('新描述');
    expect(state().servers[0].name).toBe('社团s1');
  });

  it('a rename sends the saved description unchanged', async () => {
    useAppStore.setState({ servers: [community('s1', { description: ' 每周一本 ' })] });
    show();
    fireEvent.change(screen.getByLabelText('社团名称'), { target: { value: '读书会' } });
    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    expect(api.updateCommunity).toHaveBeenCalledWith('s1', { name: '读书会', avatar: '/icons/1.png', description: ' 每周一本 ' });
    expect(state().servers[0].description).toBe(' 每周一本 ');
  });

  it('keeps unsaved edits across closing and shows a failed save', async () => {
    api.updateCommunity.mockRejectedValueOnce(new Error('无权修改'));
    const view = show();
    fireEvent.change(screen.getByLabelText('社团名称'), { target: { value: '改名' } });
    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to update server:', expect.any(Error));
    expect(state().servers[0].name).toBe('社团s1');
    expect(screen.getByText('保存失败：无权修改')).toBeTruthy();
    view.rerender(<CommunitySettingsDialog isOpen={false} onClose={onClose} serverId="s1" />);
    view.rerender(<CommunitySettingsDialog isOpen onClose={onClose} serverId="s1" />);
    expect((screen.getByLabelText('社团名称') as HTMLInputElement).value).toBe('改名');
  });
});

describe('typing while the community record updates', () => {
  it('keeps what is typed; the record is followed again after a save and for another community', async () => {
    const view = show();
    fireEvent.change(screen.getByLabelText('社团名称'), { target: { value: '打字中' } });
    fireEvent.change(screen.getByLabelText('社团描述'), { target: { value: '还没保存' } });
    act(() => state().setServerIcon('s1', '/icons/2.png'));
    act(() => useAppStore.setState({ servers: [community('s1', { name: '别处改名' }), community('s2')] }));
    expect((screen.getByLabelText('社团名称') as HTMLInputElement).value).toBe('打字中');
    expect((screen.getByLabelText('社团描述') as HTMLTextAreaElement).value).toBe('还没保存');

    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    act(() => state().setServerName('s1', '后来的名字'));
    expect((screen.getByLabelText('社团名称') as HTMLInputElement).value).toBe('后来的名字');

    fireEvent.change(screen.getByLabelText('社团名称'), { target: { value: '再次打字' } });
    view.rerender(<CommunitySettingsDialog isOpen onClose={onClose} serverId="s2" />);
    expect((screen.getByLabelText('社团名称') as HTMLInputElement).value).toBe('社团s2');
  });
});

describe('dissolving', () => {
  it('is offered to the owner only', () => {
    show('s2');
    expect(screen.queryByText('解散社团')).toBeNull();
  });

  it('dissolves and makes the next community current; a failure alerts and keeps the dialog', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    show();
    fireEvent.click(screen.getByTestId('community-tab-delete'));
    expect(screen.getByText('解散社团将永久删除所有频道、消息和成员数据。此操作不可逆！')).toBeTruthy();
    api.deleteCommunity.mockRejectedValueOnce(new Error('busy'));
    fireEvent.click(screen.getByText('解散'));
    await settle();
    expect(alert).toHaveBeenCalledWith('解散失败：busy');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('解散'));
    await settle();
    expect(api.deleteCommunity).toHaveBeenLastCalledWith('s1');
    expect(state().servers.map((s) => s.id)).toEqual(['s2']);
    expect(state().currentServerId).toBe('s2');
    expect(onClose).toHaveBeenCalled();
  });
});

describe('members tab', () => {
  it('orders by role then presence and counts people and bots', () => {
    expect(orderMembers(people).map((m) => m.user_id)).toEqual(['u00001', 'u00002', 'u00003', 'u00009', 'u00004', '100000001']);
    expect(memberCounts(people)).toEqual({ online: 2, offline: 2, bots: 1, total: 6 });
  });

  it('lists members with counts, marks and search by id', async () => {
    show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    expect(api.getMembers).toHaveBeenCalledWith('s1');
    expect(screen.getByTestId('community-member-counts').textContent).toBe('2 在线2 离线1 机器人共 6 名');
    expect(within(screen.getByTestId('community-member-u00001')).getByTitle('团主').textContent).toBe('👑');
    expect(within(screen.getByTestId('community-member-100000001')).getByTitle('普通成员')).toBeTruthy();
    expect(screen.getByTestId('community-member-u00004').textContent).toContain('未知');
    fireEvent.change(screen.getByPlaceholderText('搜索成员...'), { target: { value: '0000' } });
    expect(screen.getAllByTestId(/^community-member-u/)).toHaveLength(5);
    fireEvent.change(screen.getByPlaceholderText('搜索成员...'), { target: { value: 'AMY' } });
    expect(screen.getAllByTestId(/^community-member-[u1]\d/)).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText('搜索成员...'), { target: { value: 'nobody' } });
    expect(screen.getByText('未找到匹配的成员')).toBeTruthy();
  });

  it('keeps the search and an open invitation across switching tabs and closing the dialog', async () => {
    const view = show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    fireEvent.change(screen.getByPlaceholderText('搜索成员...'), { target: { value: 'amy' } });
    fireEvent.click(screen.getByText('邀请成员'));
    fireEvent.change(screen.getByPlaceholderText('输入 用户ID号/邮箱/手机号...'), { target: { value: 'u00077' } });
    fireEvent.click(screen.getByTestId('community-tab-info'));
    view.rerender(<CommunitySettingsDialog isOpen={false} onClose={onClose} serverId="s1" />);
    view.rerender(<CommunitySettingsDialog isOpen onClose={onClose} serverId="s1" />);
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    expect((screen.getByPlaceholderText('搜索成员...') as HTMLInputElement).value).toBe('amy');
    expect(screen.getAllByTestId(/^community-member-[u1]\d/).map((row) => row.dataset.testid)).toEqual(['community-member-u00002']);
    expect((screen.getByPlaceholderText('输入 用户ID号/邮箱/手机号...') as HTMLInputElement).value).toBe('u00077');
  });

  it.each([
    [new Error('Database error: no column'), '服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在'],
    [new Error('被拒绝'), '被拒绝'],
    [new Error(''), '加载成员失败'],
  ])('shows a failed load (%s) with a retry', async (failure, text) => {
    api.getMembers.mockRejectedValueOnce(failure);
    show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    expect(screen.getByText('加载失败')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByText('重试'));
    await settle();
    expect(screen.getByTestId('community-member-u00002')).toBeTruthy();
  });

  it('offers removal except on the owner and own rows, and drops the removed row', async () => {
    show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    fireEvent.contextMenu(screen.getByTestId('community-member-u00001'));
    expect(within(screen.getByTestId('community-member-menu')).queryByText('移出社团')).toBeNull();
    fireEvent.click(screen.getByTestId('community-menu-catcher'));
    fireEvent.contextMenu(screen.getByTestId('community-member-u00009'));
    fireEvent.click(within(screen.getByTestId('community-member-menu')).getByText('移出社团'));
    expect(screen.getByRole('alertdialog').textContent).toContain('确定要将 zed 移出本社团吗？此操作不可逆。');
    fireEvent.click(screen.getByText('确认移除'));
    await settle();
    expect(api.removeMember).toHaveBeenCalledWith('s1', 'u00009');
    expect(screen.queryByTestId('community-member-u00009')).toBeNull();
    expect(api.getMembers).toHaveBeenCalledTimes(1);
  });

  it("a slow load of the community shown before leaves the list of the one shown now, and a removal acts on it", async () => {
    let answerFirst!: (list: CommunityMember[]) => void;
    const others: CommunityMember[] = [
      { user_id: 'u00001', username: 'me', role: 'admin', online_status: 'online' },
      { user_id: 'u00005', username: 'eve', role: 'member', online_status: 'online' },
    ];
    api.getMembers.mockImplementation((id: string) => (id === 's1' ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve(others)));
    const view = show('s1');
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    view.rerender(<CommunitySettingsDialog isOpen onClose={onClose} serverId="s2" />);
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    expect(api.getMembers).toHaveBeenLastCalledWith('s2');
    await act(async () => answerFirst(people));
    await settle();
    expect(screen.getAllByTestId(/^community-member-u/).map((row) => row.dataset.testid)).toEqual(['community-member-u00001', 'community-member-u00005']);
    fireEvent.contextMenu(screen.getByTestId('community-member-u00005'));
    fireEvent.click(within(screen.getByTestId('community-member-menu')).getByText('移出社团'));
    fireEvent.click(screen.getByText('确认移除'));
    await settle();
    expect(api.removeMember.mock.calls).toEqual([['s2', 'u00005']]);
  });

  it('invites by id and shows the code with its expiry', async () => {
    api.inviteMember.mockResolvedValueOnce({ invite_code: 'INV-42', expire_at: '2026-12-20T08:00:00Z' });
    show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    fireEvent.click(screen.getByText('邀请成员'));
    const input = screen.getByPlaceholderText('输入 用户ID号/邮箱/手机号...');
    expect((screen.getByText('邀请') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: ' u00077 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(api.inviteMember).toHaveBeenCalledWith('s1', 'u00077');
    const result = screen.getByTestId('invite-result');
    expect(result.textContent).toContain('✅ 邀请成功！');
    expect(result.textContent).toContain('INV-42');
    expect(result.textContent).toContain('有效期至：' + new Date('2026-12-20T08:00:00Z').toLocaleString('zh-CN'));
    expect(api.getMembers).toHaveBeenCalledTimes(2);

    api.inviteMember.mockRejectedValueOnce(new Error(''));
    fireEvent.change(input, { target: { value: 'x' } });
    expect(screen.queryByTestId('invite-result')).toBeNull();
    fireEvent.click(screen.getByText('邀请'));
    await settle();
    expect(screen.getByText('邀请失败')).toBeTruthy();
  });

  it('adds at most five bots, one after another, and stops at the first failure', async () => {
    const bots = Array.from({ length: 6 }, (_, i) => ({ bot_id: `10000000${i}`, name: `b${i}` }));
    api.getBots.mockResolvedValue({ devices: [{ device_id: 'd', device_name: '', bots }] });
    api.addBotToCommunity.mockImplementation(async (_c: string, id: string) => {
      if (id === '100000003') throw new Error('x');
    });
    show();
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    fireEvent.click(screen.getByText('添加机器人'));
    await settle();
    expect(api.getBots).toHaveBeenCalledWith('u00001');
    expect(screen.getByText('未命名设备')).toBeTruthy();
    for (const i of [4, 0, 3, 1, 2]) fireEvent.click(screen.getByTestId(`pick-bot-10000000${i}`));
    expect(screen.getByTestId('bots-footer').textContent).toBe('已选 5/5 个机器人');
    fireEvent.click(screen.getByTestId('pick-bot-100000005'));
    expect(screen.getByTestId('pick-bot-100000005').getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByTestId('pick-bot-100000004'));
    fireEvent.click(screen.getByTestId('pick-bot-100000005'));
    expect(screen.getByTestId('pick-bot-100000005').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(api.addBotToCommunity.mock.calls.map((c) => c[1])).toEqual(['100000000', '100000003']);
    expect(console.error).toHaveBeenCalledWith('Failed to add bots:', expect.any(Error));
    expect(screen.getByTestId('bots-footer').textContent).toBe('已选 5/5 个机器人');
  });

  it('offers neither invite nor bots to a non-owner, but opens the member menu', async () => {
    show('s2');
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    expect(screen.queryByText('邀请成员')).toBeNull();
    expect(screen.queryByText('添加机器人')).toBeNull();
    fireEvent.contextMenu(screen.getByTestId('community-member-u00009'));
    expect(within(screen.getByTestId('community-member-menu')).getByText('更改权限')).toBeTruthy();
  });

  it.each([
    ['the level the service sends', { role: 'member', permission_level: 4 }, ['频道管理员', '观察员']],
    ['the role without a level', { role: 'admin', permission_level: undefined }, ['频道管理员', '观察员']],
    ['a lower level than the role', { role: 'admin', permission_level: 3 }, ['观察员']],
  ])('offers levels by %s, as the sidebar reads it', async (_name, fields, offered) => {
    useAppStore.setState({ servers: [community('s1'), community('s2', fields)] });
    show('s2');
    fireEvent.click(screen.getByTestId('community-tab-members'));
    await settle();
    fireEvent.contextMenu(screen.getByTestId('community-member-u00009'));
    fireEvent.click(within(screen.getByTestId('community-member-menu')).getByText('更改权限'));
    const rows = within(screen.getByTestId('member-popup')).queryAllByRole('button').map((b) => b.textContent ?? '');
    const names = ['团主', '社团管理员', '频道管理员', '普通成员', '观察员'];
    expect(names.filter((n) => rows.some((r) => r.endsWith(n)))).toEqual(offered);
  });
});
