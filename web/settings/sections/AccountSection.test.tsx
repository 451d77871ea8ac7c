import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useAppStore } from '../../core/store';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

import { AccountSection } from './AccountSection';
import { apiClient } from '../../core/api';
import { settle } from '../../core/testing/settle';
import { installNativeStandIn, removeNativeStandIn } from '../../core/testing/nativeStandIn';
import { setSignedInStore } from '../../core/testing/signedInStore';

const initial = useAppStore.getState();
const DEVICE = { machineHash: 'hash-1', os: 'Linux', deviceName: 'box' };
let api: ChatServiceCalls;

beforeEach(() => {
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  setSignedInStore({ ...initial, serverUser: { id: 'u00001', username: 'ann' }, serverToken: 'tok', deviceInfo: null }, true);
  api = stubApi();
  api.getAccountInfo.mockResolvedValue({ id: 'u00001', username: 'ann', phone: '', email: '' });
  api.getLoginSessions.mockResolvedValue({ sessions: [] });
  api.getSecurityLogs.mockResolvedValue({ logs: [] });
  api.getSecurityStatus.mockResolvedValue({ twofa_bound: false });
  api.registerDeviceSession.mockResolvedValue({ ok: true });
  api.getUserContact.mockResolvedValue({ has_phone: true, has_email: true, phone: '138****0000', email: 'a***@x.com' });
  api.getBotTemplates.mockResolvedValue({ templates: [] });
  api.getBotTemplateCategories.mockResolvedValue([]);
});
afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function show(onClose = vi.fn()) {
  const view = render(<AccountSection userId="u00001" onClose={onClose} />);
  await settle();
  return { onClose, view };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const dialog = () => screen.getByRole('dialog');

describe('AccountSection loading', () => {
  it('asks account, devices, log and status in order and shows them', async () => {
    api.getAccountInfo.mockResolvedValue({ id: 'u00001', username: 'annie', phone: '13800000000', email: '' });
    api.getSecurityLogs.mockResolvedValue({ logs: [{ id: 1, action: '登录成功', created_at: '2026-01-02T03:04:05Z' }] });
    api.getSecurityStatus.mockResolvedValue({ twofa_bound: true });
    await show();
    const order = ['getAccountInfo', 'getLoginSessions', 'getSecurityLogs', 'getSecurityStatus'] as const;
    const firstCalls = order.map((name) => api[name].mock.invocationCallOrder[0]);
    expect([...firstCalls].sort((a, b) => a - b)).toEqual(firstCalls);
    expect(screen.getByTestId('account-name').textContent).toBe('annie');
    expect(screen.getByTestId('account-id').textContent).toBe('ID: u00001');
    expect(within(screen.getByTestId('binding-绑定手机')).getByText('已绑定: 13800000000')).toBeTruthy();
    expect(within(screen.getByTestId('binding-绑定手机')).getByText('修改')).toBeTruthy();
    expect(within(screen.getByTestId('binding-绑定邮箱')).getByText('未绑定')).toBeTruthy();
    expect(within(screen.getByTestId('binding-绑定邮箱')).getByText('绑定')).toBeTruthy();
    expect(screen.getByTestId('security-log').textContent).toContain('登录成功');
    expect(screen.queryByText('账户安全提醒')).toBeNull();
  });

  it('a failed account request stops the load and falls back to the store user', async () => {
    api.getAccountInfo.mockRejectedValue(new Error('down'));
    await show();
    expect(console.error).toHaveBeenCalledWith('Failed to load account info:', expect.any(Error));
    expect(api.getLoginSessions).not.toHaveBeenCalled();
    expect(api.getSecurityStatus).not.toHaveBeenCalled();
    expect(screen.getByTestId('account-name').textContent).toBe('ann');
    expect(screen.queryByText('账户安全提醒')).toBeNull();
    expect(screen.getByText('暂无登录设备')).toBeTruthy();
    expect(screen.getByText('暂无安全日志')).toBeTruthy();
  });

  it.each([
    ['nothing (an empty or 204 reply)', undefined],
    ['null', null],
  ])('a security status answered with %s shows the section without the reminder', async (_name, answer) => {
    api.getSecurityStatus.mockResolvedValue(answer);
    await show();
    expect(api.getSecurityStatus).toHaveBeenCalled();
    expect(screen.getByTestId('account-name').textContent).toBe('ann');
    expect(screen.getByTestId('account-id').textContent).toBe('ID: u00001');
    expect(screen.queryByText('账户安全提醒')).toBeNull();
    expect(screen.getByText('暂无安全日志')).toBeTruthy();
  });

  it('a failed device request is logged and the rest still loads', async () => {
    api.getLoginSessions.mockRejectedValue(new Error('x'));
    await show();
    expect(console.error).toHaveBeenCalledWith('[AccountSection] /devices failed:', expect.any(Error));
    expect(api.getSecurityStatus).toHaveBeenCalled();
    expect(screen.getByText('账户安全提醒')).toBeTruthy();
  });

  it.each([['立即设置'], ['关闭']])('%s dismisses the reminder for this showing, also across a reload', async (name) => {
    api.bindPhone.mockResolvedValue({});
    const { view } = await show();
    expect(screen.getByText('你尚未绑定手机或邮箱，新设备登录时无法获得二次验证保护。', { exact: false })).toBeTruthy();
    fireEvent.click(button(name));
    expect(screen.queryByText('账户安全提醒')).toBeNull();
    fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByText('绑定'));
    fireEvent.change(screen.getByPlaceholderText('请输入手机号'), { target: { value: '13800000000' } });
    fireEvent.change(screen.getByPlaceholderText('6位验证码'), { target: { value: '123456' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: '绑定' }));
    await settle();
    expect(api.getSecurityStatus).toHaveBeenCalledTimes(2);
    expect(screen.queryByText('账户安全提醒')).toBeNull();
    view.unmount();
    await show();
    expect(screen.getByText('账户安全提醒')).toBeTruthy();
  });
});

describe('binding a phone or e-mail', () => {
  it('a second press while the code is on its way sends one code', async () => {
    let answer!: (value: unknown) => void;
    api.sendVerificationCode.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await show();
    fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByText('绑定'));
    fireEvent.change(screen.getByPlaceholderText('请输入手机号'), { target: { value: '13800000000' } });
    fireEvent.click(button('获取验证码'));
    expect(button('获取验证码').disabled).toBe(true);
    fireEvent.click(button('获取验证码'));
    await act(async () => answer({}));
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(1);
    expect(button('60s').disabled).toBe(true);
  });

  it('a phone needs exactly 11 characters to ask for a code, binds and reloads', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    api.sendVerificationCode.mockResolvedValue({});
    api.bindPhone.mockResolvedValue({});
    await show();
    fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByText('绑定'));
    const number = screen.getByPlaceholderText('请输入手机号') as HTMLInputElement;
    expect(screen.getByText('5分钟内有效')).toBeTruthy();
    fireEvent.change(number, { target: { value: '1380000000' } });
    expect(button('获取验证码').disabled).toBe(true);
    fireEvent.change(number, { target: { value: '13800000000999' } });
    expect(number.value).toBe('13800000000');
    expect(button('获取验证码').disabled).toBe(false);
    fireEvent.click(button('获取验证码'));
    await settle();
    expect(api.sendVerificationCode).toHaveBeenCalledWith('13800000000', 'phone');
    expect(button('60s').disabled).toBe(true);
    const code = screen.getByPlaceholderText('6位验证码') as HTMLInputElement;
    fireEvent.change(code, { target: { value: 'a1b2c3d4e5f6g7' } });
    expect(code.value).toBe('123456');
    const calls = api.getAccountInfo.mock.calls.length;
    fireEvent.click(within(dialog()).getByRole('button', { name: '绑定' }));
    await settle();
    expect(api.bindPhone).toHaveBeenCalledWith('u00001', '13800000000', '123456');
    expect(screen.queryByTestId('contact-bind-dialog')).toBeNull();
    expect(api.getAccountInfo.mock.calls.length).toBe(calls + 1);
  });

  it('closing keeps a running countdown, which shows again on reopening', async () => {
    vi.useFakeTimers();
    api.sendVerificationCode.mockResolvedValue({});
    await show();
    fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByText('绑定'));
    fireEvent.change(screen.getByPlaceholderText('请输入手机号'), { target: { value: '13800000000' } });
    fireEvent.click(button('获取验证码'));
    await settle();
    await act(async () => vi.advanceTimersByTime(10_000));
    fireEvent.click(button('取消'));
    expect(screen.queryByTestId('contact-bind-dialog')).toBeNull();
    fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByText('绑定'));
    expect((screen.getByPlaceholderText('请输入手机号') as HTMLInputElement).value).toBe('');
    expect(button('50s').disabled).toBe(true);
  });

  it.each([
    { step: 'send', error: new Error('发送太频繁'), shown: '发送太频繁' },
    { step: 'send', error: {}, shown: '发送验证码失败' },
    { step: 'bind', error: new Error('验证码错误'), shown: '验证码错误' },
    { step: 'bind', error: {}, shown: '绑定邮箱失败' },
  ])('e-mail $step failure shows $shown and keeps the dialog', async ({ step, error, shown }) => {
    api.sendVerificationCode.mockImplementation(async () => (step === 'send' ? Promise.reject(error) : {}));
    api.bindEmail.mockRejectedValue(error);
    await show();
    fireEvent.click(within(screen.getByTestId('binding-绑定邮箱')).getByText('绑定'));
    expect(screen.getByText('15分钟内有效')).toBeTruthy();
    const address = screen.getByPlaceholderText('请输入邮箱地址');
    fireEvent.change(address, { target: { value: 'ann.example.com' } });
    expect(button('获取验证码').disabled).toBe(true);
    fireEvent.change(address, { target: { value: 'ann@example.com' } });
    if (step === 'send') {
      fireEvent.click(button('获取验证码'));
      await settle();
      expect(api.sendVerificationCode).toHaveBeenCalledWith('ann@example.com', 'email');
    } else {
      fireEvent.change(screen.getByPlaceholderText('6位验证码'), { target: { value: '654321' } });
      fireEvent.click(within(dialog()).getByRole('button', { name: '绑定' }));
      await settle();
      expect(api.bindEmail).toHaveBeenCalledWith('u00001', 'ann@example.com', '654321');
    }
    expect(within(dialog()).getByRole('alert').textContent).toBe(shown);
  });
});

describe('changing the password', () => {
  async function openPassword() {
    await show();
    fireEvent.click(button('修改密码'));
    await settle();
  }
  const fill = (label: string, value: string) => fireEvent.change(within(dialog()).getByLabelText(label), { target: { value } });

  it('by code: shows only the phone, sends the code to it and changes with {code}', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    api.sendPasswordResetCode.mockResolvedValue({});
    api.changePassword.mockResolvedValue({});
    await openPassword();
    expect(api.getUserContact).toHaveBeenCalledWith('u00001');
    expect(screen.getByTestId('contact-tag').textContent).toBe('138****0000');
    fireEvent.click(button('发送验证码'));
    await settle();
    expect(api.sendPasswordResetCode).toHaveBeenCalledWith('u00001', 'phone');
    expect(button('60s').disabled).toBe(true);
    fill('验证码', '12x3456');
    fill('新密码', 'abc12345');
    fill('确认新密码', 'abc1234');
    expect(screen.getByText('两次输入的密码不一致')).toBeTruthy();
    expect(button('确认修改').disabled).toBe(true);
    fill('确认新密码', 'abc12345');
    fireEvent.click(button('确认修改'));
    await settle();
    expect(api.changePassword).toHaveBeenCalledWith('u00001', '123456', 'abc12345', true);
    expect(screen.queryByTestId('password-dialog')).toBeNull();
    expect(screen.getByTestId('password-changed').textContent).toBe('✅ 修改成功');
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.queryByTestId('password-changed')).toBeNull();
  });

  it('by old password: changes with {old_password}; a broken rule sends nothing', async () => {
    api.changePassword.mockResolvedValue({});
    await openPassword();
    fireEvent.click(button('原密码修改'));
    fill('当前密码', 'old-pass');
    fill('新密码', '123456');
    fill('确认新密码', '123456');
    fireEvent.click(button('确认修改'));
    await settle();
    expect(within(dialog()).getByRole('alert').textContent).toBe('密码不能为连续的数字');
    expect(api.changePassword).not.toHaveBeenCalled();
    fill('新密码', 'good-pass1');
    fill('确认新密码', 'good-pass1');
    fireEvent.click(button('确认修改'));
    await settle();
    expect(api.changePassword).toHaveBeenCalledWith('u00001', 'old-pass', 'good-pass1', false);
  });

  it.each([
    ['a remembered account keeps its new password for the next start', { username: 'ann', remember: true }, [{ password: 'good-pass1' }]],
    ['nothing is remembered when no account was', {}, []],
  ])('%s', async (_what, entry, stored) => {
    const native = installNativeStandIn({
      read_pelmar_config: ({ key }) => (key === 'credentials' ? entry : null),
      set_login_password_secret: () => null,
    });
    try {
      api.changePassword.mockResolvedValue({});
      await openPassword();
      fireEvent.click(button('原密码修改'));
      fill('当前密码', 'old-pass');
      fill('新密码', 'good-pass1');
      fill('确认新密码', 'good-pass1');
      fireEvent.click(button('确认修改'));
      await vi.waitFor(() => expect(native.callsOf('read_pelmar_config')).toEqual([{ key: 'credentials' }]));
      await settle();
      expect(native.callsOf('set_login_password_secret')).toEqual(stored);
    } finally {
      removeNativeStandIn();
    }
  });

  it('without a contact there is no code field; a failure keeps the dialog with the service text', async () => {
    api.getUserContact.mockRejectedValue(new Error('x'));
    api.changePassword.mockRejectedValue(new Error('原密码错误'));
    await openPassword();
    expect(screen.getByText('未绑定手机或邮箱，请先绑定联系方式')).toBeTruthy();
    expect(screen.queryByText('发送验证码')).toBeNull();
    fireEvent.click(button('原密码修改'));
    fill('当前密码', 'wrong');
    fill('新密码', 'good-pass1');
    fill('确认新密码', 'good-pass1');
    fireEvent.click(button('确认修改'));
    await settle();
    expect(within(dialog()).getByRole('alert').textContent).toBe('原密码错误');
    expect((within(dialog()).getByLabelText('当前密码') as HTMLInputElement).value).toBe('wrong');
  });

  it('an e-mail-only contact sends the code by e-mail; cancelling resets the dialog', async () => {
    api.getUserContact.mockResolvedValue({ has_phone: false, has_email: true, email: '' });
    api.sendPasswordResetCode.mockRejectedValue({});
    await openPassword();
    expect(screen.getByTestId('contact-tag').textContent).toBe('绑定邮箱');
    fireEvent.click(button('发送验证码'));
    await settle();
    expect(api.sendPasswordResetCode).toHaveBeenCalledWith('u00001', 'email');
    expect(within(dialog()).getByRole('alert').textContent).toBe('发送验证码失败');
    fill('新密码', 'x');
    fireEvent.click(button('取消'));
    fireEvent.click(button('修改密码'));
    await settle();
    expect((within(dialog()).getByLabelText('新密码') as HTMLInputElement).value).toBe('');
    expect(within(dialog()).queryByRole('alert')).toBeNull();
  });
});

describe('avatar and deletion', () => {
  it('a picked avatar is sent unchanged and stored on the signed-in user', async () => {
    api.getBotTemplates.mockResolvedValue({ templates: [{ id: 1, name: 'cat', category: '基设', avatar_path: 'https://cdn.example/cat.png' }] });
    api.getBotTemplateCategories.mockResolvedValue([{ category: '基设' }]);
    api.updateUserAvatar.mockResolvedValue({ avatar: '/stored/cat.png' });
    await show();
    fireEvent.click(screen.getByTestId('account-avatar'));
    await settle();
    fireEvent.click(screen.getByAltText('cat').closest('button')!);
    fireEvent.click(button('确定'));
    await settle();
    expect(api.updateUserAvatar).toHaveBeenCalledWith('u00001', 'https://cdn.example/cat.png');
    expect(useAppStore.getState().serverUser?.avatar).toBe('/stored/cat.png');
  });

  it.each([
    { answers: [false], deletes: false },
    { answers: [true, false], deletes: false },
    { answers: [true, true], deletes: true },
  ])('deletion with confirmations $answers', async ({ answers, deletes }) => {
    const confirm = vi.spyOn(window, 'confirm');
    for (const a of answers) confirm.mockReturnValueOnce(a);
    api.deleteAccount.mockResolvedValue({});
    apiClient.setToken('tok-old');
    const { onClose } = await show();
    fireEvent.click(button('注销账号'));
    await settle();
    // A deleted account leaves no token for the next request.
    expect(apiClient.token).toBe(deletes ? null : 'tok-old');
    expect(confirm).toHaveBeenNthCalledWith(1, '确定要注销账号吗？此操作不可逆！');
    if (answers.length > 1) expect(confirm).toHaveBeenNthCalledWith(2, '再次确认：所有数据将被永久删除！');
    expect(api.deleteAccount).toHaveBeenCalledTimes(deletes ? 1 : 0);
    expect(onClose).toHaveBeenCalledTimes(deletes ? 1 : 0);
    expect(useAppStore.getState().serverUser === null).toBe(deletes);
  });

  it('a failed deletion alerts 注销账号失败 and keeps the user signed in', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    api.deleteAccount.mockRejectedValue(new Error('x'));
    const { onClose } = await show();
    fireEvent.click(button('注销账号'));
    await settle();
    expect(alert).toHaveBeenCalledWith('注销账号失败');
    expect(onClose).not.toHaveBeenCalled();
    expect(useAppStore.getState().serverUser).not.toBeNull();
  });
});

describe('sign-in devices', () => {
  const SESSIONS = [
    { id: 's1', machine_hash: 'hash-1', device_name: 'box', os: 'Ubuntu 24', online_status: 'online' },
    { id: 's2', machine_hash: 'other', device: 'phone', os: 'iPhone', brand: 'Apple', model: '15', online_status: 'offline', ip: '10.0.0.2' },
    { id: 's3', is_current: true, os: 'Windows 11' },
  ];

  it('registers this device once per showing and reloads after it', async () => {
    useAppStore.setState({ deviceInfo: DEVICE });
    const { view } = await show();
    expect(api.registerDeviceSession).toHaveBeenCalledWith('u00001', { machine_hash: 'hash-1', os: 'Linux', device_name: 'box' });
    expect(api.getAccountInfo).toHaveBeenCalledTimes(2);
    view.rerender(<AccountSection userId="u00001" onClose={() => {}} />);
    await settle();
    expect(api.registerDeviceSession).toHaveBeenCalledTimes(1);
    view.unmount();
    await show();
    expect(api.registerDeviceSession).toHaveBeenCalledTimes(2);
  });

  it('registers nothing without device info; a failed registration is only logged', async () => {
    await show();
    expect(api.registerDeviceSession).not.toHaveBeenCalled();
    cleanup();
    useAppStore.setState({ deviceInfo: DEVICE });
    api.registerDeviceSession.mockRejectedValue(new Error('x'));
    await show();
    expect(console.error).toHaveBeenCalledWith('[AccountSection] registerDeviceSession failed:', expect.any(Error));
    expect(api.getAccountInfo).toHaveBeenCalledTimes(2);
  });

  it('cards mark the current devices, which cannot be removed', async () => {
    useAppStore.setState({ deviceInfo: DEVICE });
    api.getLoginSessions.mockResolvedValue({ sessions: SESSIONS });
    await show();
    const cards = screen.getAllByTestId('device-card');
    expect(cards.map((c) => c.textContent)).toEqual([
      expect.stringMatching(/^box当前● 在线 Ubuntu 24/),
      expect.stringMatching(/^phone○ 离线 Apple · 15/),
      expect.stringMatching(/^未知设备当前○ 离线 Windows 11/),
    ]);
    for (const i of [0, 2]) expect((within(cards[i]).getByTitle('无法删除当前设备') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(cards[2]);
    expect((within(dialog()).getByTitle('无法删除当前设备') as HTMLButtonElement).textContent).toBe('不可删除');
    fireEvent.click(within(dialog()).getByText('关闭'));
    fireEvent.contextMenu(cards[0]);
    expect(screen.queryByText('删除设备')).toBeNull();
    expect(screen.getByText('设备信息')).toBeTruthy();
  });

  it('details show the seven rows; removing from them asks the in-window confirmation', async () => {
    api.getLoginSessions.mockResolvedValue({ sessions: SESSIONS });
    api.deleteSession.mockResolvedValue({});
    await show();
    fireEvent.click(screen.getAllByTestId('device-card')[1]);
    const rows = [...dialog().querySelectorAll('.device-row')].map((r) => r.textContent);
    expect(rows).toEqual(['设备名称phone', '品牌Apple', '型号15', '操作系统iPhone', '在线状态离线', 'IP 地址10.0.0.2', '最后活跃-']);
    fireEvent.click(within(dialog()).getByTitle('删除此设备的登录'));
    expect(screen.getByTestId('signout-confirm').textContent).toContain('确定要退出设备「phone」的登录吗？ 该设备将无法再接收消息和访问你的账户。');
    const loads = api.getAccountInfo.mock.calls.length;
    fireEvent.click(button('退出设备'));
    await settle();
    expect(api.deleteSession).toHaveBeenCalledWith('u00001', 's2');
    expect(screen.queryByTestId('signout-confirm')).toBeNull();
    expect(screen.queryByTestId('device-details')).toBeNull();
    expect(api.getAccountInfo.mock.calls.length).toBe(loads + 1);
  });

  it('a failed removal stays in the confirmation with the failure, over the details', async () => {
    api.getLoginSessions.mockResolvedValue({ sessions: SESSIONS });
    api.deleteSession.mockRejectedValue(new Error('设备不存在'));
    await show();
    fireEvent.click(screen.getAllByTestId('device-card')[1]);
    fireEvent.click(within(dialog()).getByTitle('删除此设备的登录'));
    fireEvent.click(button('退出设备'));
    await settle();
    expect(within(screen.getByTestId('signout-confirm')).getByRole('alert').textContent).toBe('设备不存在');
    expect(button('退出设备').disabled).toBe(false);
    expect(screen.getByTestId('device-details')).toBeTruthy();
  });

  it('the card button asks the in-window confirmation; the menu asks the web view confirm', async () => {
    api.getLoginSessions.mockResolvedValue({ sessions: SESSIONS });
    api.deleteSession.mockResolvedValue({});
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await show();
    const card = screen.getAllByTestId('device-card')[1];
    fireEvent.click(within(card).getByTitle('删除设备'));
    expect(screen.getByTestId('signout-confirm')).toBeTruthy();
    expect(screen.queryByTestId('device-details')).toBeNull();
    fireEvent.click(button('取消'));
    fireEvent.contextMenu(card);
    fireEvent.click(screen.getByText('删除设备'));
    await settle();
    expect(confirm).toHaveBeenCalledWith('确定要退出设备「phone」的登录吗？');
    expect(api.deleteSession).toHaveBeenCalledWith('u00001', 's2');
  });
});
