import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeStandIn, removeNativeStandIn, type CommandHandler, type NativeStandIn } from '../testing/nativeStandIn';

type Module = typeof import('./deviceId');

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8)';
const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)';

let native: NativeStandIn;

function fail(error: string): CommandHandler {
  return () => {
    throw error;
  };
}

// A fresh module per test: its caches live as long as the page.
async function load(handlers: Record<string, CommandHandler> = {}): Promise<Module> {
  native = installNativeStandIn(handlers);
  vi.resetModules();
  return import('./deviceId');
}

function navigatorIs(platform: string, userAgent: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
}

function expectedBrowserHash(): string {
  const source = `${navigator.platform}|${navigator.hardwareConcurrency}|${screen.width}x${screen.height}|${navigator.language}`;
  return `browser-${btoa(source).slice(0, 16)}`;
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  removeNativeStandIn();
  vi.restoreAllMocks();
});

describe('getMachineHash', () => {
  it('takes the native hash, keeps it in web storage and asks only once per page', async () => {
    const { getMachineHash } = await load({ get_machine_hash: () => 'abc123' });
    const [first, second] = await Promise.all([getMachineHash(), getMachineHash()]);
    expect([first, second]).toEqual(['abc123', 'abc123']);
    expect(localStorage.getItem('machine_hash')).toBe('abc123');
    localStorage.setItem('machine_hash', 'changed');
    expect(await getMachineHash()).toBe('abc123');
    expect(native.callsOf('get_machine_hash')).toHaveLength(1);
  });

  it.each([
    ['fails', fail('no such command')],
    ['answers empty', () => ''],
  ])('uses the stored hash when the command %s', async (_what, handler) => {
    localStorage.setItem('machine_hash', 'kept-hash');
    const { getMachineHash } = await load({ get_machine_hash: handler });
    expect(await getMachineHash()).toBe('kept-hash');
  });

  it.each([[null], [''], ['machine_old']])('falls back to the browser hash over a stored %j', async (stored) => {
    if (stored !== null) localStorage.setItem('machine_hash', stored);
    const { getMachineHash } = await load({ get_machine_hash: fail('gone') });
    const hash = await getMachineHash();
    expect(hash).toBe(expectedBrowserHash());
    expect(hash).toMatch(/^browser-.{16}$/);
    expect(localStorage.getItem('machine_hash')).toBe(hash);
    expect(console.log).toHaveBeenCalledWith('[deviceId] browser fallback machineHash:', hash);
    // Cached: the failing command is not asked again.
    expect(await getMachineHash()).toBe(hash);
    expect(native.callsOf('get_machine_hash')).toHaveLength(1);
  });
});

describe('getDeviceName', () => {
  it('takes the native name once per page', async () => {
    const { getDeviceName } = await load({ get_device_name: () => 'ann-laptop' });
    expect(await getDeviceName()).toBe('ann-laptop');
    expect(await getDeviceName()).toBe('ann-laptop');
    expect(native.callsOf('get_device_name')).toHaveLength(1);
  });

  it.each([
    [WINDOWS_UA, 'Windows PC'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Mac'],
    [ANDROID_UA, 'Linux PC'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux PC'],
    ['Mozilla/5.0 (Android 14; Mobile)', 'Android Device'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0)', 'iOS Device'],
    ['curl/8.0', 'Unknown Device'],
  ])('answers "Unknown Device" from the native side: %s gives %s', async (ua, name) => {
    navigatorIs('', ua);
    const { getDeviceName } = await load({ get_device_name: () => 'Unknown Device' });
    expect(await getDeviceName()).toBe(name);
  });

  it('falls back to the user agent when the command fails', async () => {
    navigatorIs('', WINDOWS_UA);
    const { getDeviceName } = await load({ get_device_name: fail('gone') });
    expect(await getDeviceName()).toBe('Windows PC');
  });
});

describe('getOS', () => {
  it('takes what get_os_name answers, every time', async () => {
    const { getOS } = await load({ get_os_name: () => 'HaikuOS' });
    expect(await getOS()).toBe('HaikuOS');
    expect(await getOS()).toBe('HaikuOS');
    expect(native.callsOf('get_os_name')).toHaveLength(2);
  });

  it.each([
    ['Win32', 'Mozilla/5.0 (X11; Linux x86_64)', 'Windows'],
    ['MacIntel', WINDOWS_UA, 'macOS'],
    ['Linux armv8l', ANDROID_UA, 'Linux'],
    ['Android', '', 'Android'],
    ['iPhone', '', 'iOS'],
    ['', WINDOWS_UA, 'Windows'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
    ['', IPHONE_UA, 'iOS'],
    ['', 'Mozilla/5.0 (X11; Linux x86_64)', 'Linux'],
    ['', ANDROID_UA, 'Android'],
    ['', 'curl/8.0', 'Unknown'],
  ])('without the command: platform %j, agent %j gives %s', async (platform, ua, os) => {
    navigatorIs(platform, ua);
    const { getOS } = await load({});
    expect(await getOS()).toBe(os);
  });
});
