import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { ChannelSettingsDialog, groupMembers, toChannelMembers, type ChannelMember } from './ChannelSettingsDialog';
import { ToastHost } from '../ui';
import { initialAppData, useAppStore, type Server } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { settle } from '../../core/testing/settle';
import { setSignedInStore } from '../../core/testing/signedInStore';

const state = () => useAppStore.getState();

let api: ReturnType<typeof stubApi>;
const onClose = vi.fn();

function community(role = 'owner'): Server {
  return {
    id: 's1',
    name: 'S',
    icon: '',
    owner_id: 'u00001',
    role,
    channels: [
      { id: 'c1', name: '大厅', type: 'group', description: '旧规则' },
      { id: 'c2', name: '闲聊', type: 'group' },
      { id: 'k1', name: '分类', type: 'category', channels: [{ id: 'c3', name: '里面', type: 'group', description: '内' }] },
    ],
  };
}

function show(channelId = 'c1', channelName = '大厅', isOpen = true) {
  return render(
    <>
      <ChannelSettingsDialog isOpen={isOpen} onClose={onClose} serverId="s1" channelId={channelId} channelName={channelName} />
      <ToastHost />
    </>,
  );
}

const member = (id: string, fields: Partial<ChannelMember> = {}): ChannelMember => ({
  id,
  name: id,
  memberType: 'user',
  status: 'offline',
  ...fields,
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  api = stubApi();
  setSignedInStore({ ...initialAppData(), servers: [community()], currentServerId: 's1', serverUser: { id: 'u00001', username: 'a' } });
  onClose.mockReset();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('members model', () => {
  it('maps service rows', () => {
    expect(
      toChannelMembers({
        data: [
          { member_id: 'm1', name: 'Unknown', username: 'ghost', member_type: 'bot' },
          { user_id: 'm2', name: '', user_type: 'user', online_status: 'online', permission_level: 3 },
        ],
      }),
    ).toEqual([
      expect.objectContaining({ id: 'm1', name: 'ghost', memberType: 'bot', status: 'offline' }),
      expect.objectContaining({ id: 'm2', name: '未知', memberType: 'user', status: 'online', permissionLevel: 3 }),
    ]);
    expect(toChannelMembers({ data: 'nope' })).toEqual([]);
  });

  it('lists owners first, then groups by sort order, then the ungrouped, each by presence', () => {
    const groups = groupMembers([
      member('a', { identityGroupId: 'g2', identityGroupName: '乙', identityGroupSortOrder: 2 }),
      member('b'),
      member('c', { permissionLevel: 5, identityGroupId: 'g1' }),
      member('d', { identityGroupId: 'g1', identityGroupName: '甲', identityGroupSortOrder: 1, identityGroupColor: '#f00' }),
      member('e', { identityGroupId: 'g3' }),
      member('f', { identityGroupId: 'g2', identityGroupSortOrder: 2, status: 'online' }),
      member('g', { status: 'busy' }),
    ]);
    expect(groups.map((g) => [g.name, g.color, g.members.map((m) => m.id)])).toEqual([
      [null, undefined, ['c']],
      ['甲', '#f00', ['d']],
      ['乙', undefined, ['f', 'a']],
      ['g3', undefined, ['e']],
      ['未分组', undefined, ['g', 'b']],
    ]);
  });
});

describe('info tab', () => {
  it('fills the inputs from the props and the stored entry and saves them', async () => {
    show('c3', '里面');
    expect((screen.getByDisplayValue('里面') as HTMLInputElement).value).toBe('里面');
    const description = screen.getByPlaceholderText('描述此频道的主题和规则...') as HTMLTextAreaElement;
    expect(description.value).toBe('内');
    fireEvent.change(screen.getByDisplayValue('里面'), { target: { value: ' 新名 ' } });
    fireEvent.change(description, { target: { value: ' 新规则 ' } });
    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    expect(api.updateChannel).toHaveBeenCalledWith('c3', { name: '新名', description: ' 新规则 ' });
    const inner = state().servers[0].channels[2].channels![0];
    expect(inner).toMatchObject({ name: '新名', description: ' 新规则 ' });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('keeps what the user is typing when the community record updates; a new opening shows the record', async () => {
    show();
    fireEvent.change(screen.getByDisplayValue('大厅'), { target: { value: '正在输入' } });
    const description = screen.getByPlaceholderText('描述此频道的主题和规则...') as HTMLTextAreaElement;
    fireEvent.change(description, { target: { value: '新的规则' } });
    act(() => state().setServerName('s1', 'S2'));
    await settle();
    expect(screen.getByDisplayValue('正在输入')).toBeTruthy();
    expect(description.value).toBe('新的规则');

    cleanup();
    show();
    expect(screen.getByDisplayValue('大厅')).toBeTruthy();
  });

  it('shows a failed save and disables saving for an empty name', async () => {
    api.updateChannel.mockRejectedValueOnce(new Error('无权限'));
    show();
    fireEvent.click(screen.getByText('保存修改'));
    await settle();
    expect(screen.getByText('保存失败：无权限')).toBeTruthy();
    fireEvent.change(screen.getByDisplayValue('大厅'), { target: { value: '  ' } });
    expect((screen.getByText('保存修改') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('members tab', () => {
  it('counts over the whole list, searches by name and keeps the tab between openings', async () => {
    api.getChannelMembers.mockResolvedValue({
      data: [
        { member_id: 'm1', name: 'Ann', online_status: 'online', permission_level: 5 },
        { member_id: 'm2', name: 'Bob', permission_level: 4, identity_group_id: 'g', identity_group_name: '管理' },
        { member_id: 'm3', name: 'Cy', member_type: 'bot' },
      ],
    });
    const view = show();
    fireEvent.click(screen.getByText('频道成员'));
    await settle();
    expect(screen.getByTestId('channel-member-counts').textContent).toBe('1 在线2 离线共 3 名');
    expect(within(screen.getByTestId('channel-member-m1')).getByTitle('团主').textContent).toBe('👑');
    expect(within(screen.getByTestId('channel-member-m2')).getByTitle('社团管理员').textContent).toBe('🎖️');
    fireEvent.change(screen.getByPlaceholderText('搜索成员'), { target: { value: 'b' } });
    expect(screen.queryByTestId('channel-member-m1')).toBeNull();
    expect(screen.getByTestId('channel-member-m2')).toBeTruthy();
    expect(screen.getByTestId('channel-member-counts').textContent).toBe('1 在线2 离线共 3 名');
    fireEvent.change(screen.getByPlaceholderText('搜索成员'), { target: { value: 'zzz' } });
    expect(screen.getByText('未找到')).toBeTruthy();

    view.rerender(<ChannelSettingsDialog isOpen={false} onClose={onClose} serverId="s1" channelId="c1" channelName="大厅" />);
    view.rerender(<ChannelSettingsDialog isOpen onClose={onClose} serverId="s1" channelId="c1" channelName="大厅" />);
    expect(screen.getByPlaceholderText('搜索成员')).toBeTruthy();
    expect(api.getChannelMembers).toHaveBeenCalledTimes(1);
    view.rerender(<ChannelSettingsDialog isOpen onClose={onClose} serverId="s1" channelId="c2" channelName="闲聊" />);
    await settle();
    expect(api.getChannelMembers).toHaveBeenLastCalledWith('c2');
  });

  it('a list answered after the dialog closed or for the previous channel is not shown; the next opening asks again', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const answers: ((value: unknown) => void)[] = [];
    api.getChannelMembers.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const rows = (id: string) => ({ data: [{ member_id: id, name: id }] });
    const view = show();
    fireEvent.click(screen.getByText('频道成员'));
    view.rerender(<ChannelSettingsDialog isOpen={false} onClose={onClose} serverId="s1" channelId="c1" channelName="大厅" />);
    await act(async () => answers[0](rows('late')));
    view.rerender(<ChannelSettingsDialog isOpen onClose={onClose} serverId="s1" channelId="c1" channelName="大厅" />);
    await settle();
    expect(api.getChannelMembers).toHaveBeenCalledTimes(2);
    view.rerender(<ChannelSettingsDialog isOpen onClose={onClose} serverId="s1" channelId="c2" channelName="闲聊" />);
    await settle();
    await act(async () => answers[1](rows('of-c1')));
    expect(screen.queryByTestId('channel-member-of-c1')).toBeNull();
    await act(async () => answers[2](rows('of-c2')));
    expect(screen.getByTestId('channel-member-of-c2')).toBeTruthy();
    expect(screen.queryByTestId('channel-member-late')).toBeNull();
  });

  it('shows no members after a failed load', async () => {
    api.getChannelMembers.mockRejectedValueOnce(new Error('x'));
    show();
    fireEvent.click(screen.getByText('频道成员'));
    await settle();
    expect(screen.getByText('暂无成员')).toBeTruthy();
  });
});

describe('rules tab', () => {
  it('flips the stored rule at once and keeps it when the service accepts', async () => {
    let answer: () => void = () => {};
    api.updateChannel.mockImplementationOnce(() => new Promise<void>((resolve) => (answer = resolve)));
    show();
    fireEvent.click(screen.getByText('规则管理'));
    const toggle = screen.getByTestId('bot-rule-switch');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(state().channelBotRules.c1).toEqual({ allowBotAtMembers: false });
    await act(async () => answer());
    expect(api.updateChannel).toHaveBeenCalledWith('c1', { allow_bot_at_members: false });
    expect(state().channelBotRules.c1).toEqual({ allowBotAtMembers: false });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
  });

  it('puts the switch and the stored rule back when the service refuses', async () => {
    api.updateChannel.mockRejectedValueOnce(new Error('无权限'));
    show();
    fireEvent.click(screen.getByText('规则管理'));
    const toggle = screen.getByTestId('bot-rule-switch');
    fireEvent.click(toggle);
    await settle();
    expect(state().channelBotRules.c1).toEqual({ allowBotAtMembers: true });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('规则保存失败：无权限')).toBeTruthy();
  });
});

describe('delete and leave', () => {
  it('lets the owner delete the current channel and selects the next top-level group channel', async () => {
    useAppStore.setState({ currentChannelId: 'c1' });
    show();
    fireEvent.click(screen.getByText('删除频道'));
    expect(screen.getByText('删除后将无法恢复频道及其所有消息。此操作不可逆！')).toBeTruthy();
    fireEvent.click(screen.getByText('确认删除'));
    await settle();
    expect(api.deleteChannel).toHaveBeenCalledWith('c1');
    expect(state().servers[0].channels.map((c) => c.id)).toEqual(['c2', 'k1']);
    expect(state().currentChannelId).toBe('c2');
    expect(onClose).toHaveBeenCalled();
  });

  it('offers leaving to a non-owner, keeping the channel in the tree', async () => {
    useAppStore.setState({ servers: [{ ...community('admin'), permission_level: 4 }], currentChannelId: 'c2' });
    show('c2', '闲聊');
    expect(screen.queryByText('删除频道')).toBeNull();
    fireEvent.click(screen.getByText('退出频道'));
    await settle();
    expect(api.removeChannelMember).toHaveBeenCalledWith('c2', 'u00001');
    expect(state().currentChannelId).toBe('c1');
    expect(state().servers[0].channels.map((c) => c.id)).toEqual(['c1', 'c2', 'k1']);
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a refused delete and stays open, leaving the tree as it was', async () => {
    api.deleteChannel.mockRejectedValueOnce(new Error('频道不存在'));
    show();
    fireEvent.click(screen.getByText('删除频道'));
    fireEvent.click(screen.getByText('确认删除'));
    await settle();
    expect(state().servers[0].channels).toHaveLength(3);
    expect(screen.getByText('删除频道失败：频道不存在')).toBeTruthy();
    expect(screen.getByText('确认删除')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows a refused leave and stays open on the same channel', async () => {
    api.removeChannelMember.mockRejectedValueOnce(new Error('x'));
    useAppStore.setState({ servers: [community('member')], currentChannelId: 'c2' });
    show('c2', '闲聊');
    fireEvent.click(screen.getByText('退出频道'));
    await settle();
    expect(screen.getByText('退出频道失败：x')).toBeTruthy();
    expect(state().currentChannelId).toBe('c2');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('deletes only once while the delete runs', async () => {
    let answer: () => void = () => {};
    api.deleteChannel.mockImplementationOnce(() => new Promise<void>((resolve) => (answer = resolve)));
    show();
    fireEvent.click(screen.getByText('删除频道'));
    const confirm = screen.getByText('确认删除') as HTMLButtonElement;
    fireEvent.click(confirm);
    await settle();
    expect(confirm.disabled).toBe(true);
    fireEvent.click(confirm);
    await act(async () => answer());
    expect(api.deleteChannel).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
