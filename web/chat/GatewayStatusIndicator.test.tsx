import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

type State = 'disconnected' | 'connecting' | 'authenticating' | 'authenticated' | 'error';

const gateway = vi.hoisted(() => {
  const listeners = new Set<(state: string) => void>();
  return {
    state: 'disconnected' as string,
    listeners,
    getState: () => gateway.state,
    onStateChange(listener: (state: string) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
});
const native = vi.hoisted(() => ({ invoke: vi.fn() }));

vi.mock('../core/gateway', () => ({ localGateway: gateway }));
vi.mock('../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));

import { GatewayStatusIndicator } from './GatewayStatusIndicator';
import { useAppStore } from '../core/store';
import { settle } from '../core/testing/settle';

const GREEN = 'rgb(34, 197, 94)';
const YELLOW = 'rgb(234, 179, 8)';
const GREY = 'rgb(156, 163, 175)';

function report(state: State) {
  act(() => {
    for (const listener of gateway.listeners) listener(state);
  });
}

const label = () => screen.getByTestId('gateway-label').textContent;
const dot = () => (screen.getByTestId('gateway-dot') as HTMLElement).style.background;
const errorLine = () => screen.queryByTestId('gateway-error');
// Lets the answers of get_gateway_diag reach the component.

function diagAnswers(...answers: ({ state: string; lastError: string | null } | Error)[]) {
  for (const answer of answers) {
    if (answer instanceof Error) native.invoke.mockRejectedValueOnce(answer);
    else native.invoke.mockResolvedValueOnce(answer);
  }
}

beforeEach(() => {
  gateway.state = 'disconnected';
  gateway.listeners.clear();
  native.invoke.mockReset();
  native.invoke.mockResolvedValue({ state: 'Disconnected', lastError: null });
  useAppStore.setState({ serverUser: null });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('GatewayStatusIndicator', () => {
  it.each([
    ['authenticated', 'Gateway', GREEN],
    ['connecting', '连接中...', YELLOW],
    ['authenticating', '连接中...', YELLOW],
    ['disconnected', 'GW离线', GREY],
    ['error', 'GW离线', GREY],
  ] as const)('shows %s as "%s"', async (state, text, colour) => {
    gateway.state = state;
    render(<GatewayStatusIndicator />);
    await settle();
    expect(label()).toBe(text);
    expect(dot()).toBe(colour);
    expect(screen.getByTestId('gateway-part').getAttribute('data-state')).toBe(state);
  });

  it('asks the native side for the last error only when not connecting or connected', async () => {
    gateway.state = 'authenticated';
    render(<GatewayStatusIndicator />);
    report('connecting');
    report('authenticating');
    await settle();
    expect(native.invoke).not.toHaveBeenCalled();
    report('error');
    report('disconnected');
    await settle();
    expect(native.invoke.mock.calls).toEqual([['get_gateway_diag'], ['get_gateway_diag']]);
  });

  it('follows the reconnect attempts: yellow while connecting, grey on each failure', async () => {
    render(<GatewayStatusIndicator />);
    for (let attempt = 0; attempt < 2; attempt++) {
      report('connecting');
      expect([label(), dot()]).toEqual(['连接中...', YELLOW]);
      report('error');
      expect([label(), dot()]).toEqual(['GW离线', GREY]);
    }
    await settle();
    // Once on mount, then once per failed attempt.
    expect(native.invoke).toHaveBeenCalledTimes(3);
  });

  it('shows the reported error, keeps it through later reports without one, clears it on connecting', async () => {
    diagAnswers({ state: 'Error', lastError: 'WS connect: refused' });
    render(<GatewayStatusIndicator />);
    await settle();
    expect(errorLine()?.textContent).toBe('WS connect: refused');
    expect(errorLine()?.getAttribute('title')).toBe('WS connect: refused');

    diagAnswers({ state: 'Error', lastError: null }, { state: 'Error', lastError: '无' }, new Error('gone'));
    report('error');
    report('disconnected');
    report('error');
    await settle();
    expect(errorLine()?.textContent).toBe('WS connect: refused');

    report('connecting');
    expect(errorLine()).toBeNull();
  });

  it("shows the native client's last error from get_gateway_diag's own answer", async () => {
    // What the native command answers after the gateway refused the handshake.
    native.invoke.mockResolvedValueOnce(JSON.parse('{"lastError":"Authentication failed: token mismatch","state":"Error"}'));
    gateway.state = 'error';
    render(<GatewayStatusIndicator />);
    await settle();
    expect(errorLine()?.textContent).toBe('Authentication failed: token mismatch');
  });

  it.each([[null], ['无'], ['']])('shows no error text for a last error of %j', async (lastError) => {
    diagAnswers({ state: 'Disconnected', lastError });
    render(<GatewayStatusIndicator />);
    await settle();
    expect(errorLine()).toBeNull();
  });

  it('a failing diagnosis changes nothing on screen', async () => {
    diagAnswers(new Error('no native side'));
    render(<GatewayStatusIndicator />);
    await settle();
    expect(label()).toBe('GW离线');
    expect(errorLine()).toBeNull();
  });

  it('removes its listener when unmounted', () => {
    const { unmount } = render(<GatewayStatusIndicator />);
    expect(gateway.listeners.size).toBe(1);
    unmount();
    expect(gateway.listeners.size).toBe(0);
  });

  it('shows the sign-in state and turns to "未登录" at once on sign-out', () => {
    useAppStore.setState({ serverUser: { id: 'u00001', username: 'ann' } });
    render(<GatewayStatusIndicator />);
    expect(screen.getByTestId('server-label').textContent).toBe('服务器');
    expect((screen.getByTestId('server-dot') as HTMLElement).style.background).toBe(GREEN);
    act(() => useAppStore.setState({ serverUser: null }));
    expect(screen.getByTestId('server-label').textContent).toBe('未登录');
    expect((screen.getByTestId('server-dot') as HTMLElement).style.background).toBe(GREY);
  });

  it.each([
    [{ state: 'Authenticated', lastError: null }, 'GW 诊断\n状态: Authenticated\n错误: null'],
    [{ state: 'Error', lastError: 'WS connect: refused' }, 'GW 诊断\n状态: Error\n错误: WS connect: refused'],
  ])('double-click shows the diagnosis %j', async (diag, text) => {
    gateway.state = 'authenticated';
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    render(<GatewayStatusIndicator />);
    diagAnswers(diag);
    fireEvent.doubleClick(screen.getByTestId('gateway-part'));
    await settle();
    expect(alert).toHaveBeenCalledWith(text);
  });

  it('a failing diagnosis on double-click shows nothing', async () => {
    gateway.state = 'authenticated';
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    render(<GatewayStatusIndicator />);
    diagAnswers(new Error('gone'));
    fireEvent.doubleClick(screen.getByTestId('gateway-part'));
    await settle();
    expect(alert).not.toHaveBeenCalled();
  });
});
