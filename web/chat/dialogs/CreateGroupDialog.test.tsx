import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CreateGroupDialog, defaultGroupName } from './CreateGroupDialog';
import { toDeviceGroups, toFriendRows } from './memberSources';
import { initialAppData, useAppStore } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { settle } from '../../core/testing/settle';
import { setSignedInStore } from '../../core/testing/signedInStore';

const state = () => useAppStore.getState();

let api: ReturnType<typeof stubApi>;
const onClose = vi.fn();

const friends = [
  { friendship_id: 'f1', user: { id: 'u00002', username: '张三' } },
  { friendship_id: 'f2', user: { id: 'u00003', username: '李四' } },
  { id: 'u00004', username: '王五' },
  { user: { id: 'u00002', username: 'dup' } },
];
const bots = {
  devices: [
    { device_id: 'other', device_name: '', machine_status: 'online', bots: [{ bot_id: '200000001', name: '远程' }] },
    { device_id: 'here', device_name: '我的电脑', bots: [{ bot_id: '100000001', name: '小助手', avatar_url: '/a.png' }] },
  ],
};

function show(isOpen = true) {
  return render(<CreateGroupDialog isOpen={isOpen} onClose={onClose} />);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api = stubApi({ getFriends: () => friends, getBots: () => bots, createGroup: () => ({ data: { id: 'u00001-95new' } }) });
  setSignedInStore({
    ...initialAppData(),
    serverUser: { id: 'u00001', username: 'alice' },
    deviceInfo: { machineHash: 'here', os: 'linux', deviceName: 'pc' },
    groupChannels: [{ id: 'old', friendId: 'old', friendName: 'old', unreadCount: 0, member_count: 2 }],
    dmMode: false,
  });
  onClose.mockReset();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('sources', () => {
  it('reads friend rows with id fallbacks and one row per id', () => {
    expect(toFriendRows(friends)).toEqual([
      { userId: 'u00002', username: '张三', avatar: undefined },
      { userId: 'u00003', username: '李四', avatar: undefined },
      { userId: 'u00004', username: '王五', avatar: undefined },
    ]);
    expect(toFriendRows([{ friendship_id: 'fs', user: {} }, { userId: 'u9' }])).toEqual([
      { userId: 'fs', username: 'Unknown', avatar: undefined },
      { userId: 'u9', username: 'Unknown', avatar: undefined },
    ]);
    expect(toFriendRows({ not: 'a list' })).toEqual([]);
  });

  it('puts this machine first and names unnamed devices', () => {
    const groups = toDeviceGroups(bots, 'here');
    expect(groups.map((g) => [g.deviceId, g.deviceName, g.machineStatus, g.isLocal])).toEqual([
      ['here', '我的电脑', 'unknown', true],
      ['other', '未命名设备', 'online', false],
    ]);
    expect(groups[0].bots).toEqual([{ bot_id: '100000001', name: '小助手', avatar: '/a.png' }]);
  });

  it.each([
    [['张三', '李四', '小助手'], '群聊（张三、李四、小助手）'],
    [['张三', '李四', '小助手', '王五'], '群聊（张三、李四、小助手 等）'],
  ])('names a group of %j', (names, expected) => {
    expect(defaultGroupName(names)).toBe(expected);
  });
});

describe('creating', () => {
  it('sends friends then bots in selection order and opens the new group first in the list', async () => {
    show();
    await settle();
    fireEvent.click(screen.getByText('我的机器人'));
    expect(screen.getByText('本机')).toBeTruthy();
    expect(screen.getByText('● 在线')).toBeTruthy();
    fireEvent.click(screen.getByTestId('bot-100000001'));
    fireEvent.click(screen.getByText('我的好友'));
    fireEvent.click(screen.getByTestId('friend-u00003'));
    fireEvent.click(screen.getByTestId('friend-u00002'));
    expect(screen.getByText('已选 3 位')).toBeTruthy();
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(api.createGroup).toHaveBeenCalledWith('u00001', ['u00003', 'u00002', '100000001'], undefined);
    const [group, old] = state().groupChannels;
    expect(group).toMatchObject({
      id: 'u00001-95new',
      friendId: 'u00001-95new',
      friendName: '群聊（张三、李四、小助手）',
      unreadCount: 0,
      member_count: 4,
      creator_id: 'u00001',
    });
    expect(old.id).toBe('old');
    expect(state().currentChannelId).toBe('u00001-95new');
    expect(state().dmMode).toBe(true);
    expect(onClose).toHaveBeenCalled();
  });

  it('cuts the name at 30 characters and sends a name of spaces unchanged', async () => {
    show();
    await settle();
    const name = screen.getByPlaceholderText('群聊名称（可选）') as HTMLInputElement;
    fireEvent.change(name, { target: { value: 'x'.repeat(40) } });
    expect(name.value).toHaveLength(30);
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(screen.getByTestId('friend-u00004'));
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(api.createGroup).toHaveBeenCalledWith('u00001', ['u00004'], '   ');
    expect(state().groupChannels[0].friendName).toBe('   ');
  });

  it('keeps the selection and shows the failure', async () => {
    api.createGroup.mockRejectedValueOnce(new Error(''));
    show();
    await settle();
    expect((screen.getByText('创建').closest('button') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('friend-u00004'));
    fireEvent.click(screen.getByText('创建'));
    await settle();
    expect(screen.getByText('创建群聊失败，请重试')).toBeTruthy();
    expect(screen.getByText('已选 1 位')).toBeTruthy();
    expect(state().groupChannels.map((g) => g.id)).toEqual(['old']);
  });

  it('keeps the last tab but clears filters and selections on reopening', async () => {
    const view = show();
    await settle();
    fireEvent.click(screen.getByText('我的机器人'));
    fireEvent.change(screen.getByPlaceholderText('搜索机器人...'), { target: { value: 'zzz' } });
    fireEvent.click(screen.getByText('取消'));
    expect(onClose).toHaveBeenCalled();
    view.rerender(<CreateGroupDialog isOpen={false} onClose={onClose} />);
    view.rerender(<CreateGroupDialog isOpen onClose={onClose} />);
    await settle();
    expect((screen.getByPlaceholderText('搜索机器人...') as HTMLInputElement).value).toBe('');
    expect(screen.getByText('未选择')).toBeTruthy();
    expect(api.getFriends).toHaveBeenCalledTimes(2);
  });

  it('filters friends by name and shows the empty texts', async () => {
    api.getBots.mockResolvedValue({ devices: [] });
    show();
    await settle();
    fireEvent.change(screen.getByPlaceholderText('搜索好友...'), { target: { value: '张' } });
    expect(screen.getByTestId('friend-u00002')).toBeTruthy();
    expect(screen.queryByTestId('friend-u00003')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('搜索好友...'), { target: { value: 'nobody' } });
    expect(screen.getByText('未找到匹配的好友')).toBeTruthy();
    fireEvent.click(screen.getByText('我的机器人'));
    expect(screen.getByText('暂无机器人')).toBeTruthy();
  });
});
