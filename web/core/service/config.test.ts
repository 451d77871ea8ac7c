import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appInfo } from '../appInfo';
import { credentialStoreHandlers, installNativeStandIn, removeNativeStandIn, type NativeStandIn } from '../testing/nativeStandIn';

const RECORD = 'pelmar-gateway';

async function loadConfig() {
  vi.resetModules();
  return import('./config');
}

function record(): unknown {
  const text = localStorage.getItem(RECORD);
  return text === null ? null : JSON.parse(text);
}

let secrets: Map<string, string>;
let store: { unavailable?: string };
let native: NativeStandIn;
let settingsFile: unknown;

beforeEach(() => {
  localStorage.clear();
  secrets = new Map();
  store = {};
  settingsFile = null;
  native = installNativeStandIn({
    ...credentialStoreHandlers(secrets, store),
    read_pelmar_config: () => settingsFile,
    write_pelmar_config: (payload) => {
      settingsFile = payload.value;
      return null;
    },
  });
});

afterEach(() => {
  removeNativeStandIn();
  vi.restoreAllMocks();
});

describe('the record as shown', () => {
  it.each([
    ['no record', null, {}],
    ['a record that is not JSON', '{apiUrl:', {}],
    ['a record that is not an object', '["https://chat.test"]', {}],
    ['a record', JSON.stringify({ apiUrl: 'https://chat.test', timeout: 5 }), { apiUrl: 'https://chat.test', timeout: 5 }],
  ])('with %s it reads %j', async (_case, stored, shown) => {
    if (stored !== null) localStorage.setItem(RECORD, stored);
    const config = await loadConfig();
    expect(config.readGatewayRecord()).toEqual(shown);
    expect(localStorage.getItem(RECORD)).toBe(stored);
  });
});

describe('addresses', () => {
  it.each([
    ['no record', null, appInfo.chatBaseUrl],
    ['a record that is not JSON', '{apiUrl:', appInfo.chatBaseUrl],
    ['a record that is not an object', '"https://chat.test"', appInfo.chatBaseUrl],
    ['an empty apiUrl', JSON.stringify({ apiUrl: '' }), appInfo.chatBaseUrl],
    ['an apiUrl that is not text', JSON.stringify({ apiUrl: 7 }), appInfo.chatBaseUrl],
    ['an apiUrl', JSON.stringify({ apiUrl: 'https://chat.test', wsUrl: 'wss://other/ws' }), 'https://chat.test'],
  ])('with %s the base is computed once at load', async (_case, stored, base) => {
    if (stored !== null) localStorage.setItem(RECORD, stored);
    const config = await loadConfig();
    expect(config.API_BASE_URL).toBe(base);
    expect(config.readApiBaseUrl()).toBe(base);
    localStorage.setItem(RECORD, JSON.stringify({ apiUrl: 'https://later.test' }));
    expect(config.API_BASE_URL).toBe(base);
    expect(config.readApiBaseUrl()).toBe('https://later.test');
  });

  it.each([
    ['https://chat.test', 'wss://chat.test/ws'],
    ['http://127.0.0.1:8080', 'ws://127.0.0.1:8080/ws'],
    ['https://chat.test/', 'wss://chat.test//ws'],
  ])('the realtime socket of %s is %s', async (apiUrl, socket) => {
    localStorage.setItem(RECORD, JSON.stringify({ apiUrl }));
    const config = await loadConfig();
    expect(config.SERVER_WS_URL).toBe(socket);
    expect(config.GATEWAY_WS_URL).toBe('ws://127.0.0.1:18789');
  });

  it('the built-in socket address follows the built-in base', async () => {
    const config = await loadConfig();
    expect(config.SERVER_WS_URL).toBe(appInfo.chatBaseUrl.replace(/^https/, 'wss') + '/ws');
  });
});

describe('gateway token', () => {
  it('reads the token from the credential store, "" when there is none', async () => {
    const { getGatewayToken } = await loadConfig();
    await expect(getGatewayToken()).resolves.toBe('');
    secrets.set('token', 'tok-1');
    await expect(getGatewayToken()).resolves.toBe('tok-1');
  });

  it('gives "" when the store is unavailable or the record is not JSON', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(RECORD, '{not json');
    secrets.set('token', 'tok-1');
    await expect((await loadConfig()).getGatewayToken()).resolves.toBe('tok-1');
    store.unavailable = '凭据存储不可用: no session bus';
    await expect((await loadConfig()).getGatewayToken()).resolves.toBe('');
  });

  it('asks the store once: a token read, saved or taken from openclaw.json is known for the run', async () => {
    secrets.set('token', 'stored');
    const reads = () => native.callsOf('get_gateway_token_secret').length;
    const first = await loadConfig();
    await expect(first.getGatewayToken()).resolves.toBe('stored');
    await expect(first.getGatewayToken()).resolves.toBe('stored');
    expect(reads()).toBe(1);
    await first.setGatewayToken('saved');
    await expect(first.getGatewayToken()).resolves.toBe('saved');
    expect(reads()).toBe(1);

    // At start the token of openclaw.json is the run's token: the store is neither read nor written.
    const next = await loadConfig();
    next.adoptConfigGatewayToken('from-config');
    await expect(next.getGatewayToken()).resolves.toBe('from-config');
    expect(reads()).toBe(1);
    expect(native.callsOf('set_gateway_token_secret')).toEqual([{ token: 'saved' }]);
    expect(secrets.get('token')).toBe('saved');
  });

  it('moves a plain token of the record into the store once and drops the field', async () => {
    localStorage.setItem(RECORD, JSON.stringify({ apiUrl: 'https://chat.test', gwToken: 'plain', timeout: 5000 }));
    const { getGatewayToken } = await loadConfig();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await expect(getGatewayToken()).resolves.toBe('plain');
    expect(secrets.get('token')).toBe('plain');
    expect(record()).toEqual({ apiUrl: 'https://chat.test', timeout: 5000 });
    await getGatewayToken();
    expect(native.callsOf('set_gateway_token_secret')).toEqual([{ token: 'plain' }]);
  });

  it('keeps a plain token where it is while the store is unavailable', async () => {
    localStorage.setItem(RECORD, JSON.stringify({ gwToken: 'plain' }));
    store.unavailable = '凭据存储不可用: locked';
    const { getGatewayToken } = await loadConfig();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(getGatewayToken()).resolves.toBe('plain');
    expect(record()).toEqual({ gwToken: 'plain' });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[Config]'), '凭据存储不可用: locked');
  });

  it('drops an empty plain token without touching the store', async () => {
    localStorage.setItem(RECORD, JSON.stringify({ gwToken: '', wsUrl: 'ws://x' }));
    secrets.set('token', 'kept');
    const { getGatewayToken } = await loadConfig();
    await expect(getGatewayToken()).resolves.toBe('kept');
    expect(record()).toEqual({ wsUrl: 'ws://x' });
    expect(native.callsOf('set_gateway_token_secret')).toEqual([]);
  });

  it('setGatewayToken files the token, or fails and keeps it nowhere', async () => {
    localStorage.setItem(RECORD, JSON.stringify({ apiUrl: 'https://chat.test', gwToken: 'old' }));
    const { setGatewayToken } = await loadConfig();
    await setGatewayToken('new');
    expect(secrets.get('token')).toBe('new');
    expect(record()).toEqual({ apiUrl: 'https://chat.test' });

    await setGatewayToken('');
    expect(secrets.has('token')).toBe(false);

    store.unavailable = '凭据存储不可用: locked';
    await expect(setGatewayToken('third')).rejects.toBe('凭据存储不可用: locked');
    expect(record()).toEqual({ apiUrl: 'https://chat.test' });
  });
});

describe('settings-store mirror', () => {
  it.each([
    ['the record without its token', JSON.stringify({ apiUrl: 'https://a.test', gwToken: 'secret', timeout: 1 }), { apiUrl: 'https://a.test', timeout: 1 }],
    ['an empty object when there is no record', null, {}],
  ])('saveGatewayConfigToFile writes %s', async (_case, stored, written) => {
    if (stored !== null) localStorage.setItem(RECORD, stored);
    const { saveGatewayConfigToFile } = await loadConfig();
    saveGatewayConfigToFile();
    await vi.waitFor(() => expect(native.callsOf('write_pelmar_config')).toEqual([{ key: 'gateway', value: written }]));
  });

  it('saveGatewayConfigToFile ignores a record that is not JSON and a failing write', async () => {
    localStorage.setItem(RECORD, '{oops');
    const { saveGatewayConfigToFile } = await loadConfig();
    saveGatewayConfigToFile();
    localStorage.setItem(RECORD, '{}');
    native.handlers.write_pelmar_config = () => {
      throw '写入配置失败: disk full';
    };
    saveGatewayConfigToFile();
    await vi.waitFor(() => expect(native.callsOf('write_pelmar_config')).toEqual([{ key: 'gateway', value: {} }]));
  });

  it('restores apiUrl and moves the saved token into the store and out of the file', async () => {
    localStorage.setItem(RECORD, JSON.stringify({ apiUrl: 'https://old.test', wsUrl: 'ws://mine', timeout: 10, gwToken: 'stale' }));
    settingsFile = { apiUrl: 'https://new.test', gwToken: 'from-file', wsUrl: 'ws://file', timeout: 99 };
    const { restoreGatewayConfigFromFile, API_BASE_URL } = await loadConfig();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await restoreGatewayConfigFromFile();
    expect(record()).toEqual({ apiUrl: 'https://new.test', wsUrl: 'ws://mine', timeout: 10 });
    expect(secrets.get('token')).toBe('from-file');
    expect(settingsFile).toEqual({ apiUrl: 'https://new.test', wsUrl: 'ws://file', timeout: 99 });
    expect(log).toHaveBeenCalledWith('[Config] Restored gateway config from file');
    expect(API_BASE_URL).toBe('https://old.test');
  });

  it('restores apiUrl but leaves the file alone when the store is unavailable', async () => {
    settingsFile = { apiUrl: 'https://new.test', gwToken: 'from-file' };
    store.unavailable = '凭据存储不可用: locked';
    const { restoreGatewayConfigFromFile } = await loadConfig();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await restoreGatewayConfigFromFile();
    expect(record()).toEqual({ apiUrl: 'https://new.test' });
    expect(settingsFile).toEqual({ apiUrl: 'https://new.test', gwToken: 'from-file' });
    expect(native.callsOf('write_pelmar_config')).toEqual([]);
  });

  it.each([
    ['only wsUrl', { wsUrl: 'ws://x', timeout: 5 }],
    ['empty fields', { apiUrl: '', gwToken: '' }],
    ['nothing', null],
    ['a list', ['https://x']],
  ])('a settings entry with %s restores nothing and logs nothing', async (_case, saved) => {
    settingsFile = saved;
    const { restoreGatewayConfigFromFile } = await loadConfig();
    const log = vi.spyOn(console, 'log');
    await restoreGatewayConfigFromFile();
    expect(record()).toBeNull();
    expect(log).not.toHaveBeenCalled();
    expect(native.calls.map((call) => call.cmd)).toEqual(['read_pelmar_config']);
  });

  it('ignores a failing read and a local record that is not JSON', async () => {
    native.handlers.read_pelmar_config = () => {
      throw 'boom';
    };
    const { restoreGatewayConfigFromFile } = await loadConfig();
    await expect(restoreGatewayConfigFromFile()).resolves.toBeUndefined();

    native.handlers.read_pelmar_config = () => ({ apiUrl: 'https://new.test' });
    localStorage.setItem(RECORD, '{oops');
    await expect(restoreGatewayConfigFromFile()).resolves.toBeUndefined();
    expect(localStorage.getItem(RECORD)).toBe('{oops');
  });
});
