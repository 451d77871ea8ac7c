import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useAppStore } from '../../core/store';
import { FriendsSection, toFriendItems } from './FriendsSection';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const initial = useAppStore.getState();

const FRIENDS = [
  { friendship_id: 11, user: { id: 'abcdef1234', username: 'Alice', online_status: 'online' } },
  { friendship_id: 12, user: { id: 'abcdef1234', username: 'Alice again' } },
  { user: { id: 'bob999', username: 'bob' } },
  { friendship_id: 14, user: { id: 'carol1', username: 'Carol', avatar: '/c.png' } },
];
const BLOCKED = [{ id: 'mallory', username: 'Mallory' }];

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  setSignedInStore({ ...initial, serverUser: { id: 'u00001', username: 'me' }, serverToken: 't', userSettingsOpen: true }, true);
  api = stubApi();
  api.getFriends.mockResolvedValue(FRIENDS);
  api.getBlockedUsers.mockResolvedValue(BLOCKED);
  for (const fn of [api.deleteFriend, api.blockUser, api.unblockUser]) fn.mockResolvedValue({});
});
afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

async function show() {
  const view = render(<FriendsSection userId="u00001" />);
  await settle();
  return view;
}
const rows = (testId = 'friend-row') => screen.queryAllByTestId(testId).map((r) => r.querySelector('.settings-row-label')?.textContent);
const tab = (name: string) => screen.getByText((_, el) => el?.tagName === 'BUTTON' && el.textContent?.startsWith(name + ' ') === true);
const card = () => screen.getByTestId('friend-card');
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText('搜索好友...'), { target: { value: text } });

describe('FriendsSection', () => {
  it('loads both lists, drops repeated people and counts them', async () => {
    await show();
    expect(api.getFriends).toHaveBeenCalledWith('u00001');
    expect(api.getBlockedUsers).toHaveBeenCalledWith('u00001');
    expect(rows()).toEqual(['Alice', 'bob', 'Carol']);
    expect(screen.getAllByTestId('friend-row')[0].textContent).toContain('abcdef');
    expect(screen.getAllByTestId('friend-row')[0].textContent).not.toContain('abcdef1');
    expect(screen.getByText('我的好友(3)')).toBeTruthy();
    expect(tab('好友').textContent).toBe('好友 · 3');
    expect(tab('黑名单').textContent).toBe('黑名单 · 1');
    expect(screen.getByText('选择一个好友查看详细资料')).toBeTruthy();
  });

  it.each([
    { answer: { data: FRIENDS.slice(2) }, names: ['bob', 'Carol'] },
    { answer: { friends: FRIENDS.slice(3) }, names: ['Carol'] },
    { answer: { other: 1 }, names: [] },
  ])('reads the friends of $answer', async ({ answer, names }) => {
    api.getFriends.mockResolvedValue(answer);
    await show();
    expect(rows()).toEqual(names);
  });

  it('failed requests count as empty lists', async () => {
    api.getFriends.mockRejectedValue(new Error('x'));
    api.getBlockedUsers.mockRejectedValue(new Error('y'));
    await show();
    expect(screen.getByText('暂无好友，点击上方按钮添加')).toBeTruthy();
    expect(tab('好友').textContent).toBe('好友 ');
    fireEvent.click(tab('黑名单'));
    expect(screen.getByText('黑名单为空')).toBeTruthy();
  });

  it('search ignores case, matches names and ids, keeps the tab counts whole', async () => {
    await show();
    search('ALI');
    expect(rows()).toEqual(['Alice']);
    search('BOB9');
    expect(rows()).toEqual(['bob']);
    expect(tab('好友').textContent).toBe('好友 · 3');
    search('zzz');
    expect(screen.getByText('未找到匹配的好友')).toBeTruthy();
    fireEvent.click(tab('黑名单'));
    expect(screen.getByText('未找到匹配的用户')).toBeTruthy();
    search('mal');
    expect(rows('blocked-row')).toEqual(['Mallory']);
  });

  it('the card shows the friend; a direct message opens the conversation and closes the window', async () => {
    api.sendFriendDM.mockResolvedValue({ dm_id: 'dm-99' });
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    expect(card().textContent).toContain('Alice');
    expect(card().textContent).toContain('abcdef1234');
    expect(card().textContent).toContain('在线');
    // Pressed twice quickly: one conversation is asked for.
    const button = within(card()).getByText('发送私信').closest('button')!;
    fireEvent.click(button);
    fireEvent.click(button);
    await settle();
    expect(api.sendFriendDM).toHaveBeenCalledTimes(1);
    expect(api.sendFriendDM).toHaveBeenCalledWith('abcdef1234');
    expect(useAppStore.getState()).toMatchObject({ currentChannelId: 'dm-99', dmMode: true, userSettingsOpen: false });
  });

  it.each([
    { answer: {}, shown: '获取 DM 失败' },
    { error: new Error('不是好友'), shown: '不是好友' },
    { error: {}, shown: '发送私信失败，请确认好友关系是否存在' },
  ])('a failed direct message alerts $shown and keeps the window', async ({ answer, error, shown }) => {
    if (error) api.sendFriendDM.mockRejectedValue(error);
    else api.sendFriendDM.mockResolvedValue(answer);
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    fireEvent.click(within(card()).getByText('发送私信'));
    await settle();
    expect(window.alert).toHaveBeenCalledWith(shown);
    expect(console.error).toHaveBeenCalledWith('[SendDM] Failed:', expect.anything());
    expect(useAppStore.getState().userSettingsOpen).toBe(true);
  });

  it('signed out, a direct message does nothing', async () => {
    setSignedInStore({ serverUser: null });
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    fireEvent.click(within(card()).getByText('发送私信'));
    await settle();
    expect(api.sendFriendDM).not.toHaveBeenCalled();
  });

  it.each([
    { index: 0, call: ['u00001', '11'] },
    { index: 1, call: ['bob999'] },
  ])('removal of friend $index after the confirmation calls deleteFriend($call)', async ({ index, call }) => {
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[index]);
    fireEvent.click(within(card()).getByText('解除好友'));
    expect(screen.getByTestId('unfriend-confirm').textContent).toContain('确定要解除与 ');
    fireEvent.click(screen.getByText('确认解除'));
    expect(screen.queryByTestId('unfriend-confirm')).toBeNull();
    await settle();
    expect(api.deleteFriend).toHaveBeenCalledWith(...call);
    expect(rows()).toHaveLength(2);
    expect(screen.queryByTestId('friend-card')).toBeNull();
  });

  it('the confirmation can be cancelled; a failed removal alerts and keeps the list', async () => {
    api.deleteFriend.mockRejectedValue(new Error('x'));
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    fireEvent.click(within(card()).getByText('解除好友'));
    fireEvent.click(screen.getByText('取消'));
    expect(api.deleteFriend).not.toHaveBeenCalled();
    fireEvent.click(within(card()).getByText('解除好友'));
    fireEvent.click(screen.getByText('确认解除'));
    await settle();
    expect(window.alert).toHaveBeenCalledWith('操作失败，请重试');
    expect(rows()).toEqual(['Alice', 'bob', 'Carol']);
  });

  it('blocking moves the friend to the blocked list; unblocking does not make a friend again', async () => {
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[2]);
    fireEvent.click(within(card()).getByText('拉黑'));
    await settle();
    expect(api.blockUser).toHaveBeenCalledWith('u00001', 'carol1');
    expect(rows()).toEqual(['Alice', 'bob']);
    fireEvent.click(tab('黑名单'));
    expect(rows('blocked-row')).toEqual(['Mallory', 'Carol']);
    fireEvent.click(screen.getAllByTestId('blocked-row')[1]);
    expect(screen.getByTestId('blocked-card').textContent).toContain('carol1');
    fireEvent.click(screen.getByText('取消拉黑'));
    await settle();
    expect(api.unblockUser).toHaveBeenCalledWith('u00001', 'carol1');
    expect(rows('blocked-row')).toEqual(['Mallory']);
    expect(screen.getByText('选择一个用户查看详情')).toBeTruthy();
    fireEvent.click(tab('好友'));
    expect(rows()).toEqual(['Alice', 'bob']);
  });

  it('shows ... on the busy friend only while its action runs', async () => {
    let finish: (v: unknown) => void = () => {};
    api.blockUser.mockReturnValue(new Promise((r) => (finish = r)));
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    fireEvent.click(within(card()).getByText('拉黑'));
    expect(within(card()).getAllByText('...')).toHaveLength(2);
    await act(async () => finish({}));
  });

  it('添加好友 opens the add-friend dialog', async () => {
    await show();
    expect(screen.queryByPlaceholderText('输入用户名或ID搜索')).toBeNull();
    fireEvent.click(screen.getByText('添加好友', { selector: 'button' }));
    expect(screen.getByPlaceholderText('输入用户名或ID搜索')).toBeTruthy();
  });

  it('switching tabs clears the other selection', async () => {
    await show();
    fireEvent.click(screen.getAllByTestId('friend-row')[0]);
    fireEvent.click(tab('黑名单'));
    fireEvent.click(tab('好友'));
    expect(screen.queryByTestId('friend-card')).toBeNull();
  });
});

describe('toFriendItems', () => {
  it('keys by user id, else friendship id; drops entries without a key', () => {
    expect(toFriendItems([{ friendship_id: 5 }, {}, { friendship_id: 5, user: {} as never }])).toEqual([
      { id: '5', userId: '5', friendshipId: '5', username: 'Unknown', avatar: undefined, isOnline: false },
    ]);
  });
});
