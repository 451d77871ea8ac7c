import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));

import { VersionSection } from './VersionSection';
import { API_BASE_URL } from '../../core/service/config';
import { settle } from '../../core/testing/settle';

let handlers: Record<string, () => unknown>;

beforeEach(() => {
  handlers = {
    get_app_version: () => '1.4.0',
    get_platform: () => ({ platform: 'linux', package_type: 'deb', need_sudo: true }),
    get_update_server: () => 'https://updates.example:8443',
    check_update: () => ({ has_update: true, latest_version: '1.5.0', current_version: '1.4.0', download_url: 'https://u/p.deb', need_sudo: true }),
  };
  native.invoke.mockReset().mockImplementation(async (cmd: string) => handlers[cmd]());
});

afterEach(() => cleanup());

async function renderSection() {
  render(<VersionSection />);
  await settle();
}

const mainButton = () => screen.getByTestId('version-section').querySelector('.version-foot button') as HTMLButtonElement;

describe('VersionSection', () => {
  const serverRow = () => screen.getByText('服务器').parentElement!.textContent;

  it('shows the version, the platform and the update server without its scheme', async () => {
    await renderSection();
    expect(screen.getByTestId('version-value').textContent).toBe('v1.4.0');
    expect(screen.getByText('🐧 Linux')).toBeTruthy();
    expect(serverRow()).toContain('updates.example:8443');
    expect(serverRow()).not.toContain(API_BASE_URL.replace(/^https?:\/\//, ''));
    expect(mainButton().textContent).toBe(' 升级检查');
  });

  it('shows "?" for the update server when it cannot be read', async () => {
    handlers.get_update_server = () => Promise.reject('x');
    await renderSection();
    expect(serverRow()).toMatch(/\?$/);
  });

  it.each([
    [() => Promise.reject('x'), () => 'darwin', '?', '🍎 macOS'],
    [() => null, () => Promise.reject('x'), '?', '🐧 Linux'],
    [() => '2.0.0', () => 'Windows_NT', '2.0.0', '🪟 Windows'],
  ] as [() => unknown, () => unknown, string, string][])('reads the version and platform answers %#', async (version, platform, shownVersion, shownPlatform) => {
    handlers.get_app_version = version;
    handlers.get_platform = platform;
    await renderSection();
    expect(screen.getByTestId('version-value').textContent).toBe(`v${shownVersion}`);
    expect(screen.getByText(shownPlatform)).toBeTruthy();
  });

  it('offers the upgrade and opens the dialog with the answer', async () => {
    await renderSection();
    fireEvent.click(mainButton());
    await settle();
    expect(screen.getByTestId('version-chip').textContent).toBe('⬆ 有新版本 最新: v1.5.0');
    expect(mainButton().textContent).toBe(' 升级到 v1.5.0');
    fireEvent.click(mainButton());
    expect(screen.getByTestId('update-dialog')).toBeTruthy();
    expect(mainButton().textContent).toBe(' 安装中...');
    expect(mainButton().disabled).toBe(true);
    fireEvent.click(screen.getByText('以后再说'));
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    // the section's own check does not read the service's changelog
    expect(native.invoke.mock.calls.map((c) => c[0])).toEqual(['get_app_version', 'get_update_server', 'get_platform', 'check_update']);
  });

  it('leaves the upgrade button without effect when the answer has no download URL', async () => {
    handlers.check_update = () => ({ has_update: true, latest_version: '' });
    await renderSection();
    fireEvent.click(mainButton());
    await settle();
    expect(mainButton().textContent).toBe(' 升级到 v最新');
    fireEvent.click(mainButton());
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });

  it.each([
    [() => ({ has_update: false }), '✅ 已是最新', ' 已是最新版本'],
    [() => Promise.reject('网络错误: down'), '❌ 检查失败', ' 重试'],
  ])('shows the result of a check %#, and the button checks again', async (answer, chip, label) => {
    handlers.check_update = answer;
    await renderSection();
    fireEvent.click(mainButton());
    await settle();
    expect(screen.getByTestId('version-chip').textContent).toBe(chip);
    expect(mainButton().textContent).toBe(label);
    expect(mainButton().disabled).toBe(false);
    handlers.check_update = () => ({ has_update: true, latest_version: '1.5.0', download_url: 'https://u/p.deb' });
    fireEvent.click(mainButton());
    await settle();
    expect(native.invoke.mock.calls.filter((c) => c[0] === 'check_update')).toHaveLength(2);
    expect(mainButton().textContent).toBe(' 升级到 v1.5.0');
  });

  it('makes one check for two quick presses', async () => {
    let answer: (info: unknown) => void = () => {};
    handlers.check_update = () => new Promise((resolve) => (answer = resolve));
    await renderSection();
    fireEvent.click(mainButton());
    fireEvent.click(mainButton());
    await settle();
    answer({ has_update: false });
    await settle();
    expect(native.invoke.mock.calls.filter((c) => c[0] === 'check_update')).toHaveLength(1);
    expect(mainButton().disabled).toBe(false);
  });

  it('shows "检查中..." while checking', async () => {
    handlers.check_update = () => new Promise(() => {});
    await renderSection();
    fireEvent.click(mainButton());
    await settle();
    expect(screen.getByTestId('version-chip').textContent).toBe('🔄 检查中');
    expect(mainButton().textContent).toBe(' 检查中...');
    expect(mainButton().disabled).toBe(true);
  });
});
