import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));

import { UpdateDialog } from './UpdateDialog';
import { displayPlatform, pickDownloadUrl } from './updateRules';
import { useUpdateChecker } from './useUpdateChecker';
import type { UpdateInfo } from './types';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

const INFO: UpdateInfo = { has_update: true, current_version: '1.0.0', latest_version: '1.1.0', changelog: ['old notes'], platform: 'windows', package_type: 'exe', need_sudo: false, download_url: 'https://u/p.exe' };
let handlers: Record<string, (args: Record<string, unknown>) => unknown>;
let api: ChatServiceCalls;

beforeEach(() => {
  handlers = { get_platform: () => ({ platform: 'macos', package_type: 'dmg', need_sudo: false }), check_update: () => ({ ...INFO }) };
  native.invoke.mockReset().mockImplementation(async (cmd: string, args: Record<string, unknown>) => handlers[cmd](args));
  api = stubApi({ request: () => ({ changelog: ['server notes'] }) });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('pickDownloadUrl', () => {
  const urls = { deb_url: 'd', rpm_url: 'r', appimage_url: 'a', macos_dmg_url: 'm', windows_exe_url: 'e', windows_msi_url: 'i', windows_update_url: 'u' };
  it.each([
    [{ download_url: 'x', ...urls }, 'linux', 'x'],
    [urls, 'linux', 'd'],
    [{ rpm_url: 'r', appimage_url: 'a' }, 'linux', 'a'],
    [{ rpm_url: 'r' }, 'linux', 'r'],
    [urls, 'macos', 'm'],
    [{ windows_update_url: 'u', windows_exe_url: 'e' }, 'windows', 'u'],
    [{ windows_exe_url: 'e', windows_msi_url: 'i' }, 'windows', 'e'],
    [{ windows_msi_url: 'i' }, 'windows', 'i'],
    [urls, 'freebsd', 'd'],
    [{ rpm_url: 'r' }, 'macos', ''],
    [{}, 'linux', ''],
  ])('%j on %s gives %j', (info, platform, url) => {
    expect(pickDownloadUrl({ has_update: true, ...info }, platform)).toBe(url);
  });

  it.each([
    ['linux', '🐧 Linux'],
    ['Darwin', '🍎 macOS'],
    ['macos', '🍎 macOS'],
    ['windows', '🪟 Windows'],
    ['haiku', 'haiku'],
  ])('shows the platform %s as %s', (platform, shown) => {
    expect(displayPlatform(platform)).toBe(shown);
  });
});

describe('useUpdateChecker', () => {
  it('knows the platform and prefers the service changelog', async () => {
    const { result } = renderHook(() => useUpdateChecker());
    await settle();
    expect(result.current.platform).toBe('macos');
    await act(() => result.current.check());
    expect(api.request).toHaveBeenCalledWith('/api/pelmar/version');
    expect(result.current.updateInfo?.changelog).toEqual(['server notes']);
  });

  it.each([
    ['an empty changelog', async () => ({ changelog: [] })],
    ['a failed read', async () => Promise.reject(new Error('offline'))],
  ])('keeps the updater changelog after %s', async (_case, answer) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.request.mockImplementation(answer);
    const { result } = renderHook(() => useUpdateChecker());
    await act(() => result.current.check());
    expect(result.current.updateInfo?.changelog).toEqual(['old notes']);
    if (_case === 'a failed read') expect(warn).toHaveBeenCalledWith('[useUpdateChecker] 获取服务端 changelog 失败，使用默认:', 'offline');
  });

  it.each([
    ['该平台 (windows) 暂无安装包，请联系管理员', '该平台 (windows) 暂无安装包，请联系管理员'],
    ['', '检查更新失败'],
  ])('reports a failed check %j', async (failure, shown) => {
    handlers.get_platform = () => {
      throw 'no';
    };
    handlers.check_update = () => {
      throw failure;
    };
    const { result } = renderHook(() => useUpdateChecker());
    await act(() => result.current.check());
    expect(result.current.error).toBe(shown);
    expect(result.current.updateInfo).toBeNull();
    expect(result.current.platform).toBe('linux');
  });

  it('checks once, 3 s after start, when automatic', async () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useUpdateChecker(true));
    await act(async () => vi.advanceTimersByTime(2999));
    expect(native.invoke.mock.calls.filter((c) => c[0] === 'check_update')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(native.invoke.mock.calls.filter((c) => c[0] === 'check_update')).toHaveLength(1);
    expect(result.current.updateInfo?.latest_version).toBe('1.1.0');
  });

  it('drops the timer when its user goes away first, and never checks by itself otherwise', async () => {
    vi.useFakeTimers();
    const auto = renderHook(() => useUpdateChecker(true));
    auto.unmount();
    renderHook(() => useUpdateChecker(false));
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(native.invoke.mock.calls.filter((c) => c[0] === 'check_update')).toHaveLength(0);
  });
});

describe('UpdateDialog', () => {
  function renderDialog(info: Partial<UpdateInfo>, platform = 'linux') {
    const onClose = vi.fn();
    const onUpdated = vi.fn();
    render(<UpdateDialog updateInfo={{ ...INFO, ...info }} platform={platform} onClose={onClose} onUpdated={onUpdated} />);
    return { onClose, onUpdated };
  }
  const installButton = () => screen.getByText('安装更新').closest('button')!;
  const progress = () => Number(screen.getByTestId('update-progress').dataset.progress);

  it('installs the update URL of Windows with an empty password', async () => {
    handlers.install_update = () => 'installed';
    const { onUpdated } = renderDialog({ download_url: '', platform: 'windows', windows_update_url: 'wu', windows_exe_url: 'we' });
    expect(screen.getByText('点击按钮将下载并打开安装包')).toBeTruthy();
    expect(screen.getByText('old notes')).toBeTruthy();
    fireEvent.click(installButton());
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('install_update', { downloadUrl: 'wu', password: '', packageType: 'exe' });
    expect(onUpdated).toHaveBeenCalled();
  });

  it('needs the sudo password before installing and sends an empty type as "deb"', async () => {
    handlers.install_update = () => 'installed';
    renderDialog({ download_url: '', platform: '', package_type: '', need_sudo: true, rpm_url: 'r.rpm' });
    expect(installButton().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('输入 sudo 密码以安装更新'), { target: { value: 'pw' } });
    expect(installButton().disabled).toBe(false);
    fireEvent.keyDown(screen.getByPlaceholderText('输入 sudo 密码以安装更新'), { key: 'Enter' });
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('install_update', { downloadUrl: 'r.rpm', password: 'pw', packageType: 'deb' });
  });

  it('has no package to offer on a platform without one', async () => {
    renderDialog({ download_url: '', platform: 'linux' });
    expect(installButton().disabled).toBe(true);
    cleanup();
    renderDialog({ download_url: '', platform: 'linux', need_sudo: true });
    fireEvent.change(screen.getByPlaceholderText('输入 sudo 密码以安装更新'), { target: { value: 'pw' } });
    fireEvent.click(installButton());
    await settle();
    expect(screen.getByText('当前平台无可用的安装包')).toBeTruthy();
    expect(native.invoke).not.toHaveBeenCalled();
  });

  it('raises the progress by 15 every 500 ms up to 90, then 100 on success', async () => {
    vi.useFakeTimers();
    let finish!: (value: unknown) => void;
    handlers.install_update = () => new Promise((resolve) => (finish = resolve));
    const { onClose, onUpdated } = renderDialog({});
    fireEvent.click(installButton());
    const seen = [progress()];
    for (let i = 0; i < 7; i += 1) {
      await act(async () => vi.advanceTimersByTime(500));
      seen.push(progress());
    }
    expect(seen).toEqual([10, 25, 40, 55, 70, 85, 90, 90]);
    expect(screen.getByText('正在下载 Windows 安装包...')).toBeTruthy();
    // neither the backdrop nor a close button dismisses it meanwhile
    fireEvent.click(screen.getByTestId('update-dialog-backdrop'));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('关闭')).toBeNull();
    expect(screen.queryByText('以后再说')).toBeNull();
    await act(async () => finish('installed'));
    expect(onUpdated).toHaveBeenCalled();
  });

  it('shows the failure and starts again at 10 on a second attempt', async () => {
    vi.useFakeTimers();
    handlers.install_update = () => Promise.reject('不支持的包类型: zip');
    renderDialog({});
    fireEvent.click(installButton());
    await act(async () => vi.advanceTimersByTime(0));
    expect(screen.getByText('不支持的包类型: zip')).toBeTruthy();
    let finish!: (value: unknown) => void;
    handlers.install_update = () => new Promise((resolve) => (finish = resolve));
    fireEvent.click(installButton());
    expect(progress()).toBe(10);
    await act(async () => vi.advanceTimersByTime(499));
    expect(progress()).toBe(10);
    await act(async () => vi.advanceTimersByTime(1));
    expect(progress()).toBe(25);
    await act(async () => finish('installed'));
  });

  it('names an empty failure "安装失败" and can be put off', async () => {
    handlers.install_update = () => Promise.reject('');
    const { onClose } = renderDialog({});
    fireEvent.click(installButton());
    await settle();
    expect(screen.getByText('安装失败')).toBeTruthy();
    fireEvent.click(screen.getByText('以后再说'));
    fireEvent.click(screen.getByTestId('update-dialog-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
