import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceChallenge } from '../core/api';
import { classifyCheckFailure, DeviceVerification } from './DeviceVerification';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

const PHONE = { type: 'phone', target: '13900000000', masked_target: '139****0000' };
const MAIL = { type: 'email', target: 'ada@example.com', masked_target: 'a***@example.com' };
let api: ChatServiceCalls;

function challenge(methods: DeviceChallenge['available_methods'] = [PHONE, MAIL], defaultMethod?: string): DeviceChallenge {
  return { requires_2fa: true, challenge_token: 'ch-1', available_methods: methods, default_method: defaultMethod };
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const box = (n: number) => screen.getByLabelText(`验证码第 ${n} 位`) as HTMLInputElement;
const digits = () => [1, 2, 3, 4, 5, 6].map((n) => box(n).value).join('');
const paste = (text: string) => fireEvent.paste(box(1), { clipboardData: { getData: () => text } });
const verifyButton = () => screen.getByText('验证并登录').closest('button') as HTMLButtonElement;

async function open(c = challenge()) {
  const onSuccess = vi.fn();
  const onCancel = vi.fn();
  render(<DeviceVerification challenge={c} onSuccess={onSuccess} onCancel={onCancel} />);
  await flush();
  return { onSuccess, onCancel };
}

beforeEach(() => {
  vi.useFakeTimers();
  api = stubApi({
    sendVerificationCode: () => ({}),
    verifyDevice: () => ({ token: 'tok', user: { id: 'u1', username: 'ada' } }),
  });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('classifyCheckFailure', () => {
  it.each([
    ['验证码已过期', { kind: 'expired' }],
    ['验证超时', { kind: 'expired' }],
    ['验证已作废', { kind: 'spent' }],
    ['尝试次数过多', { kind: 'spent' }],
    ['验证码错误，剩余 0 次', { kind: 'spent' }],
    ['验证码错误，剩余2次', { kind: 'retry', message: '验证码错误，剩余2次', attemptsLeft: 2 }],
    ['剩余机会不多', { kind: 'retry', message: '剩余机会不多' }],
    ['验证码错误', { kind: 'retry', message: '验证码错误' }],
  ])('%s', (message, expected) => {
    expect(classifyCheckFailure(message)).toEqual(expected);
  });
});

describe('DeviceVerification', () => {
  it('asks for a code for the default method at open and shows where it went', async () => {
    await open(challenge([PHONE, MAIL], 'email'));
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(1);
    expect(api.sendVerificationCode).toHaveBeenCalledWith('ada@example.com', 'email');
    expect(screen.getByTestId('verify-target').textContent).toBe('验证码已发送至 a***@example.com');
    expect(screen.getByTestId('verify-attempts').textContent).toBe('3 分钟内有效 · 剩余 3 次机会');
    expect(screen.getByText('60s 后重新发送').closest('button')!.hasAttribute('disabled')).toBe(true);
    expect(document.activeElement).toBe(box(1));
  });

  it('offers no method buttons for a single method and sends its code once', async () => {
    await open(challenge([PHONE]));
    expect(screen.queryByText('验证方式')).toBeNull();
    expect(screen.queryByText('短信')).toBeNull();
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(1);
    expect(api.sendVerificationCode).toHaveBeenCalledWith('13900000000', 'phone');
  });

  it('starts the countdown without a request for a method without a target', async () => {
    await open(challenge([{ type: 'phone', masked_target: '' } as DeviceChallenge['available_methods'][number]]));
    expect(api.sendVerificationCode).not.toHaveBeenCalled();
    expect(screen.getByText('60s 后重新发送')).toBeTruthy();
    await flush(60_000);
    expect(screen.getByText('重新发送验证码')).toBeTruthy();
  });

  it('changes the method: empties the boxes and sends a new code even during the countdown', async () => {
    await open();
    fireEvent.change(box(1), { target: { value: '4' } });
    fireEvent.click(screen.getByText('邮箱'));
    await flush(100);
    expect(digits()).toBe('');
    expect(api.sendVerificationCode).toHaveBeenLastCalledWith('ada@example.com', 'email');
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(2);
    expect(document.activeElement).toBe(box(1));
  });

  it('a resend is busy until its answer: a second press sends nothing', async () => {
    api.sendVerificationCode.mockRejectedValueOnce(new Error('down'));
    await open(challenge([PHONE]));
    let answer!: (value: unknown) => void;
    api.sendVerificationCode.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const resend = screen.getByText('重新发送验证码').closest('button') as HTMLButtonElement;
    fireEvent.click(resend);
    expect(resend.disabled).toBe(true);
    fireEvent.click(resend);
    await act(async () => answer({}));
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(2);
    expect(screen.getByText('60s 后重新发送')).toBeTruthy();
  });

  it.each([
    [new Error('发送失败了'), '发送失败了'],
    [new Error(''), '发送验证码失败，请检查网络'],
  ])('shows a failed send and lets the user resend at once', async (failure, text) => {
    api.sendVerificationCode.mockRejectedValueOnce(failure);
    await open(challenge([PHONE]));
    expect(screen.getByTestId('verify-error').textContent).toBe(text);
    fireEvent.click(screen.getByText('重新发送验证码'));
    await flush();
    expect(api.sendVerificationCode).toHaveBeenCalledTimes(2);
  });

  it('takes digits only, one per box, moving on as they are typed', async () => {
    await open();
    fireEvent.change(box(1), { target: { value: 'a' } });
    expect(box(1).value).toBe('');
    fireEvent.change(box(1), { target: { value: '7' } });
    expect(document.activeElement).toBe(box(2));
    fireEvent.change(box(1), { target: { value: '78' } });
    expect(box(1).value).toBe('8');
    fireEvent.keyDown(box(3), { key: 'Backspace' });
    expect(document.activeElement).toBe(box(2));
    expect(verifyButton().disabled).toBe(true);
  });

  it('checks the code 150 ms after the sixth digit is typed', async () => {
    await open();
    for (const [i, d] of ['1', '2', '3', '4', '5', '6'].entries()) fireEvent.change(box(i + 1), { target: { value: d } });
    await flush(149);
    expect(api.verifyDevice).not.toHaveBeenCalled();
    await flush(1);
    expect(api.verifyDevice).toHaveBeenCalledWith('ch-1', '123456', 'phone');
  });

  it('fills the boxes from pasted text and checks six digits without a button press', async () => {
    const { onSuccess } = await open();
    paste('code: 12-34 56!');
    expect(digits()).toBe('123456');
    await flush(150);
    expect(api.verifyDevice).toHaveBeenCalledWith('ch-1', '123456', 'phone');
    expect(screen.getByText('验证成功，正在登录...')).toBeTruthy();
    expect(box(1).disabled).toBe(true);
    await flush(799);
    expect(onSuccess).not.toHaveBeenCalled();
    await flush(1);
    expect(onSuccess).toHaveBeenCalledWith({ token: 'tok', user: { id: 'u1', username: 'ada' } });
  });

  it('fills four boxes from four pasted digits and waits', async () => {
    await open();
    paste('1234');
    expect(digits()).toBe('1234');
    await flush(1000);
    expect(api.verifyDevice).not.toHaveBeenCalled();
    paste('no digits');
    expect(digits()).toBe('1234');
  });

  it.each([
    ['验证码已过期', '验证超时，请重新登录'],
    ['验证已作废', '验证尝试次数过多，请重新登录'],
    ['验证码错误，剩余 0 次', '验证尝试次数过多，请重新登录'],
  ])('gives up on %s and returns to the form 2 s later', async (message, text) => {
    api.verifyDevice.mockRejectedValue(new Error(message));
    const { onCancel } = await open();
    paste('123456');
    await flush(150);
    expect(screen.getByTestId('verify-error').textContent).toBe(text);
    expect(digits()).toBe('');
    await flush(1999);
    expect(onCancel).not.toHaveBeenCalled();
    await flush(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    [new Error('验证码错误，剩余 2 次'), '验证码错误，剩余 2 次', 2],
    [new Error('验证码错误'), '验证码错误', 3],
    [new Error(''), '验证失败', 3],
  ])('lets the user try again after %o', async (failure, text, left) => {
    api.verifyDevice.mockRejectedValue(failure);
    const { onCancel } = await open();
    paste('123456');
    await flush(150);
    expect(screen.getByTestId('verify-error').textContent).toBe(text);
    expect(screen.getByTestId('verify-attempts').textContent).toBe(`3 分钟内有效 · 剩余 ${left} 次机会`);
    expect(digits()).toBe('');
    expect(box(1).disabled).toBe(false);
    await flush(3000);
    expect(onCancel).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(box(1));
  });

  it('returns to the form from the back button', async () => {
    const { onCancel } = await open();
    fireEvent.click(screen.getByText('返回登录'));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
