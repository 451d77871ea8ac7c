import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';

import { NotificationBell } from './NotificationBell';
import { ToastHost } from './ui';
import { receiveNotifications, resetAnsweredRequests } from './notificationInbox';
import { initialAppData, useAppStore, type AppNotification, type Conversation } from '../core/store';
import { API_BASE_URL } from '../core/service/config';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import { setSignedInStore } from '../core/testing/signedInStore';
import { signIn as signInAs } from '../core/session';

let api: ChatServiceCalls;

const store = () => useAppStore.getState();
const USER = { id: 'u00001', username: 'me' };

const request = (id: string, extra: Partial<AppNotification> = {}): AppNotification => ({
  id,
  type: 'friend_request',
  isRead: false,
  createdAt: '2026-01-05T08:00:00Z',
  data: { from_user_name: 'bob', from_user_id: 'u00002', request_id: 'r' + id, from_user_avatar: '/a/bob.png', message: '' },
  ...extra,
});
const system = (id: string, extra: Partial<AppNotification> = {}): AppNotification => ({
  id,
  type: 'system',
  isRead: false,
  createdAt: 1,
  data: {},
  ...extra,
});
const conv = (id: string): Conversation => ({ id, friendId: id, friendName: id, unreadCount: 0, member_count: 2 });

function setup(notifications: AppNotification[], extra: object = {}) {
  setSignedInStore({ ...initialAppData(), serverUser: USER, notifications, ...extra });
  render(
    <>
      <NotificationBell />
      <ToastHost />
    </>,
  );
}
const openPanel = () => fireEvent.click(screen.getByTitle('通知'));
const cards = () => screen.queryAllByTestId('notice-card');

beforeEach(() => {
  api = stubApi();
  resetAnsweredRequests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('NotificationBell', () => {
  it.each([
    [0, null],
    [3, '3'],
    [99, '99'],
    [120, '99+'],
  ])('%i unread show %s', (n, badge) => {
    setup([...Array.from({ length: n }, (_, i) => request(String(i))), request('read', { isRead: true })]);
    expect(screen.queryByTestId('bell-badge')?.textContent ?? null).toBe(badge);
  });

  it('opens and closes the panel; the layer behind closes it too', () => {
    setup([]);
    openPanel();
    expect(screen.getByText('暂无通知')).toBeTruthy();
    openPanel();
    expect(screen.queryByTestId('notification-panel')).toBeNull();
    openPanel();
    fireEvent.click(screen.getByTestId('notice-catcher'));
    expect(screen.queryByTestId('notification-panel')).toBeNull();
  });
});

describe('NotificationPanel', () => {
  it('120 unread show "99+" in the panel too', { timeout: 20_000 }, () => {
    setup(Array.from({ length: 120 }, (_, i) => request(String(i))));
    openPanel();
    expect(screen.getByTestId('panel-badge').textContent).toBe('99+');
  });

  it('"全部已读" clears both badges without any request', () => {
    setup([request('1'), request('2', { isRead: true }), system('3')]);
    openPanel();
    expect(screen.getByTestId('panel-badge').textContent).toBe('2');
    fireEvent.click(screen.getByText('全部已读'));
    expect(screen.queryByTestId('panel-badge')).toBeNull();
    expect(screen.queryByTestId('bell-badge')).toBeNull();
    expect(screen.queryByText('全部已读')).toBeNull();
    expect(Object.values(api).every((fn) => fn.mock.calls.length === 0)).toBe(true);
  });

  it('draws friend requests and system notices', () => {
    setup([request('1'), system('2'), request('3', { data: { from_user_name: 'amy', message: 'hi there' }, isRead: true })]);
    openPanel();
    const [bob, sys, amy] = cards();
    expect(within(bob).getByText('bob')).toBeTruthy();
    expect(within(bob).getByText('请求添加你为好友')).toBeTruthy();
    expect(bob.querySelector('img')?.getAttribute('src')).toBe(`${API_BASE_URL}/a/bob.png`);
    expect(within(sys).getAllByText('系统通知')).toHaveLength(2);
    expect(within(amy).getByText('hi there')).toBeTruthy();
    expect(amy.querySelector('.notice-avatar-letter')?.textContent).toBe('A');
    expect(amy.className).toContain('read');
  });

  it('deleting a card tells the service and removes it once the service agreed', async () => {
    setup([request('1'), request('2')]);
    openPanel();
    fireEvent.click(within(cards()[0]).getByTitle('删除'));
    await settle();
    expect(api.deleteNotification).toHaveBeenCalledWith('u00001', '1');
    expect(cards()).toHaveLength(1);
    expect(store().notifications.map((n) => n.id)).toEqual(['2']);
    expect(screen.queryByTestId('friend-request-dialog')).toBeNull();
  });

  it('a refused delete shows the reason and keeps the notice', async () => {
    api.deleteNotification.mockRejectedValue(new Error('服务繁忙'));
    setup([request('1'), request('2')]);
    openPanel();
    fireEvent.click(within(cards()[0]).getByTitle('删除'));
    await settle();
    expect(screen.getByText('删除通知失败：服务繁忙')).toBeTruthy();
    expect(cards()).toHaveLength(2);
    expect(store().notifications.map((n) => n.id)).toEqual(['1', '2']);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('"清空" (signed in: %s) empties the list with %i request', async (signedIn, calls) => {
    setup([request('1')], signedIn ? {} : { serverUser: null });
    openPanel();
    fireEvent.click(screen.getByText('清空'));
    await settle();
    expect(api.clearAllNotifications).toHaveBeenCalledTimes(calls);
    expect(store().notifications).toEqual([]);
    expect(screen.getByText('暂无通知')).toBeTruthy();
  });

  it('a refused "清空" shows the reason and keeps the notices', async () => {
    api.clearAllNotifications.mockRejectedValue(new Error('x'));
    setup([request('1'), system('2')]);
    openPanel();
    fireEvent.click(screen.getByText('清空'));
    await settle();
    expect(screen.getByText('清空通知失败：x')).toBeTruthy();
    expect(cards()).toHaveLength(2);
    expect(store().notifications).toHaveLength(2);
  });

  it('shows notifications that arrive while open', () => {
    setup([request('1')]);
    openPanel();
    act(() => store().addNotification(request('2')));
    expect(cards()).toHaveLength(2);
  });
});

describe('FriendRequestDialog', () => {
  const openCard = (i = 0) => fireEvent.click(cards()[i]);
  const dialog = () => screen.getByTestId('friend-request-dialog');

  it('a system notice without message opens a dialog without buttons', () => {
    setup([system('1')]);
    openPanel();
    openCard();
    expect(within(dialog()).queryByText('同意')).toBeNull();
    expect(within(dialog()).queryByText('拒绝')).toBeNull();
    fireEvent.click(screen.getByTestId('friend-request-dialog-backdrop'));
    expect(screen.queryByTestId('friend-request-dialog')).toBeNull();
  });

  it('accepting adds the friend, puts the new DM first and removes the notice after 1.5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    api.getDMs.mockResolvedValue([conv('old'), conv('new')]);
    setup([request('1', { data: { from_user_name: 'bob', from_user_id: 'u00002', request_id: 'req7', message: 'let us chat' } })], {
      dmChannels: [conv('old'), conv('gone')],
    });
    openPanel();
    openCard();
    expect(within(dialog()).getByText('ID: u00002')).toBeTruthy();
    expect(within(dialog()).getByText('let us chat')).toBeTruthy();
    fireEvent.click(within(dialog()).getByText('同意'));
    await settle();
    await settle();
    expect(api.acceptFriendRequest).toHaveBeenCalledWith('req7', 'u00001');
    expect(screen.getByTestId('friend-dialog-result').textContent).toBe('已添加 bob 为好友');
    expect(within(dialog()).queryByText('同意')).toBeNull();
    expect(store().dmChannels.map((c) => c.id)).toEqual(['new', 'old']);
    act(() => vi.advanceTimersByTime(1499));
    expect(store().notifications).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(store().notifications).toHaveLength(0);
    expect(screen.queryByTestId('friend-request-dialog')).toBeNull();
    expect(cards()).toHaveLength(0);
  });

  it.each([
    ['同意', 'acceptFriendRequest'],
    ['拒绝', 'rejectFriendRequest'],
  ])('a request answered with %s does not come back while the service still lists it', async (button) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    api.getDMs.mockResolvedValue([]);
    setup([request('1'), request('2')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText(button));
    await settle();
    // a fetch before and after the notice is removed, the service still listing it
    act(() => receiveNotifications([request('1'), request('2')]));
    act(() => vi.advanceTimersByTime(1500));
    act(() => receiveNotifications([request('1'), request('2'), request('3')]));
    expect(store().notifications.map((n) => n.id).sort()).toEqual(['2', '3']);
    // once the service stops listing it, the same id may come again as a new request
    act(() => receiveNotifications([request('2')]));
    act(() => receiveNotifications([request('1'), request('2')]));
    expect(store().notifications.map((n) => n.id).sort()).toEqual(['1', '2', '3']);
  });

  it("what one user answered is remembered for that user: another user's fetches do not forget it", async () => {
    setup([request('1')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText('拒绝'));
    await settle();
    act(() => signInAs('tok-2', { id: 'u00077', username: 'bob' }));
    act(() => receiveNotifications([request('9')]));
    act(() => signInAs('tok-1', USER));
    act(() => receiveNotifications([request('1')]));
    expect(store().notifications.map((n) => n.id)).toEqual([]);
  });

  it.each([
    ['after the answer', false],
    ['while the answer is on its way', true],
  ])('a request whose dialog closes at once %s stays answered and is not answered twice', async (_when, early) => {
    api.getDMs.mockResolvedValue([]);
    let agree!: (value: unknown) => void;
    api.acceptFriendRequest.mockReturnValue(new Promise((resolve) => (agree = resolve)));
    setup([request('1'), request('2')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText('同意'));
    fireEvent.click(within(dialog()).getByText('同意'));
    if (early) fireEvent.click(screen.getByTestId('friend-request-dialog-backdrop'));
    await act(async () => agree({}));
    await settle();
    if (!early) fireEvent.click(screen.getByTestId('friend-request-dialog-backdrop'));
    expect(screen.queryByTestId('friend-request-dialog')).toBeNull();
    expect(store().notifications.map((n) => n.id)).toEqual(['2']);
    expect(cards()).toHaveLength(1);
    expect(api.acceptFriendRequest).toHaveBeenCalledTimes(1);
  });

  it('a failed answer leaves the request to come back', async () => {
    api.acceptFriendRequest.mockRejectedValue(new Error('x'));
    setup([request('1')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText('同意'));
    await settle();
    act(() => store().clearNotifications());
    act(() => receiveNotifications([request('1')]));
    expect(store().notifications.map((n) => n.id)).toEqual(['1']);
  });

  it('rejecting says so and does not refresh the conversations', async () => {
    setup([request('1')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText('拒绝'));
    await settle();
    expect(api.rejectFriendRequest).toHaveBeenCalledWith('r1', 'u00001');
    expect(screen.getByTestId('friend-dialog-result').textContent).toBe('已拒绝好友请求');
    expect(api.getDMs).not.toHaveBeenCalled();
  });

  it.each([
    [new Error('请求已过期'), '请求已过期'],
    ['plain', '操作失败'],
  ])('a failed accept shows %s', async (failure, shown) => {
    api.acceptFriendRequest.mockRejectedValue(failure);
    setup([request('1')]);
    openPanel();
    openCard();
    fireEvent.click(within(dialog()).getByText('同意'));
    await settle();
    const result = screen.getByTestId('friend-dialog-result');
    expect(result.textContent).toBe(shown);
    expect(result.className).toContain('error');
    expect(within(dialog()).queryByText('同意')).toBeNull();
    expect(store().notifications).toHaveLength(1);
  });

  it('is not shown without a signed-in user', () => {
    setup([request('1')], { serverUser: null });
    openPanel();
    openCard();
    expect(screen.queryByTestId('friend-request-dialog')).toBeNull();
  });
});
