import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({
  invoke: vi.fn(),
  appWindow: { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn(), startDragging: vi.fn() },
}));
vi.mock('../core/native', () => ({ ...native, invokeForPage: native.invoke }));

import { TitleBar, TITLE_BAR_GRADIENTS, levelFromAnswer } from './TitleBar';
import { CLOSE_QUITS_TITLE } from './WindowControls';
import { getLevelInfo, TITLE_EMOJI } from '../core/community';
import { initialAppData, useAppStore } from '../core/store';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import { setSignedInStore } from '../core/testing/signedInStore';

let api: ChatServiceCalls;

const bar = () => screen.getByTestId('chat-titlebar');

beforeEach(() => {
  api = stubApi({ getUserXP: () => ({ exp: 0 }) });
  setSignedInStore({ ...initialAppData(), serverUser: { id: 'u00001', username: 'me' } });
  native.invoke.mockReset().mockResolvedValue(null);
  for (const fn of Object.values(native.appWindow)) fn.mockReset().mockResolvedValue(undefined);
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('levelFromAnswer', () => {
  it('takes the service figures and rounds the progress', () => {
    expect(levelFromAnswer({ exp: 5000, level: 12, title: '匠人', xp_in_level: 30, xp_for_level: 120 })).toEqual({
      level: 12,
      title: '匠人',
      exp: 30,
      nextExp: 120,
      progress: 25,
    });
    expect(levelFromAnswer({ exp: 0, xp_in_level: 1, xp_for_level: 3 }).progress).toBe(33);
  });

  it('falls back to the local rule and to 100 % without a level span', () => {
    const local = getLevelInfo(123);
    expect(levelFromAnswer({ exp: 123, title: '' })).toEqual({
      level: local.level,
      title: local.title,
      exp: local.currentExp,
      nextExp: local.nextExp,
      progress: 100,
    });
    expect(levelFromAnswer({ exp: 0, xp_for_level: 0 }).progress).toBe(100);
  });
});

describe('TitleBar', () => {
  it('shows the level, the badge and a gradient ending at the progress', async () => {
    api.getUserXP.mockResolvedValue({ exp: 5000, level: 12, title: '匠人', xp_in_level: 30, xp_for_level: 120 });
    render(<TitleBar />);
    await settle();
    expect(api.getUserXP).toHaveBeenCalledWith('u00001');
    expect(screen.getByTestId('titlebar-level').textContent).toBe(`澜贝 · LV12 · 匠人 ${TITLE_EMOJI['匠人']}`);
    expect(screen.getByTestId('titlebar-badge').textContent).toBe('30/120');
    const [start, end] = TITLE_BAR_GRADIENTS[2];
    const style = bar().getAttribute('style')!;
    expect(style).toContain(`${start} 0%`);
    expect(style).toContain(`${end} 25%`);
    expect(style.toLowerCase()).toMatch(/(#313338|rgb\(49, 51, 56\)) 25%/);
  });

  it('fills the whole bar without a level span', async () => {
    api.getUserXP.mockResolvedValue({ exp: 10, level: 0, title: '新手' });
    render(<TitleBar />);
    await settle();
    expect(bar().getAttribute('style')).toContain('hsl(142, 70%, 35%) 100%');
  });

  it('uses the chosen colour over the whole bar at the top title', async () => {
    api.getUserXP.mockResolvedValue({ exp: 1, level: 50, title: '大宗师', xp_in_level: 1, xp_for_level: 10 });
    useAppStore.setState({ titleBarColor: { label: 'x', start: 'rgb(1, 2, 3)', end: 'rgb(4, 5, 6)' } });
    render(<TitleBar />);
    await settle();
    const style = bar().getAttribute('style')!;
    expect(style).toContain('rgb(1, 2, 3) 0%');
    expect(style).toContain('rgb(4, 5, 6) 100%');
  });

  it('without a user or an answer shows only the avatar, the version and the buttons', async () => {
    setSignedInStore({ serverUser: null });
    render(<TitleBar />);
    await settle();
    expect(api.getUserXP).not.toHaveBeenCalled();
    expect(screen.queryByTestId('titlebar-level')).toBeNull();
    expect(bar().getAttribute('style')).toBeNull();
    expect(screen.getByTestId('app-version').textContent).toMatch(/^v\d+\.\d+\.\d+$/);
  });

  it('fetches again when points arrive, not for 0, and keeps the level on a failure', async () => {
    api.getUserXP.mockResolvedValue({ exp: 10, level: 1, title: '新手', xp_in_level: 1, xp_for_level: 10 });
    render(<TitleBar />);
    await settle();
    act(() => useAppStore.getState().setTotalExp(50));
    await settle();
    expect(api.getUserXP).toHaveBeenCalledTimes(2);
    act(() => useAppStore.getState().setTotalExp(0));
    await settle();
    expect(api.getUserXP).toHaveBeenCalledTimes(2);
    api.getUserXP.mockRejectedValueOnce(new Error('down'));
    act(() => useAppStore.getState().setTotalExp(70));
    await settle();
    expect(screen.getByTestId('titlebar-badge').textContent).toBe('1/10');
  });

  it("loads the level again for each sign-in, for the user now signed in", async () => {
    api.getUserXP.mockResolvedValue({ exp: 10, level: 1, title: '新手' });
    render(<TitleBar />);
    await settle();
    act(() => setSignedInStore({ serverUser: { id: 'u00002', username: 'bob' } }));
    await settle();
    act(() => setSignedInStore({ serverUser: null }));
    act(() => setSignedInStore({ serverUser: { id: 'u00002', username: 'bob' } }));
    await settle();
    expect(api.getUserXP.mock.calls.map(([id]) => id)).toEqual(['u00001', 'u00002', 'u00002']);
  });

  it('drags from the level text but not from the buttons or with another button', async () => {
    api.getUserXP.mockResolvedValue({ exp: 10, level: 1, title: '新手' });
    render(<TitleBar />);
    await settle();
    fireEvent.mouseDown(screen.getByTestId('titlebar-level'), { button: 0 });
    expect(native.appWindow.startDragging).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByTitle('最小化'), { button: 0 });
    fireEvent.mouseDown(bar(), { button: 2 });
    expect(native.appWindow.startDragging).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['最小化', 'minimize', 'Minimize error:'],
    ['最大化', 'toggleMaximize', 'Maximize error:'],
  ] as const)('%s runs the window operation and logs its failure', async (title, op, logged) => {
    native.appWindow[op].mockRejectedValueOnce('denied');
    render(<TitleBar />);
    fireEvent.click(screen.getByTitle(title));
    await settle();
    expect(native.appWindow[op]).toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith(logged, 'denied');
  });

  it('close hides through the command, and closes directly when the command fails', async () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByTitle('关闭'));
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('close_window');
    expect(native.appWindow.close).not.toHaveBeenCalled();
    native.invoke.mockRejectedValueOnce('no window');
    native.appWindow.close.mockRejectedValueOnce('still no');
    fireEvent.click(screen.getByTitle('关闭'));
    await settle();
    expect(native.appWindow.close).toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('Invoke close error:', 'no window');
    expect(console.error).toHaveBeenCalledWith('Direct close error:', 'still no');
  });

  it('says in the close tooltip that a close ends the program while no tray host is there, asking again on hover', async () => {
    let host = false;
    native.invoke.mockImplementation(async (cmd: string) => (cmd === 'has_tray_host' ? host : null));
    render(<TitleBar />);
    await settle();
    const close = screen.getByTitle(CLOSE_QUITS_TITLE);
    host = true;
    fireEvent.mouseEnter(close);
    await settle();
    expect(close.getAttribute('title')).toBe('关闭');
    host = false;
    fireEvent.mouseEnter(close);
    await settle();
    expect(close.getAttribute('title')).toBe(CLOSE_QUITS_TITLE);
    // a failed question says nothing it does not know
    native.invoke.mockRejectedValue('no bridge');
    fireEvent.mouseEnter(close);
    await settle();
    expect(close.getAttribute('title')).toBe('关闭');
  });
});
