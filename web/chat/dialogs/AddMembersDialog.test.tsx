import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';

const ui = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock('../ui', async (original) => ({ ...(await original<typeof import('../ui')>()), toast: ui.toast }));

import { AddChannelMembersDialog } from './AddMembersDialog';
import { initialAppData } from '../../core/store';
import { API_BASE_URL } from '../../core/service/config';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const FRIENDS = [
  { friendship_id: 'f1', user: { id: 'u00002', username: 'zed', avatar: '/a/z.png' } },
  { friendship_id: 'f2', user: { id: 'u00003', username: 'amy' } },
];
const BOTS = {
  devices: [
    { device_id: 'other', device_name: 'Laptop', machine_status: 'offline', bots: [{ bot_id: '222222222', name: 'Beta', avatar_url: 'https://x.test/b.png' }] },
    { device_id: 'here', device_name: '', machine_status: 'online', bots: [{ bot_id: '111111111', name: 'Alpha' }] },
  ],
};

function mount(extra: Partial<Parameters<typeof AddChannelMembersDialog>[0]> = {}) {
  const props = { isOpen: true, onClose: vi.fn(), channelId: 'c1', channelName: 'general', onSuccess: vi.fn(), ...extra };
  const view = render(<AddChannelMembersDialog {...props} />);
  return { ...props, view };
}
const rows = () => screen.queryAllByTestId('pick-row');
const names = () => rows().map((r) => r.querySelector('.pick-name')!.textContent);
const confirm = () => screen.getByText('确定') as HTMLButtonElement;

beforeEach(() => {
  setSignedInStore({ ...initialAppData(), serverUser: { id: 'u00001', username: 'me' }, deviceInfo: { machineHash: 'here', os: 'linux', deviceName: 'pc' } });
  api = stubApi({ getFriends: () => FRIENDS, getBots: () => BOTS, checkChannelMembers: () => ({ checked: ['u00003', '222222222'] }) });
  ui.toast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('AddChannelMembersDialog', () => {
  it('draws nothing while closed and loads nothing without a user', async () => {
    const { view } = mount({ isOpen: false });
    expect(view.container.innerHTML).toBe('');
    setSignedInStore({ serverUser: null });
    view.rerender(<AddChannelMembersDialog isOpen onClose={vi.fn()} channelId="c1" channelName="g" />);
    await settle();
    expect(api.getFriends).not.toHaveBeenCalled();
  });

  it('loads friends and bots and checks their membership', async () => {
    mount();
    expect(screen.getByText('加载中...')).toBeTruthy();
    await settle();
    expect(api.getBots).toHaveBeenCalledWith('u00001');
    expect(api.checkChannelMembers).toHaveBeenCalledWith('c1', { user_ids: ['u00002', 'u00003'], bot_ids: ['111111111', '222222222'] });
    expect(screen.getByText('#general')).toBeTruthy();
    // the member first, then by name
    expect(names()).toEqual(['amy', 'zed']);
    expect(rows()[0].className).toContain('member');
    expect(rows()[1].querySelector('img')!.getAttribute('src')).toBe(`${API_BASE_URL}/a/z.png`);
  });

  it('selects non-members only and adds them in the order of selection', async () => {
    const { onClose, onSuccess } = mount();
    await settle();
    expect(confirm().disabled).toBe(true);
    expect(screen.getByText('未选择')).toBeTruthy();
    fireEvent.click(rows()[0]); // a member: nothing
    fireEvent.click(rows()[1]);
    expect(screen.getByText('已选 1 位')).toBeTruthy();
    fireEvent.click(screen.getByText('我的机器人'));
    const groups = screen.getAllByTestId('device-group');
    expect(within(groups[0]).getByText('本机')).toBeTruthy();
    expect(within(groups[0]).getByText('● 在线')).toBeTruthy();
    expect(within(groups[1]).getByText('○ 离线')).toBeTruthy();
    fireEvent.click(within(groups[0]).getByText('Alpha'));
    fireEvent.click(within(groups[1]).getByText('Beta')); // a member
    expect(screen.getByText('已选 2 位')).toBeTruthy();
    fireEvent.click(confirm());
    await settle();
    expect(api.addChannelMembers).toHaveBeenCalledWith('c1', { user_ids: ['u00002'], bot_ids: ['111111111'], role_ids: [] });
    expect(onSuccess).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [new Error('频道已满'), '添加失败：频道已满'],
    [new Error(''), '添加失败：请重试'],
  ])('a failed add (%s) shows %s and keeps the selection', async (failure, text) => {
    api.addChannelMembers.mockRejectedValueOnce(failure);
    const { onClose } = mount();
    await settle();
    fireEvent.click(rows()[1]);
    fireEvent.click(confirm());
    await settle();
    expect(ui.toast).toHaveBeenCalledWith(text, 'error');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('已选 1 位')).toBeTruthy();
  });

  it('filters friends and bots; an unmatched bot filter leaves the area empty without text', async () => {
    mount();
    await settle();
    fireEvent.change(screen.getByPlaceholderText('搜索好友...'), { target: { value: 'ZE' } });
    expect(names()).toEqual(['zed']);
    fireEvent.change(screen.getByPlaceholderText('搜索好友...'), { target: { value: 'nobody' } });
    expect(screen.getByText('未找到匹配的好友')).toBeTruthy();
    fireEvent.click(screen.getByText('我的机器人'));
    fireEvent.change(screen.getByPlaceholderText('搜索机器人...'), { target: { value: 'zzz' } });
    expect(screen.queryAllByTestId('device-group')).toHaveLength(0);
    expect(screen.queryByText('未找到匹配的机器人')).toBeNull();
  });

  it('says there are no friends and no bots', async () => {
    api.getFriends.mockResolvedValueOnce([]);
    api.getBots.mockResolvedValueOnce({});
    mount();
    await settle();
    expect(screen.getByText('暂无好友')).toBeTruthy();
    fireEvent.click(screen.getByText('我的机器人'));
    expect(screen.getByText('暂无机器人')).toBeTruthy();
  });

  it('keeps the last membership marks and the selection when the check fails', async () => {
    const props = mount();
    await settle();
    fireEvent.click(rows()[1]);
    props.view.rerender(<AddChannelMembersDialog {...props} isOpen={false} />);
    api.checkChannelMembers.mockRejectedValueOnce(new Error('x'));
    props.view.rerender(<AddChannelMembersDialog {...props} isOpen />);
    await settle();
    expect(rows()[0].className).toContain('member');
    expect(screen.getByText('已选 1 位')).toBeTruthy();
  });

  it('checks no friend ids when the friends cannot be loaded', async () => {
    api.getFriends.mockRejectedValueOnce(new Error('x'));
    mount();
    await settle();
    expect(api.checkChannelMembers).toHaveBeenCalledWith('c1', { user_ids: [], bot_ids: ['111111111', '222222222'] });
  });

  it.each(['backdrop', 'close', 'cancel'])('closing by %s only calls onClose', async (how) => {
    const { onClose } = mount();
    await settle();
    if (how === 'backdrop') fireEvent.click(screen.getByTestId('add-members-backdrop'));
    if (how === 'close') fireEvent.click(screen.getByTitle('关闭'));
    if (how === 'cancel') fireEvent.click(screen.getByText('取消'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(api.addChannelMembers).not.toHaveBeenCalled();
  });
});
