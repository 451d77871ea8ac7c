import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
// The chat service's transport, recording the headers each request carries.
const sent = vi.hoisted(() => [] as Headers[]);
vi.mock('../core/service/transport', () => ({
  apiFetch: async (_url: string, init: RequestInit) => (sent.push(new Headers(init.headers)), new Response('{}', { status: 200 })),
}));

import { useAppStore, type Server } from '../core/store';
import { API_BASE_URL } from '../core/service/config';
import { SETTINGS_SECTIONS, UserSettingsModal } from './UserSettingsModal';
import { apiClient } from '../core/api';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import { setSignedInStore } from '../core/testing/signedInStore';

let api: ChatServiceCalls;

const initial = useAppStore.getState();

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useAppStore.setState(initial, true);
  api = stubApi();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

const nav = () => screen.getByTestId('user-settings').querySelector('nav') as HTMLElement;
const activeLabel = () => nav().querySelector('[aria-current="page"]')?.textContent;
const page = () => screen.getByTestId('settings-page');

function Harness() {
  const open = useAppStore((s) => s.userSettingsOpen);
  const section = useAppStore((s) => s.userSettingsDefaultSection);
  return (
    <UserSettingsModal isOpen={open} onClose={() => useAppStore.getState().setUserSettingsOpen(false)} defaultSection={section} />
  );
}

describe('UserSettingsModal', () => {
  it('lists the sections in order and renders nothing while closed', () => {
    const { rerender } = render(<UserSettingsModal isOpen={false} onClose={() => {}} />);
    expect(screen.queryByTestId('user-settings')).toBeNull();
    rerender(<UserSettingsModal isOpen onClose={() => {}} />);
    expect([...nav().querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      '个人资料', '账号安全', '我的机器人', '我的好友', '客服团队', 'rezu', '版本升级', '外观', '通知', '隐私与安全', '高级',
    ]);
    expect(SETTINGS_SECTIONS.map((s) => s.id)).toEqual([
      'profile', 'account', 'bots', 'friends', 'support', 'rorezavadu', 'version', 'appearance', 'notifications', 'privacy', 'advanced',
    ]);
    expect(activeLabel()).toBe('个人资料');
  });

  it('switches pages from the list', () => {
    render(<UserSettingsModal isOpen onClose={() => {}} defaultSection="notifications" />);
    expect(within(page()).getByText('通知设置')).toBeTruthy();
    fireEvent.click(within(nav()).getByText('外观'));
    expect(activeLabel()).toBe('外观');
    expect(within(page()).getByText('标题栏颜色')).toBeTruthy();
  });

  it('has a page for every section, and shows only 功能开发中... for an unknown id', () => {
    const { rerender } = render(<UserSettingsModal isOpen onClose={() => {}} defaultSection="nowhere" />);
    expect(page().textContent).toBe('功能开发中...');
    for (const section of SETTINGS_SECTIONS) {
      rerender(<UserSettingsModal isOpen onClose={() => {}} defaultSection={section.id} />);
      expect(page().textContent).not.toContain('功能开发中...');
    }
  });

  it('follows the store: reopening starts on the section given, a new section while open switches', () => {
    render(<Harness />);
    act(() => useAppStore.getState().setUserSettingsOpen(true, 'appearance'));
    expect(activeLabel()).toBe('外观');
    act(() => useAppStore.getState().setUserSettingsOpen(true, 'privacy'));
    expect(activeLabel()).toBe('隐私与安全');
    fireEvent.click(within(nav()).getByText('通知'));
    act(() => useAppStore.getState().setUserSettingsOpen(false));
    expect(screen.queryByTestId('user-settings')).toBeNull();
    act(() => useAppStore.getState().setUserSettingsOpen(true));
    expect(activeLabel()).toBe('个人资料');
  });

  it.each([
    ['user-settings-backdrop'],
    ['user-settings-close'],
  ])('closes from %s', (testId) => {
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} />);
    fireEvent.click(screen.getByTestId(testId));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the profile page on the profile section', async () => {
    setSignedInStore({ serverUser: { id: 'u00001', username: 'ann' } });
    render(<UserSettingsModal isOpen onClose={() => {}} />);
    await act(async () => {});
    expect((within(page()).getByLabelText('用户名') as HTMLInputElement).value).toBe('ann');
    expect(api.getUserProfile).toHaveBeenCalledWith('u00001');
  });

  it('the account page closes the window after the account is deleted', async () => {
    setSignedInStore({ serverUser: { id: 'u00001', username: 'ann' }, serverToken: 't' });
    api.getSecurityStatus.mockResolvedValue({ twofa_bound: false });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} defaultSection="account" />);
    await act(async () => {});
    fireEvent.click(within(page()).getByText('注销账号'));
    await act(async () => {});
    expect(api.deleteAccount).toHaveBeenCalledWith('u00001');
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ['我的好友', '搜索好友...'],
    ['客服团队', null],
  ])('%s shows its page', async (label, placeholder) => {
    render(<UserSettingsModal isOpen onClose={() => {}} />);
    fireEvent.click(within(nav()).getByText(label));
    await act(async () => {});
    if (placeholder) expect(within(page()).getByPlaceholderText(placeholder)).toBeTruthy();
    else expect(within(page()).getByText('澜贝客服团队')).toBeTruthy();
  });

  it('signs out and closes', () => {
    useAppStore.getState().setServerAuth('tok', { id: 'u00001', username: 'ann' });
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} />);
    fireEvent.click(screen.getByText('退出登录'));
    expect(useAppStore.getState()).toMatchObject({ serverUser: null, serverToken: null, servers: [] });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('leaves no session token for the requests after the sign-out', async () => {
    // The real client, down to its transport.
    restoreApi();
    apiClient.setToken('tok-old');
    useAppStore.getState().setServerAuth('tok-old', { id: 'u00001', username: 'ann' });
    render(<UserSettingsModal isOpen onClose={() => {}} />);
    await apiClient.request('/api/before');
    expect(sent.at(-1)?.get('Authorization')).toBe('Bearer tok-old');
    fireEvent.click(screen.getByText('退出登录'));
    await apiClient.request('/api/after');
    expect(sent.at(-1)?.has('Authorization')).toBe(false);
  });
});

describe('view switcher', () => {
  const community = (id: string, channels: Server['channels']): Server => ({ id, name: id, icon: '', owner_id: 'x', role: 'member', channels });

  it.each([
    {
      name: 'the remembered community channel',
      state: { lastCommunityChannelId: 'c-last', servers: [community('s1', [{ id: 'c1', name: 'a', type: 'group' }])], currentServerId: 's1' },
      expected: 'c-last',
    },
    {
      name: 'the first top-level channel of the current community',
      state: {
        lastCommunityChannelId: null,
        servers: [community('s1', [{ id: 'x1', name: 'x', type: 'group' }]), community('s2', [{ id: 'cat', name: 'c', type: 'category', channels: [] }, { id: 'c2', name: 'b', type: 'group' }])],
        currentServerId: 's2',
      },
      expected: 'c2',
    },
    {
      name: 'the first community when none is current',
      state: { lastCommunityChannelId: null, servers: [community('s1', [{ id: 'c1', name: 'a', type: 'group' }])], currentServerId: null },
      expected: 'c1',
    },
    {
      name: 'nothing when every channel lies in a category',
      state: {
        lastCommunityChannelId: null,
        servers: [community('s1', [{ id: 'cat', name: 'c', type: 'category', channels: [{ id: 'inner', name: 'i', type: 'group' }] }])],
        currentServerId: 's1',
      },
      expected: 'before',
    },
  ])('群组 selects $name', ({ state, expected }) => {
    useAppStore.setState({ ...state, currentChannelId: 'before', dmMode: true });
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} />);
    fireEvent.click(screen.getByTitle('群组'));
    expect(useAppStore.getState().currentChannelId).toBe(expected);
    expect(useAppStore.getState().dmMode).toBe(false);
    expect(onClose).toHaveBeenCalled();
  });

  const dm = (id: string) => ({ id, friendId: `f-${id}`, friendName: id, unreadCount: 0, member_count: 2 });

  it.each([
    { name: 'the remembered conversation', last: 'd2', list: [dm('d1'), dm('d2')], expected: 'd2' },
    { name: 'the first conversation when the remembered one is gone', last: 'gone', list: [dm('d1'), dm('d2')], expected: 'd1' },
    { name: 'nothing without conversations', last: 'gone', list: [], expected: 'ch-now' },
  ])('消息 selects $name and remembers the community channel', ({ last, list, expected }) => {
    useAppStore.setState({ currentChannelId: 'ch-now', lastDMChannelId: last, dmChannels: list, dmMode: false });
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} />);
    fireEvent.click(screen.getByTitle('消息'));
    const s = useAppStore.getState();
    expect(s.lastCommunityChannelId).toBe('ch-now');
    expect(s.currentChannelId).toBe(expected);
    expect(s.dmMode).toBe(true);
    expect(onClose).toHaveBeenCalled();
  });

  it('the avatar selects the profile without closing', () => {
    const onClose = vi.fn();
    render(<UserSettingsModal isOpen onClose={onClose} defaultSection="privacy" />);
    fireEvent.click(screen.getByTitle('个人资料'));
    expect(activeLabel()).toBe('个人资料');
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    { user: { id: 'u1', username: 'ann', avatar: 'https://cdn.example/a.png' }, img: 'https://cdn.example/a.png' },
    { user: { id: 'u1', username: 'ann', avatar: '/uploads/a.png' }, img: `${API_BASE_URL}/uploads/a.png` },
    { user: { id: 'u1', username: 'ann' }, letter: 'A' },
    { user: { id: 'u1', username: '' }, letter: 'U' },
    { user: null, letter: 'U' },
  ])('avatar button for $user', ({ user, img, letter }) => {
    useAppStore.setState({ serverUser: user });
    render(<UserSettingsModal isOpen onClose={() => {}} />);
    const button = screen.getByTitle('个人资料');
    if (img) expect(button.querySelector('img')?.getAttribute('src')).toBe(img);
    else expect(screen.getByTestId('settings-avatar-letter').textContent).toBe(letter);
  });

  it.each([
    ['online', 'online'],
    ['busy', 'busy'],
    ['idle', 'idle'],
    ['invisible', 'offline'],
  ] as const)('status %s shows the %s dot', (status, cls) => {
    useAppStore.setState({ userStatus: status });
    render(<UserSettingsModal isOpen onClose={() => {}} />);
    expect(screen.getByTestId('settings-status-dot').className).toBe(`status-dot ${cls}`);
  });
});
