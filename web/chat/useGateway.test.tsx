import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';

const native = vi.hoisted(() => ({ listen: vi.fn() }));
const gateway = vi.hoisted(() => ({ request: vi.fn(), connect: vi.fn(), disconnect: vi.fn() }));
vi.mock('../core/native', () => native);
vi.mock('../core/gateway', () => ({ localGateway: gateway }));

import { useGateway } from './useGateway';
import { initialAppData, useAppStore } from '../core/store';
import { settle } from '../core/testing/settle';

const handlers = new Map<string, (e: unknown) => void>();

beforeEach(() => {
  useAppStore.setState(initialAppData());
  handlers.clear();
  native.listen.mockReset().mockImplementation(async (name: string, handler: (e: unknown) => void) => {
    handlers.set(name, handler);
    return vi.fn().mockResolvedValue(undefined);
  });
  for (const fn of Object.values(gateway)) fn.mockReset().mockResolvedValue(undefined);
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('useGateway', () => {
  it('follows the connection events and stops listening when unmounted', async () => {
    const { unmount } = renderHook(() => useGateway());
    await settle();
    act(() => useAppStore.setState({ connecting: true }));
    act(() => handlers.get('gateway:connected')!({}));
    expect(useAppStore.getState()).toMatchObject({ connected: true, connecting: false });
    act(() => handlers.get('gateway:disconnected')!({}));
    expect(useAppStore.getState().connected).toBe(false);
    const stops = await Promise.all(native.listen.mock.results.map((r) => r.value));
    unmount();
    for (const stop of stops) expect(stop).toHaveBeenCalled();
  });

  it('also stops a listener whose registration completes after unmounting', async () => {
    let finish!: (stop: () => Promise<void>) => void;
    native.listen.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const { unmount } = renderHook(() => useGateway());
    unmount();
    const late = vi.fn().mockResolvedValue(undefined);
    await act(async () => finish(late));
    expect(late).toHaveBeenCalled();
  });

  it('sends chat through the gateway and passes failures on; lists channels or nothing', async () => {
    const { result } = renderHook(() => useGateway());
    await result.current.sendMessage('c1', 'hi');
    expect(gateway.request).toHaveBeenCalledWith('chat.send', { channelId: 'c1', content: 'hi' });
    gateway.request.mockRejectedValueOnce(new Error('Gateway not connected'));
    await expect(result.current.sendMessage('c1', 'hi')).rejects.toThrow('Gateway not connected');
    gateway.request.mockResolvedValueOnce(['x']);
    await expect(result.current.fetchChannels()).resolves.toEqual(['x']);
    gateway.request.mockRejectedValueOnce(new Error('no'));
    await expect(result.current.fetchChannels()).resolves.toEqual([]);
  });

  it('connect clears the connecting flag on failure', async () => {
    gateway.connect.mockRejectedValueOnce(new Error('refused'));
    const { result } = renderHook(() => useGateway());
    await act(() => result.current.connect());
    expect(useAppStore.getState().connecting).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to connect:', expect.any(Error));
  });
});
