import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../core/api/client';
import { localGateway } from '../core/gateway';
import { forgetGatewayToken, getGatewayToken } from '../core/service/config';
import { dropSignIn, signIn as signInAs, signOut } from '../core/session';
import { initialAppData, useAppStore } from '../core/store';
import type { AppNotification, Conversation, Server } from '../core/store';
import { credentialStoreHandlers, installNativeStandIn, removeNativeStandIn } from '../core/testing/nativeStandIn';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import type { CommandHandler, NativeStandIn } from '../core/testing/nativeStandIn';

// Stand-ins for the parts of the window and the background hooks: each reports what the root
// handed it.
const slots = vi.hoisted(() => ({
  connect: vi.fn(),
  isConnected: false,
  refreshLocalBotIds: vi.fn(async (_userId: string) => {}),
  setLocalBotIds: vi.fn(async (_ids: readonly string[]) => {}),
  updateInfo: null as null | { has_update: boolean },
}));

vi.mock('../settings/update', () => ({
  UpdateDialog: ({ onClose }: { onClose: () => void }) => (
    <div data-testid="update-dialog">
      <button onClick={onClose}>close-update</button>
    </div>
  ),
  useUpdateChecker: (auto: boolean) => ({ updateInfo: auto ? slots.updateInfo : null, platform: 'linux' }),
}));

vi.mock('../chat/NotificationBell', () => ({ NotificationBell: () => <div data-testid="bell" /> }));

vi.mock('../core/sync', () => ({
  useServerSync: () => ({ isConnected: slots.isConnected, connect: slots.connect }),
  useHeartbeat: () => {},
  useBotPresence: () => {},
  refreshLocalBotIds: slots.refreshLocalBotIds,
  setLocalBotIds: slots.setLocalBotIds,
}));

// The workspace components are tested on their own; here they report what the root handed them.
vi.mock('../chat/Sidebar', () => ({ Sidebar: () => <div data-testid="sidebar" /> }));
vi.mock('../chat/TitleBar', () => ({ TitleBar: () => <div data-testid="titlebar" /> }));
vi.mock('../chat/MessageList', () => ({ MessageList: () => <div data-testid="message-list" /> }));
vi.mock('../chat/MessageInput', () => ({ MessageInput: () => <div data-testid="message-input" /> }));
vi.mock('../chat/MemberList', () => ({
  MemberList: ({ onAddMembers }: { onAddMembers?: () => void }) => (
    <div data-testid="member-list" data-add={onAddMembers ? 'yes' : 'no'}>
      {onAddMembers && <button onClick={onAddMembers}>add-members</button>}
    </div>
  ),
}));
vi.mock('../settings/UserSettingsModal', () => ({
  UserSettingsModal: ({ isOpen, defaultSection, onClose }: { isOpen: boolean; defaultSection?: string; onClose: () => void }) =>
    isOpen ? (
      <div data-testid="settings" data-section={defaultSection}>
        <button onClick={onClose}>close-settings</button>
      </div>
    ) : null,
}));

vi.mock('../settings/AiProviderWizard', () => ({
  AiProviderWizard: ({ onComplete }: { onComplete: () => void }) => (
    <div data-testid="ai-wizard">
      <button onClick={onComplete}>finish-wizard</button>
    </div>
  ),
}));

const { App } = await import('./App');

const USER = { id: 'u12345', username: 'ada' };
let native: NativeStandIn;
let secrets: Map<string, string>;
let api: ChatServiceCalls;

function later<T>(ms: number, value: T): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

function installNative(overrides: Record<string, CommandHandler> = {}) {
  secrets = new Map();
  native = installNativeStandIn({
    ...credentialStoreHandlers(secrets),
    get_openclaw_token: () => '(未检测到)',
    has_ai_provider: () => false,
    get_app_version: () => '1.4.0',
    read_pelmar_config: () => null,
    write_pelmar_config: () => 'ok',
    get_login_password_secret: () => null,
    set_login_password_secret: () => null,
    get_gateway_diag: () => ({ state: 'Disconnected', lastError: null }),
    ...overrides,
  });
}

// Lets the replies and the timers due by then run.
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function signIn() {
  act(() => void signInAs('tok-1', USER));
}

beforeEach(() => {
  forgetGatewayToken();
  vi.useFakeTimers();
  localStorage.clear();
  signOut();
  useAppStore.setState({ ...initialAppData(), servers: [], currentChannelId: null });
  slots.connect.mockClear();
  slots.refreshLocalBotIds.mockClear();
  slots.setLocalBotIds.mockClear();
  slots.updateInfo = null;
  slots.isConnected = false;
  vi.spyOn(localGateway, 'connect').mockResolvedValue(undefined);
  api = stubApi({ getNotifications: (): AppNotification[] => [] });
  apiClient.clearToken();
  installNative();
});

afterEach(() => {
  cleanup();
  restoreApi();
  removeNativeStandIn();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('wizard gate', () => {
  it.each([
    ['no token detected', { get_openclaw_token: () => '(未检测到)' }, true, 0],
    ['an empty token', { get_openclaw_token: () => '' }, true, 0],
    ['a token and a provider', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => true }, false, 1],
    ['a token without a provider', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => false }, true, 1],
    ['a failing provider check', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => { throw 'broken'; } }, true, 1],
    ['a failing token check', { get_openclaw_token: () => { throw 'broken'; } }, true, 0],
    ['a provider check over 5 s', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => later(5100, true) }, true, 1],
  ] as [string, Record<string, CommandHandler>, boolean, number][])('%s: wizard stays %s', async (_name, handlers, stays, providerChecks) => {
    installNative(handlers);
    render(<App />);
    await advance(6000);
    expect(screen.queryByTestId('ai-wizard') !== null).toBe(stays);
    // The wizard hides everything else, the login screen included.
    expect(screen.queryByTestId('login-screen') === null).toBe(stays);
    expect(native.callsOf('has_ai_provider')).toHaveLength(providerChecks);
  });

  it('gives up on a token reply after 3 s, while the gateway step still uses the late reply', async () => {
    const log = vi.spyOn(console, 'log');
    installNative({ get_openclaw_token: () => later(3500, 'late-token'), has_ai_provider: () => true });
    render(<App />);
    await advance(4000);
    expect(log).toHaveBeenCalledWith('[App] Token check failed, showing wizard');
    expect(native.callsOf('has_ai_provider')).toHaveLength(0);
    expect(screen.getByTestId('ai-wizard')).toBeTruthy();
    expect(localGateway.connect).toHaveBeenCalledWith({ token: 'late-token' });
  });

  it('shows the workspace and the login screen once the wizard completes', async () => {
    render(<App />);
    await advance(100);
    expect(screen.queryByTestId('titlebar')).toBeNull();
    fireEvent.click(screen.getByText('finish-wizard'));
    await advance(100);
    expect(screen.queryByTestId('ai-wizard')).toBeNull();
    expect(screen.getByTestId('titlebar')).toBeTruthy();
    expect(screen.getByTestId('login-screen')).toBeTruthy();
  });
});

describe('version check', () => {
  it.each([
    ['first start', null, '1.4.0', false, '1.4.0'],
    ['new version', '1.3.9', '1.4.0', true, '1.4.0'],
    ['same version', '1.4.0', '1.4.0', false, '1.4.0'],
  ])('%s', async (_name, stored, reply, signedOut, kept) => {
    if (stored !== null) localStorage.setItem('pelmar-app-version', stored);
    installNative({ get_app_version: () => reply });
    signInAs('tok-1', USER);
    apiClient.setToken('tok-1');
    render(<App />);
    await advance(100);
    expect(useAppStore.getState().serverUser === null).toBe(signedOut);
    expect(apiClient.token === null).toBe(signedOut);
    expect(localStorage.getItem('pelmar-app-version')).toBe(kept);
  });

  it.each([
    ['fails', () => { throw 'no version'; }],
    ['answers after 5 s', () => later(6000, '2.0.0')],
  ])('leaves the stored version when the command %s', async (_name, handler) => {
    const warn = vi.spyOn(console, 'warn');
    localStorage.setItem('pelmar-app-version', '1.3.9');
    installNative({ get_app_version: handler as CommandHandler });
    signInAs('tok-1', USER);
    render(<App />);
    await advance(7000);
    expect(localStorage.getItem('pelmar-app-version')).toBe('1.3.9');
    expect(useAppStore.getState().serverUser).toEqual(USER);
    expect(warn.mock.calls.some(([first]) => first === '[App] Failed to get app version:')).toBe(true);
  });
});

function community(id: string, channels: Server['channels']): Server {
  return { id, name: `c-${id}`, icon: '', owner_id: 'u1', role: 'member', channels };
}

async function openWorkspace() {
  installNative({ get_openclaw_token: () => 'gw-tok', has_ai_provider: () => true });
  render(<App />);
  await advance(100);
  expect(screen.queryByTestId('ai-wizard')).toBeNull();
}

describe('workspace', () => {
  it('selects the first channel of the first community, a category giving its channels in its place', async () => {
    useAppStore.setState({
      servers: [
        community('s1', [
          { id: 'cat', name: 'cat', type: 'category', channels: [
            { id: 'A', name: 'alpha', type: 'group' },
            { id: 'B', name: 'beta', type: 'group' },
          ] },
          { id: 'C', name: 'gamma', type: 'group' },
        ]),
        community('s2', [{ id: 'D', name: 'delta', type: 'group' }]),
      ],
    });
    await openWorkspace();
    expect(useAppStore.getState().currentChannelId).toBe('A');
    expect(screen.getByTestId('header-title').textContent).toBe('# alpha');
  });

  it('selects nothing without communities', async () => {
    await openWorkspace();
    expect(useAppStore.getState().currentChannelId).toBeNull();
    expect(screen.getByTestId('header-title').textContent).toBe('选择一个频道');
  });

  it('selects the first channel again after a sign-in stores the communities anew, also in conversation mode', async () => {
    useAppStore.setState({ dmMode: true, currentChannelId: '99aa' });
    await openWorkspace();
    act(() => useAppStore.getState().setServers([community('s1', [{ id: 'X', name: 'x', type: 'group' }])]));
    await advance();
    expect(useAppStore.getState().currentChannelId).toBe('X');
  });

  const conversations: Conversation[] = [{ id: '99dm', friendId: 'f', friendName: 'Bob', unreadCount: 0, member_count: 2 }];
  const groups: Conversation[] = [{ id: '95grp', friendId: '', friendName: 'Team', unreadCount: 0, member_count: 4 }];

  it.each([
    ['a direct conversation', true, '99dm', 'Bob', 'no'],
    ['a group conversation', true, '95grp', 'Team', 'yes'],
    ['an unknown conversation falls back to the channel', true, 'C', '# gamma', 'no'],
    ['an unknown id with no channel', true, '99zz', '选择一个频道', 'no'],
    ['a community channel', false, 'C', '# gamma', 'yes'],
  ])('%s', async (_name, dmMode, current, title, add) => {
    useAppStore.setState({
      servers: [community('s1', [{ id: 'C', name: 'gamma', type: 'group' }])],
      dmChannels: conversations,
      groupChannels: groups,
      dmMode,
      currentChannelId: current,
    });
    await openWorkspace();
    expect(screen.getByTestId('header-title').textContent).toBe(title);
    expect(screen.getByTestId('member-list').getAttribute('data-add')).toBe(add);
  });

  it('opens the add-members dialog for the current channel', async () => {
    useAppStore.setState({ servers: [community('s1', [{ id: 'C', name: 'gamma', type: 'group' }])], currentChannelId: 'C' });
    await openWorkspace();
    fireEvent.click(screen.getByText('add-members'));
    expect(useAppStore.getState().addMembersModal).toEqual({ open: true, channelId: 'C', channelName: 'gamma' });
  });

  it('toggles the member list with the header button', async () => {
    await openWorkspace();
    const button = screen.getByTestId('member-toggle');
    expect(useAppStore.getState().memberSidebarOpen).toBe(true);
    expect(button.getAttribute('title')).toBe('隐藏成员');
    fireEvent.click(button);
    expect(useAppStore.getState().memberSidebarOpen).toBe(false);
    expect(button.getAttribute('title')).toBe('显示成员');
  });

  it('shows the settings window on the store section and closes it through the store', async () => {
    await openWorkspace();
    act(() => useAppStore.getState().setUserSettingsOpen(true, 'bots'));
    expect(screen.getByTestId('settings').getAttribute('data-section')).toBe('bots');
    fireEvent.click(screen.getByText('close-settings'));
    expect(useAppStore.getState().userSettingsOpen).toBe(false);
  });

  it('swaps the login screen for registration and back', async () => {
    await openWorkspace();
    fireEvent.click(screen.getByText('立即注册'));
    expect(screen.queryByTestId('login-screen')).toBeNull();
    expect(screen.getByTestId('register-screen')).toBeTruthy();
    fireEvent.click(screen.getByText('立即登录'));
    expect(screen.getByTestId('login-screen')).toBeTruthy();
    expect(screen.queryByTestId('register-screen')).toBeNull();
  });

  it('suppresses the web view context menu', async () => {
    await openWorkspace();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    screen.getByTestId('message-list').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('update dialog', () => {
  it('opens once per start for an update, after the wizard', async () => {
    const { rerender } = render(<App />);
    await advance(100);
    slots.updateInfo = { has_update: true };
    rerender(<App />);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    fireEvent.click(screen.getByText('finish-wizard'));
    expect(screen.getByTestId('update-dialog')).toBeTruthy();
    fireEvent.click(screen.getByText('close-update'));
    slots.updateInfo = { has_update: true };
    rerender(<App />);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });

  it('stays closed without an update', async () => {
    slots.updateInfo = { has_update: false };
    await openWorkspace();
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });
});

describe('signed-in services', () => {
  it('polls notifications at once and every 30 s while signed in, and stops at sign-out', async () => {
    const notes: AppNotification[] = [
      { id: 'n1', type: 'friend_request', data: {}, isRead: false, createdAt: 1 },
      { id: 'n2', type: 'other', data: {}, isRead: false, createdAt: 2 },
    ];
    api.getNotifications.mockResolvedValue(notes);
    await openWorkspace();
    expect(api.getNotifications).not.toHaveBeenCalled();
    signIn();
    await advance();
    expect(api.getNotifications).toHaveBeenCalledTimes(1);
    expect(api.getNotifications).toHaveBeenCalledWith('u12345');
    expect(useAppStore.getState().notifications.map((n) => n.id)).toEqual(['n2', 'n1']);
    await advance(30_000);
    expect(api.getNotifications).toHaveBeenCalledTimes(2);
    // Ids already present are skipped.
    expect(useAppStore.getState().notifications).toHaveLength(2);
    expect(slots.connect).toHaveBeenCalled();
    expect(apiClient.token).toBe('tok-1');
    expect(screen.queryByTestId('login-screen')).toBeNull();

    act(() => dropSignIn());
    await advance(90_000);
    expect(api.getNotifications).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('login-screen')).toBeTruthy();
  });

  it("a poll answered after its user signed out and another signed in adds nothing to the next user's notices", async () => {
    let answer!: (list: AppNotification[]) => void;
    api.getNotifications.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve))).mockResolvedValue([]);
    await openWorkspace();
    signIn();
    await advance();
    expect(api.getNotifications).toHaveBeenCalledWith('u12345');
    act(() => signOut());
    act(() => void signInAs('tok-2', { id: 'u54321', username: 'bob' }));
    await advance();
    answer([{ id: 'n-of-the-first', type: 'other', data: {}, isRead: false, createdAt: 1 }]);
    await advance();
    expect(api.getNotifications).toHaveBeenLastCalledWith('u54321');
    expect(useAppStore.getState().notifications).toEqual([]);
  });

  it('logs a failed fetch and tries again 30 s later', async () => {
    const warn = vi.spyOn(console, 'warn');
    api.getNotifications.mockRejectedValueOnce(new Error('down')).mockResolvedValue([]);
    await openWorkspace();
    signIn();
    await advance();
    expect(warn).toHaveBeenCalledWith('[App] getNotifications failed:', expect.any(Error));
    await advance(30_000);
    expect(api.getNotifications).toHaveBeenCalledTimes(2);
  });

  it("refreshes this machine's bots at once and every 300 s while signed in, and empties their list at the sign-out", async () => {
    await openWorkspace();
    expect(slots.refreshLocalBotIds).not.toHaveBeenCalled();
    signIn();
    await advance();
    expect(slots.refreshLocalBotIds).toHaveBeenCalledTimes(1);
    expect(slots.refreshLocalBotIds).toHaveBeenCalledWith('u12345', expect.anything());
    await advance(299_000);
    expect(slots.refreshLocalBotIds).toHaveBeenCalledTimes(1);
    await advance(1000);
    expect(slots.refreshLocalBotIds).toHaveBeenCalledTimes(2);
    expect(slots.setLocalBotIds).not.toHaveBeenCalled();
    act(() => signOut());
    expect(slots.setLocalBotIds).toHaveBeenCalledWith([]);
    await advance(600_000);
    expect(slots.refreshLocalBotIds).toHaveBeenCalledTimes(2);
  });

  it('clears the sign-in on a 401 and brings the login screen back', async () => {
    const warn = vi.spyOn(console, 'warn');
    await openWorkspace();
    signIn();
    await advance();
    expect(apiClient.onUnauthorizedCallback).not.toBeNull();
    act(() => apiClient.onUnauthorizedCallback!());
    expect(warn).toHaveBeenCalledWith('[App] 401 Unauthorized — clearing auth');
    expect(useAppStore.getState().serverUser).toBeNull();
    expect(screen.getByTestId('login-screen')).toBeTruthy();
  });
});

describe('local gateway', () => {
  it('restores the saved settings, syncs the token of openclaw.json and connects, again when the wizard closes', async () => {
    const log = vi.spyOn(console, 'log');
    installNative({
      get_openclaw_token: () => 'gw-tok',
      read_pelmar_config: ({ key }) => (key === 'gateway' ? { apiUrl: 'https://chat.example' } : null),
    });
    render(<App />);
    await advance(100);
    expect(JSON.parse(localStorage.getItem('pelmar-gateway')!).apiUrl).toBe('https://chat.example');
    await expect(getGatewayToken()).resolves.toBe('gw-tok');
    expect(native.callsOf('write_pelmar_config')).toContainEqual({ key: 'gateway', value: { apiUrl: 'https://chat.example' } });
    expect(log).toHaveBeenCalledWith('[App] Gateway token synced from openclaw.json');
    expect(localGateway.connect).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByText('finish-wizard'));
    await advance(100);
    expect(localGateway.connect).toHaveBeenCalledTimes(2);
  });

  it('takes the token of openclaw.json without asking the credential store, which may wait on a keyring prompt', async () => {
    const log = vi.spyOn(console, 'log');
    installNative({ get_openclaw_token: () => 'gw-tok' });
    secrets.set('token', 'saved-earlier');
    render(<App />);
    await advance(100);
    expect(localGateway.connect).toHaveBeenCalledWith({ token: 'gw-tok' });
    expect(log).toHaveBeenCalledWith('[App] Gateway token synced from openclaw.json');
    expect(native.callsOf('write_pelmar_config')).toHaveLength(1);
    await expect(getGatewayToken()).resolves.toBe('gw-tok');
    expect(native.callsOf('get_gateway_token_secret')).toHaveLength(0);
    expect(native.callsOf('set_gateway_token_secret')).toHaveLength(0);
    expect(secrets.get('token')).toBe('saved-earlier');
  });

  it('keeps the stored token when no token is detected, and logs a failed connect', async () => {
    const error = vi.spyOn(console, 'error');
    secrets.set('token', 'kept');
    vi.mocked(localGateway.connect).mockRejectedValue(new Error('connect_gateway timeout'));
    render(<App />);
    await advance(100);
    expect(secrets.get('token')).toBe('kept');
    expect(native.callsOf('set_gateway_token_secret')).toHaveLength(0);
    expect(error).toHaveBeenCalledWith('[App] Gateway WebSocket connect failed:', expect.any(Error));
  });

  it('still connects when reading the token fails', async () => {
    const warn = vi.spyOn(console, 'warn');
    installNative({ get_openclaw_token: () => { throw 'unreadable'; } });
    render(<App />);
    await advance(100);
    expect(warn).toHaveBeenCalledWith('[App] Failed to read Gateway token:', 'unreadable');
    expect(localGateway.connect).toHaveBeenCalledTimes(1);
  });
});
