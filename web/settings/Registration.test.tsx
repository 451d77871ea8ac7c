import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient } from '../core/api/client';
import { initialAppData, useAppStore } from '../core/store';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

const identity = vi.hoisted(() => ({ hash: 'hash-1' as string | Error }));
vi.mock('../core/identity', () => ({
  getMachineHash: vi.fn(async () => {
    if (identity.hash instanceof Error) throw identity.hash;
    return identity.hash;
  }),
}));

const { Registration } = await import('./Registration');

const USER = { id: 'u77777', username: 'newbie' };
let api: ChatServiceCalls;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

const invite = () => screen.getByLabelText('邀请码 *（必填）') as HTMLInputElement;
const submit = () => fireEvent.click(screen.getByText('注册'));
const boxError = () => screen.queryByTestId('register-error')?.textContent ?? '';

function fill(fields: Partial<Record<'phone' | 'code' | 'password' | 'confirm' | 'invite', string>> = {}) {
  const all = { phone: '13900000000', code: '123456', password: 'abc123', confirm: 'abc123', invite: 'ABC123', ...fields };
  type('手机号', all.phone);
  type('验证码 5分钟内有效', all.code);
  type('设置密码', all.password);
  type('确认密码', all.confirm);
  fireEvent.change(invite(), { target: { value: all.invite } });
}

function renderScreen() {
  const onClose = vi.fn();
  const onSwitchToLogin = vi.fn();
  const view = render(<Registration isOpen onClose={onClose} onSwitchToLogin={onSwitchToLogin} />);
  return { onClose, onSwitchToLogin, view };
}

beforeEach(() => {
  vi.useFakeTimers();
  identity.hash = 'hash-1';
  useAppStore.setState({ ...initialAppData(), servers: [] });
  apiClient.clearToken();
  api = stubApi({
    validateInviteCode: () => ({ valid: true }),
    sendVerificationCode: () => ({}),
    register: () => ({ token: 'tok-r', user: USER }),
    getUserXP: () => ({ exp: 5 }),
    getCommunitiesWithPermission: () => [{ id: 's1', name: 'One', owner_id: 'x', role: 'member' }],
    getChannels: () => [{ id: 'c1', name: 'general', type: 'group' }],
  });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('invite check', () => {
  it('upper-cases the code and checks six characters once, 400 ms after the last keystroke', async () => {
    renderScreen();
    fireEvent.change(invite(), { target: { value: 'abc12' } });
    expect(invite().value).toBe('ABC12');
    await flush(1000);
    expect(api.validateInviteCode).not.toHaveBeenCalled();
    fireEvent.change(invite(), { target: { value: 'abc123' } });
    await flush(300);
    fireEvent.change(invite(), { target: { value: 'abc124' } });
    await flush(399);
    expect(api.validateInviteCode).not.toHaveBeenCalled();
    await flush(1);
    expect(api.validateInviteCode).toHaveBeenCalledTimes(1);
    expect(api.validateInviteCode).toHaveBeenCalledWith('ABC124');
    expect(screen.getByTestId('invite-message').textContent).toBe('邀请码有效');
    fireEvent.change(invite(), { target: { value: 'abc12' } });
    expect(screen.queryByTestId('invite-message')).toBeNull();
  });

  it.each([
    ['an invalid code with a message', async () => ({ valid: false, message: '邀请码已用完' }), '邀请码已用完'],
    ['an invalid code without a message', async () => ({ valid: false }), '邀请码无效或已失效'],
    ['a failed request', async () => { throw new Error('down'); }, '邀请码校验失败，请重试'],
  ])('shows %s', async (_name, answer, text) => {
    api.validateInviteCode.mockImplementation(answer);
    renderScreen();
    fireEvent.change(invite(), { target: { value: 'XYZ789' } });
    await flush(400);
    expect(screen.getByTestId('invite-message').textContent).toBe(text);
  });

  it('ignores the late answer of a check that a newer keystroke replaced', async () => {
    let answerFirst: (value: { valid: boolean }) => void = () => {};
    api.validateInviteCode
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockResolvedValueOnce({ valid: false });
    renderScreen();
    fireEvent.change(invite(), { target: { value: 'AAAAAA' } });
    await flush(400);
    fireEvent.change(invite(), { target: { value: 'BBBBBB' } });
    await flush(400);
    await act(async () => answerFirst({ valid: true }));
    expect(screen.getByTestId('invite-message').textContent).toBe('邀请码无效或已失效');
  });
});

describe('register', () => {
  it.each([
    [{ phone: '  ' }, '请输入手机号'],
    [{ code: '' }, '请输入完整的验证码'],
    [{ code: '123' }, '请输入完整的验证码'],
    [{ password: 'abc12', confirm: 'abc12' }, '密码长度至少6位'],
    [{ password: '123456', confirm: '123456' }, '密码不能为连续的数字'],
    [{ confirm: 'abc124' }, '两次密码不一致'],
    [{ invite: '' }, '请输入邀请码'],
    [{ invite: 'ABC12' }, '邀请码格式不正确'],
  ])('refuses %o with %s', async (fields, text) => {
    renderScreen();
    fill(fields);
    submit();
    await flush();
    expect(boxError()).toBe(text);
    expect(api.register).not.toHaveBeenCalled();
  });

  it('refuses an invite code known to be invalid, with its message', async () => {
    api.validateInviteCode.mockResolvedValue({ valid: false, message: '邀请码已用完' });
    renderScreen();
    fill();
    await flush(400);
    submit();
    await flush();
    expect(boxError()).toBe('邀请码已用完');
    expect(api.register).not.toHaveBeenCalled();
  });

  it('refuses without the terms ticked', async () => {
    renderScreen();
    fill();
    fireEvent.click(screen.getByRole('checkbox'));
    submit();
    await flush();
    expect(boxError()).toBe('请同意服务条款');
  });

  it('registers while the invite check is still pending, signs in and loads the workspace data', async () => {
    const { onClose } = renderScreen();
    fill({ phone: ' 12345 ', invite: 'abc123' });
    submit();
    await flush();
    expect(api.validateInviteCode).not.toHaveBeenCalled();
    expect(api.register).toHaveBeenCalledWith({
      phone: '12345',
      password: 'abc123',
      code: '123456',
      invite_code: 'ABC123',
      machine_hash: 'hash-1',
    });
    const state = useAppStore.getState();
    expect(apiClient.token).toBe('tok-r');
    expect(state.serverUser).toEqual(USER);
    expect(state.totalExp).toBe(5);
    expect(state.servers.map((s) => s.channels)).toEqual([[{ id: 'c1', name: 'general', type: 'group' }]]);
    expect(state.deviceInfo).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('leaves out an empty device id and ignores failures after the account was made', async () => {
    const log = vi.spyOn(console, 'log');
    identity.hash = new Error('no id');
    api.getCommunitiesWithPermission.mockRejectedValue(new Error('down'));
    api.getDMs.mockRejectedValue(new Error('down'));
    const { onClose } = renderScreen();
    fill();
    submit();
    await flush();
    expect(api.register.mock.calls[0][0]).not.toHaveProperty('machine_hash');
    expect(useAppStore.getState().serverUser).toEqual(USER);
    expect(useAppStore.getState().servers).toEqual([]);
    expect(log.mock.calls.some(([first]) => String(first).startsWith('Failed to fetch'))).toBe(false);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [new Error('手机号已注册'), '手机号已注册'],
    [new Error(''), '注册失败'],
  ])('shows a failed registration', async (failure, text) => {
    api.register.mockRejectedValue(failure);
    const { onClose } = renderScreen();
    fill();
    submit();
    await flush();
    expect(boxError()).toBe(text);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('注册').closest('button')!.hasAttribute('disabled')).toBe(false);
  });

  it('registers on Enter in the confirm field', async () => {
    renderScreen();
    fill();
    fireEvent.keyDown(screen.getByLabelText('确认密码'), { key: 'Enter' });
    await flush();
    expect(api.register).toHaveBeenCalledTimes(1);
  });
});

describe('code field', () => {
  it.each([
    ['', '请输入手机号'],
    ['12345678901', '请输入正确的手机号'],
  ])('checks the number %j before sending', async (number, text) => {
    renderScreen();
    type('手机号', number);
    fireEvent.click(screen.getByText('获取验证码'));
    await flush();
    expect(screen.getByTestId('code-field-error').textContent).toBe(text);
    expect(api.sendVerificationCode).not.toHaveBeenCalled();
    type('手机号', '1');
    expect(screen.queryByTestId('code-field-error')).toBeNull();
  });

  it('counts down from 60 also after a failed request, whose error goes to the box', async () => {
    api.sendVerificationCode.mockRejectedValue(new Error(''));
    renderScreen();
    type('手机号', '13900000000');
    fireEvent.click(screen.getByText('获取验证码'));
    await flush();
    expect(api.sendVerificationCode).toHaveBeenCalledWith('13900000000', 'phone');
    expect(boxError()).toBe('发送验证码失败，请检查网络连接');
    expect(screen.getByText('60s后重发').closest('button')!.hasAttribute('disabled')).toBe(true);
    await flush(1000);
    expect(screen.getByText('59s后重发')).toBeTruthy();
  });

  it('sends one code for two quick presses', async () => {
    let answer!: (value: unknown) => void;
    api.sendVerificationCode.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    renderScreen();
    type('手机号', '13900000000');
    const button = screen.getByText('获取验证码').closest('button')!;
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(screen.getByText('发送中')).toBeTruthy();
    await act(async () => answer({}));
    await flush();
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(1);
  });

  it('keeps only six digits of the code', () => {
    renderScreen();
    type('验证码 5分钟内有效', '12a34-5678');
    expect((screen.getByLabelText('验证码 5分钟内有效') as HTMLInputElement).value).toBe('123456');
  });
});

describe('screen', () => {
  it('renders nothing while closed and keeps what was typed', () => {
    const onClose = vi.fn();
    const { rerender } = render(<Registration isOpen onClose={onClose} onSwitchToLogin={onClose} />);
    type('手机号', '13900000000');
    rerender(<Registration isOpen={false} onClose={onClose} onSwitchToLogin={onClose} />);
    expect(screen.queryByTestId('register-screen')).toBeNull();
    rerender(<Registration isOpen onClose={onClose} onSwitchToLogin={onClose} />);
    expect((screen.getByLabelText('手机号') as HTMLInputElement).value).toBe('13900000000');
  });

  it('is empty the next time it is shown after a registration succeeded', async () => {
    const onClose = vi.fn();
    const { rerender } = render(<Registration isOpen onClose={onClose} onSwitchToLogin={onClose} />);
    fill();
    await flush(1000);
    expect(screen.getByText('邀请码有效')).toBeTruthy();
    submit();
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(<Registration isOpen={false} onClose={onClose} onSwitchToLogin={onClose} />);
    rerender(<Registration isOpen onClose={onClose} onSwitchToLogin={onClose} />);
    for (const label of ['手机号', '验证码 5分钟内有效', '设置密码', '确认密码']) {
      expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe('');
    }
    expect(invite().value).toBe('');
    expect(screen.queryByText('邀请码有效')).toBeNull();
  });

  it('switches to the login screen', () => {
    const { onSwitchToLogin } = renderScreen();
    fireEvent.click(screen.getByText('立即登录'));
    expect(onSwitchToLogin).toHaveBeenCalledTimes(1);
  });
});
