import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../core/api/client';
import { initialAppData, useAppStore } from '../core/store';
import { installNativeStandIn, removeNativeStandIn } from '../core/testing/nativeStandIn';
import type { CommandHandler } from '../core/testing/nativeStandIn';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

vi.mock('../core/identity', () => ({
  getMachineHash: vi.fn(async () => 'hash-1'),
  getDeviceName: vi.fn(async () => 'devbox'),
  getOS: vi.fn(async () => 'Linux'),
}));

const { LoginScreen } = await import('./LoginScreen');

const USER = { id: 'u12345', username: 'ada' };
let settings: Map<string, unknown>;
let password: string | null;
let api: ChatServiceCalls;

function install(handlers: Record<string, CommandHandler> = {}) {
  installNativeStandIn({
    read_pelmar_config: ({ key }) => settings.get(key as string) ?? null,
    write_pelmar_config: ({ key, value }) => {
      settings.set(key as string, value);
      return 'ok';
    },
    get_login_password_secret: () => password,
    set_login_password_secret: (args) => {
      password = (args.password as string) || null;
      return null;
    },
    get_app_version: () => '1.4.0',
    ...handlers,
  });
}

// The device check is loaded on demand; have its module ready so that fake timers can run it.
await import('./DeviceVerification');

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

const loginButton = () => screen.getByText('登录').closest('button') as HTMLButtonElement;

async function renderScreen() {
  const onSwitchToRegister = vi.fn();
  render(<LoginScreen onSwitchToRegister={onSwitchToRegister} />);
  await flush();
  return onSwitchToRegister;
}

beforeEach(() => {
  vi.useFakeTimers();
  settings = new Map();
  password = null;
  useAppStore.setState({ ...initialAppData(), servers: [] });
  apiClient.clearToken();
  api = stubApi({
    login: () => ({ token: 'tok-1', user: USER }),
    checkPhone: () => ({ registered: true }),
    sendVerificationCode: () => ({}),
    getUserXP: () => ({ exp: 321 }),
    getCommunitiesWithPermission: () => [
      { id: 's1', name: 'One', avatar: '/a.png', owner_id: 'u1', role: 'member', permission_level: 2 },
      { id: 's2', name: 'Two', owner_id: 'u12345', role: 'owner', permission_level: 5 },
    ],
    getChannels: (id: string) => [{ id: `${id}-general`, name: 'general', type: 'group' }],
    getDMs: () => [{ id: '99x', friendId: 'f', friendName: 'Bob', unreadCount: 0, member_count: 2 }],
  });
  install();
});

afterEach(() => {
  cleanup();
  restoreApi();
  removeNativeStandIn();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('login type', () => {
  it.each([
    ['ada@example.com', 'email'],
    ['x@', 'email'],
    ['13800000000', 'phone'],
    ['10000000000', 'phone'],
    ['1380000000', 'id'],
    ['138000000001', 'id'],
    ['abcdef', 'id'],
    [' 13800000000', 'id'],
  ])('%j is sent as %s', async (account, kind) => {
    await renderScreen();
    type('ID / 邮箱 / 手机号', account);
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    expect(api.login.mock.calls[0][0]).toMatchObject({ login_type: kind, account });
  });
});

describe('signing in', () => {
  it('sends the account, password and device, stores the sign-in and loads the workspace data', async () => {
    await renderScreen();
    type('ID / 邮箱 / 手机号', '13800000000');
    type('密码', 'pw-1');
    fireEvent.click(loginButton());
    await flush();
    expect(api.login).toHaveBeenCalledWith({
      login_type: 'phone',
      account: '13800000000',
      password: 'pw-1',
      machine_hash: 'hash-1',
      device_name: 'devbox',
      device_os: 'Linux',
    });
    const state = useAppStore.getState();
    expect(state.deviceInfo).toEqual({ machineHash: 'hash-1', os: 'Linux', deviceName: 'devbox' });
    expect(state.serverUser).toEqual(USER);
    expect(state.serverToken).toBe('tok-1');
    expect(apiClient.token).toBe('tok-1');
    expect(state.totalExp).toBe(321);
    expect(state.servers).toEqual([
      { id: 's1', name: 'One', icon: '/a.png', owner_id: 'u1', role: 'member', permission_level: 2, channels: [{ id: 's1-general', name: 'general', type: 'group' }] },
      { id: 's2', name: 'Two', icon: '', owner_id: 'u12345', role: 'owner', permission_level: 5, channels: [{ id: 's2-general', name: 'general', type: 'group' }] },
    ]);
    expect(state.serverChannels.s2).toEqual([{ id: 's2-general', name: 'general', type: 'group' }]);
    expect(state.dmChannels.map((c) => c.id)).toEqual(['99x']);
    // Remembered: the user name in the settings entry, the password only in the credential store.
    expect(settings.get('credentials')).toEqual({ username: '13800000000', remember: true });
    expect(password).toBe('pw-1');
    // Signed in: the screen is gone.
    expect(screen.queryByTestId('login-screen')).toBeNull();
  });

  it('forgets the account after a sign-in with the switch off', async () => {
    settings.set('credentials', { username: 'old', remember: true });
    password = 'old-pw';
    await renderScreen();
    fireEvent.click(screen.getByLabelText('记住账户和密码'));
    type('ID / 邮箱 / 手机号', 'ada');
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    expect(settings.get('credentials')).toEqual({});
    expect(password).toBeNull();
  });

  it('signs in on the phone tab with the code and forgets the account even with the switch on', async () => {
    settings.set('credentials', { username: 'old', remember: true });
    password = 'old-pw';
    await renderScreen();
    fireEvent.click(screen.getByText('手机'));
    type('手机号', '13900000000');
    type('验证码 5分钟内有效', '123456');
    fireEvent.click(loginButton());
    await flush();
    expect(api.login).toHaveBeenCalledWith({
      login_type: 'phone',
      account: '13900000000',
      code: '123456',
      machine_hash: 'hash-1',
      device_name: 'devbox',
      device_os: 'Linux',
    });
    expect(settings.get('credentials')).toEqual({});
    expect(password).toBeNull();
  });

  it.each([
    ['account', '  ', 'pw', '请输入账户和密码'],
    ['account', 'ada', '   ', '请输入账户和密码'],
    ['phone', '', '123456', '请输入手机号和验证码'],
    ['phone', '13900000000', ' ', '请输入手机号和验证码'],
  ])('refuses an empty field on the %s tab', async (tab, first, second, text) => {
    await renderScreen();
    if (tab === 'phone') {
      fireEvent.click(screen.getByText('手机'));
      type('手机号', first);
      type('验证码 5分钟内有效', second);
    } else {
      type('ID / 邮箱 / 手机号', first);
      type('密码', second);
    }
    fireEvent.click(loginButton());
    await flush();
    expect(screen.getByTestId('login-error').textContent).toBe(text);
    expect(api.login).not.toHaveBeenCalled();
  });

  it.each([
    [new Error('密码错误'), '密码错误'],
    [new Error(''), '登录失败'],
    [{}, '登录失败'],
  ])('shows a failed login (%o)', async (failure, text) => {
    api.login.mockRejectedValue(failure);
    await renderScreen();
    type('ID / 邮箱 / 手机号', 'ada');
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    expect(screen.getByTestId('login-error').textContent).toBe(text);
    expect(loginButton().disabled).toBe(false);
    expect(useAppStore.getState().serverUser).toBeNull();
  });

  it('keeps the sign-in when the communities fail, with no communities', async () => {
    const log = vi.spyOn(console, 'log');
    api.getChannels.mockRejectedValueOnce(new Error('channels down'));
    // The experience of this same user, kept from an earlier session.
    useAppStore.setState({ totalExp: 77, dataOwnerId: USER.id });
    api.getUserXP.mockRejectedValue(new Error('xp down'));
    await renderScreen();
    type('ID / 邮箱 / 手机号', 'ada');
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    const state = useAppStore.getState();
    expect(state.serverUser).toEqual(USER);
    expect(state.servers).toEqual([]);
    expect(state.totalExp).toBe(77);
    expect(log).toHaveBeenCalledWith('Failed to fetch XP, using default');
    expect(log).toHaveBeenCalledWith('Failed to fetch communities:', expect.any(Error));
    expect(state.dmChannels).toHaveLength(1);
  });
});

describe('remembered account', () => {
  it('prefills the user name and the password from the credential store', async () => {
    settings.set('credentials', { username: 'ada', remember: true });
    password = 'stored-pw';
    await renderScreen();
    expect((screen.getByLabelText('ID / 邮箱 / 手机号') as HTMLInputElement).value).toBe('ada');
    expect((screen.getByLabelText('密码') as HTMLInputElement).value).toBe('stored-pw');
    expect((screen.getByLabelText('记住账户和密码') as HTMLInputElement).checked).toBe(true);
    expect(api.login).not.toHaveBeenCalled();
  });

  it('moves the password of an older entry into the credential store', async () => {
    settings.set('credentials', { username: 'ada', password: 'plain-pw', remember: true });
    await renderScreen();
    expect((screen.getByLabelText('密码') as HTMLInputElement).value).toBe('plain-pw');
    expect(password).toBe('plain-pw');
    expect(settings.get('credentials')).toEqual({ username: 'ada', remember: true });
  });

  it('keeps the older entry while the credential store is unavailable', async () => {
    settings.set('credentials', { username: 'ada', password: 'plain-pw', remember: true });
    install({ set_login_password_secret: () => { throw 'no keyring'; } });
    await renderScreen();
    expect((screen.getByLabelText('密码') as HTMLInputElement).value).toBe('plain-pw');
    expect(settings.get('credentials')).toEqual({ username: 'ada', password: 'plain-pw', remember: true });
  });

  it.each([
    ['an empty entry', {}, true],
    ['no entry', undefined, true],
    ['a switched-off entry', { username: 'ada', remember: false }, false],
  ])('starts with %s', async (_name, entry, on) => {
    if (entry !== undefined) settings.set('credentials', entry);
    await renderScreen();
    expect((screen.getByLabelText('记住账户和密码') as HTMLInputElement).checked).toBe(on);
    expect((screen.getByLabelText('密码') as HTMLInputElement).value).toBe('');
  });

  it('a remembered login that arrives after the user typed leaves what was typed', async () => {
    settings.set('credentials', { username: 'ada', remember: true });
    password = 'stored-pw';
    let release!: () => void;
    const stored = new Promise<void>((resolve) => (release = resolve));
    install({ read_pelmar_config: async ({ key }) => (await stored, settings.get(key as string) ?? null) });
    await renderScreen();
    type('ID / 邮箱 / 手机号', 'grace');
    type('密码', 'typed-pw');
    release();
    await flush();
    expect((screen.getByLabelText('ID / 邮箱 / 手机号') as HTMLInputElement).value).toBe('grace');
    expect((screen.getByLabelText('密码') as HTMLInputElement).value).toBe('typed-pw');
    fireEvent.keyDown(screen.getByLabelText('密码'), { key: 'Enter' });
    await flush();
    expect(api.login).toHaveBeenCalledWith(expect.objectContaining({ account: 'grace', password: 'typed-pw' }));
  });

  it('starts empty when reading fails', async () => {
    install({ read_pelmar_config: () => { throw 'broken'; } });
    await renderScreen();
    expect((screen.getByLabelText('ID / 邮箱 / 手机号') as HTMLInputElement).value).toBe('');
  });
});

describe('remembered password behind a locked keyring', () => {
  // The keyring as the native side answers for it: a read that may not prompt fails while it is
  // locked; one that may prompt asks the user, who unlocks it or dismisses the prompt.
  let keyring: { locked: boolean; prompts: number; answer: () => Promise<'unlock' | 'dismiss'> };
  beforeEach(() => {
    keyring = { locked: true, prompts: 0, answer: async () => 'unlock' };
    settings.set('credentials', { username: 'ada', remember: true });
    password = 'stored-pw';
    install({
      get_login_password_secret: async ({ prompt }) => {
        if (keyring.locked && password !== null) {
          if (prompt === false) throw '凭据存储已锁定';
          keyring.prompts += 1;
          if ((await keyring.answer()) === 'dismiss') throw '凭据存储不可用: 钥匙环的提示已被取消，本次运行不再询问';
          keyring.locked = false;
        }
        return password;
      },
    });
  });
  const field = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;

  it('is not asked at start; 登录 asks, fills the password and signs in with it', async () => {
    await renderScreen();
    expect(field('ID / 邮箱 / 手机号')).toBe('ada');
    expect(field('密码')).toBe('');
    expect(keyring.prompts).toBe(0);
    fireEvent.click(loginButton());
    await flush();
    expect(keyring.prompts).toBe(1);
    expect(api.login).toHaveBeenCalledWith(expect.objectContaining({ account: 'ada', password: 'stored-pw' }));
    expect(password).toBe('stored-pw');
  });

  it('fills the password when the window is focused after an unlock elsewhere, without asking', async () => {
    await renderScreen();
    fireEvent.focus(window);
    await flush();
    expect(field('密码')).toBe('');
    keyring.locked = false;
    fireEvent.focus(window);
    await flush();
    expect(field('密码')).toBe('stored-pw');
    expect(keyring.prompts).toBe(0);
    expect(api.login).not.toHaveBeenCalled();
  });

  it('a password typed before 登录 is used and the keyring is not asked', async () => {
    await renderScreen();
    type('密码', 'typed-pw');
    fireEvent.click(loginButton());
    await flush();
    expect(keyring.prompts).toBe(0);
    expect(api.login).toHaveBeenCalledWith(expect.objectContaining({ account: 'ada', password: 'typed-pw' }));
  });

  it('what the user types while the unlock prompt is up is kept, and nothing is signed in', async () => {
    let decide!: (answer: 'unlock') => void;
    keyring.answer = () => new Promise((resolve) => (decide = resolve));
    await renderScreen();
    fireEvent.click(loginButton());
    await flush();
    expect(keyring.prompts).toBe(1);
    type('密码', 'typed-pw');
    decide('unlock');
    await flush();
    expect(field('密码')).toBe('typed-pw');
    expect(api.login).not.toHaveBeenCalled();
    expect(loginButton().disabled).toBe(false);
  });

  it('a dismissed prompt leaves the password empty and says it is missing', async () => {
    keyring.answer = async () => 'dismiss';
    await renderScreen();
    fireEvent.click(loginButton());
    await flush();
    expect(field('密码')).toBe('');
    expect(screen.getByTestId('login-error').textContent).toBe('请输入账户和密码');
    expect(api.login).not.toHaveBeenCalled();
  });
});

describe('text-message code', () => {
  async function phoneTab(number: string) {
    await renderScreen();
    fireEvent.click(screen.getByText('手机'));
    type('手机号', number);
    fireEvent.click(screen.getByText('获取验证码'));
    await flush();
  }

  it.each([
    ['', '请输入手机号'],
    ['  ', '请输入手机号'],
    ['12000000000', '请输入正确的手机号'],
    ['10000000000', '请输入正确的手机号'],
    ['1390000000', '请输入正确的手机号'],
  ])('refuses %j before any request', async (number, text) => {
    await phoneTab(number);
    expect(screen.getByTestId('login-error').textContent).toBe(text);
    expect(api.checkPhone).not.toHaveBeenCalled();
  });

  it('sends nothing to a number that is not registered', async () => {
    api.checkPhone.mockResolvedValue({ registered: false });
    await phoneTab('13900000000');
    expect(screen.getByTestId('login-error').textContent).toBe('您的手机号还未注册，请先注册');
    expect(api.sendVerificationCode).not.toHaveBeenCalled();
  });

  it('a second press while the code is on its way sends one code', async () => {
    let answer!: (value: unknown) => void;
    api.sendVerificationCode.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await phoneTab('13900000000');
    const button = screen.getByText('获取验证码').closest('button') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await act(async () => answer({}));
    expect(api.checkPhone).toHaveBeenCalledTimes(1);
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(1);
    expect(screen.getByText('60s')).toBeTruthy();
  });

  it('counts down 60 s after a sent code, across tab switches', async () => {
    await phoneTab('13900000000');
    expect(api.sendVerificationCode).toHaveBeenCalledWith('13900000000', 'phone');
    const button = screen.getByText('60s').closest('button') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await flush(1000);
    expect(screen.getByText('59s')).toBeTruthy();
    fireEvent.click(screen.getByText('账户'));
    await flush(10_000);
    fireEvent.click(screen.getByText('手机'));
    expect(screen.getByText('49s')).toBeTruthy();
    await flush(49_000);
    expect((screen.getByText('获取验证码').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [new Error('发送太频繁'), '发送太频繁'],
    [new Error(''), '发送验证码失败'],
  ])('shows a failed send', async (failure, text) => {
    api.sendVerificationCode.mockRejectedValue(failure);
    await phoneTab('13900000000');
    expect(screen.getByTestId('login-error').textContent).toBe(text);
    expect(screen.getByText('获取验证码')).toBeTruthy();
  });
});

describe('device check', () => {
  const challenge = {
    requires_2fa: true,
    challenge_token: 'ch-1',
    available_methods: [{ type: 'phone', target: '13900000000', masked_target: '139****0000' }],
    default_method: 'phone',
  };

  it('shows the check without signing in, and returns to the filled form on cancel', async () => {
    api.login.mockResolvedValue(challenge);
    await renderScreen();
    type('ID / 邮箱 / 手机号', 'ada');
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    expect(screen.getByTestId('device-verification')).toBeTruthy();
    expect(useAppStore.getState().serverUser).toBeNull();
    fireEvent.click(screen.getByText('返回登录'));
    expect(screen.queryByTestId('device-verification')).toBeNull();
    expect((screen.getByLabelText('ID / 邮箱 / 手机号') as HTMLInputElement).value).toBe('ada');
    expect(loginButton().disabled).toBe(false);
  });

  it('finishes the sign-in with the answer of the check, remembering the account', async () => {
    api.login.mockResolvedValue(challenge);
    api.verifyDevice.mockResolvedValue({ token: 'tok-2', user: USER });
    await renderScreen();
    type('ID / 邮箱 / 手机号', 'ada');
    type('密码', 'pw');
    fireEvent.click(loginButton());
    await flush();
    fireEvent.paste(screen.getByLabelText('验证码第 1 位'), { clipboardData: { getData: () => '123456' } });
    await flush(150);
    await flush(800);
    expect(useAppStore.getState().serverToken).toBe('tok-2');
    expect(apiClient.token).toBe('tok-2');
    expect(settings.get('credentials')).toEqual({ username: 'ada', remember: true });
    expect(password).toBe('pw');
  });

  it('opens registration', async () => {
    const onSwitch = await renderScreen();
    fireEvent.click(screen.getByText('立即注册'));
    expect(onSwitch).toHaveBeenCalledTimes(1);
  });
});

it('renders nothing while someone is signed in', async () => {
  useAppStore.getState().setServerAuth('tok', USER);
  await renderScreen();
  expect(screen.queryByTestId('login-screen')).toBeNull();
});
