import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appWindow, emit, invoke, isNative, listen, openUrl, pluginFetch } from './native';

type Handler = (cmd: string, payload: Record<string, unknown>) => { ok: boolean; value?: unknown; error?: unknown };

let calls: { cmd: string; payload: Record<string, unknown> }[];

function standIn(handler: Handler) {
  window.__PELMAR_STAND_IN__ = async (message: string) => {
    const { cmd, payload: text } = JSON.parse(message) as { cmd: string; payload: string };
    const payload = JSON.parse(text) as Record<string, unknown>;
    calls.push({ cmd, payload });
    return JSON.stringify(handler(cmd, payload));
  };
}

beforeEach(() => {
  calls = [];
});

afterEach(() => {
  delete window.__PELMAR_STAND_IN__;
  delete window.__PELMAR_IPC__;
});

describe('invoke', () => {
  it('sends the command and its arguments and answers the value', async () => {
    standIn(() => ({ ok: true, value: '1.4.0' }));
    expect(isNative()).toBe(true);
    await expect(invoke('get_app_version')).resolves.toBe('1.4.0');
    await invoke('read_pelmar_config', { key: 'gateway' });
    expect(calls).toEqual([
      { cmd: 'get_app_version', payload: {} },
      { cmd: 'read_pelmar_config', payload: { key: 'gateway' } },
    ]);
  });

  it('rejects with the error value as it came', async () => {
    standIn((cmd) => ({ ok: false, error: `Command ${cmd} not found` }));
    await expect(invoke('get_os_name')).rejects.toBe('Command get_os_name not found');
    // @ts-expect-error a name outside the native command table does not compile
    await expect(invoke('get_app_versio')).rejects.toBe('Command get_app_versio not found');
  });

  it('rejects when there is no native side', async () => {
    expect(isNative()).toBe(false);
    await expect(invoke('get_app_version')).rejects.toThrow('not available');
  });
});

describe('the message handler', () => {
  let posted: string[];
  let refusal: Error | null;
  beforeEach(() => {
    posted = [];
    refusal = null;
    window.webkit = { messageHandlers: { pelmar: { postMessage: async (message: string) => {
      posted.push(message);
      if (refusal) throw refusal;
      return undefined;
    } } } };
  });
  afterEach(() => {
    delete window.webkit;
  });
  // What each post carried: its answer number and its request.
  const requests = () => posted.map((text) => {
    const [, reply, request] = /^(\d+) (.*)$/s.exec(text) ?? [];
    return { reply: Number(reply), request: JSON.parse(request) as { cmd: string; payload: string } };
  });

  it('settles each request with the answer given its number, in whatever order they come', async () => {
    const version = invoke('get_app_version');
    const config = invoke('read_pelmar_config', { key: 'gateway' });
    const [first, second] = requests();
    expect([first.request, second.request]).toEqual([
      { cmd: 'get_app_version', payload: '{}' },
      { cmd: 'read_pelmar_config', payload: '{"key":"gateway"}' },
    ]);
    expect(first.reply).not.toBe(second.reply);
    // An answer to a number this page never drew (a request of the page before a reload).
    window.__PELMAR_IPC__!.answer(first.reply + second.reply, JSON.stringify({ ok: true, value: 'stale' }));
    window.__PELMAR_IPC__!.answer(second.reply, JSON.stringify({ ok: false, error: 'no such key' }));
    window.__PELMAR_IPC__!.answer(first.reply, JSON.stringify({ ok: true, value: '1.4.0' }));
    await expect(config).rejects.toBe('no such key');
    await expect(version).resolves.toBe('1.4.0');
    // A second answer to a settled request changes nothing.
    window.__PELMAR_IPC__!.answer(first.reply, JSON.stringify({ ok: true, value: 'again' }));
    await expect(version).resolves.toBe('1.4.0');
  });

  it('rejects a request the handler refused to take', async () => {
    refusal = new Error('the handler is gone');
    await expect(invoke('get_app_version')).rejects.toThrow('the handler is gone');
  });
});

describe('events', () => {
  it('delivers native events to the listener until it stops listening', async () => {
    standIn((cmd) => (cmd === 'plugin:event|listen' ? { ok: true, value: 41 } : { ok: true, value: null }));
    const seen: unknown[] = [];
    const stop = await listen<{ scopes: string[] }>('gateway:connected', (event) => seen.push(event));
    const { handler } = calls[0].payload as { handler: number };
    expect(calls[0]).toEqual({ cmd: 'plugin:event|listen', payload: { event: 'gateway:connected', handler } });

    // What the native side evaluates in the page for each listener.
    window.__PELMAR_IPC__!.dispatch({ event: 'gateway:connected', id: 41, handler, payload: { scopes: ['a'] } });
    window.__PELMAR_IPC__!.dispatch({ event: 'gateway:connected', id: 41, handler: handler + 100, payload: 'other' });
    expect(seen).toEqual([{ event: 'gateway:connected', id: 41, payload: { scopes: ['a'] } }]);

    await stop();
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', payload: { event: 'gateway:connected', eventId: 41 } });
    window.__PELMAR_IPC__!.dispatch({ event: 'gateway:connected', id: 41, handler, payload: 'late' });
    expect(seen).toHaveLength(1);
  });

  it("drops events for a listener of the page before a reload", async () => {
    standIn((cmd) => (cmd === 'plugin:event|listen' ? { ok: true, value: calls.length } : { ok: true, value: null }));
    vi.resetModules();
    const before = await import('./native');
    await before.listen('gateway:event', () => {
      throw new Error('the page before is gone');
    });
    const stale = (calls[0].payload as { handler: number }).handler;
    // The reload: a new window and a new instance of this module.
    delete window.__PELMAR_IPC__;
    vi.resetModules();
    const after = await import('./native');
    const seen: string[] = [];
    await after.listen('gateway:connected', (event) => seen.push(event.event));
    const { handler } = calls[1].payload as { handler: number };
    expect(handler).not.toBe(stale);
    // The old page's listen reached the native side after this page committed, so the native
    // side files it under this page and hands it this page's events.
    window.__PELMAR_IPC__!.dispatch({ event: 'gateway:event', id: 1, handler: stale, payload: {} });
    window.__PELMAR_IPC__!.dispatch({ event: 'gateway:connected', id: 2, handler, payload: {} });
    expect(seen).toEqual(['gateway:connected']);
  });

  it('forgets the listener when listening is refused', async () => {
    standIn(() => ({ ok: false, error: 'invalid event name' }));
    await expect(listen('bad name', () => {})).rejects.toBe('invalid event name');
  });

  it('emits through the event plugin', async () => {
    standIn(() => ({ ok: true, value: null }));
    await emit('ping', { n: 1 });
    expect(calls).toEqual([{ cmd: 'plugin:event|emit', payload: { event: 'ping', payload: { n: 1 } } }]);
  });
});

describe('window and opener', () => {
  it('maps window operations to the window plugin', async () => {
    standIn(() => ({ ok: true, value: null }));
    await appWindow.minimize();
    await appWindow.toggleMaximize();
    await appWindow.startDragging();
    await appWindow.close();
    await openUrl('https://example.com/x');
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|start_dragging',
      'plugin:window|close',
      'plugin:opener|open_url',
    ]);
    expect(calls[4].payload).toEqual({ url: 'https://example.com/x' });
  });
});

describe('pluginFetch', () => {
  it('sends the request through the HTTP plugin and rebuilds the response', async () => {
    standIn((cmd) => {
      if (cmd === 'plugin:http|fetch') return { ok: true, value: 7 };
      if (cmd === 'plugin:http|fetch_send') {
        return { ok: true, value: { status: 201, statusText: 'Created', url: 'https://chat.example/api/x', headers: [['content-type', 'text/plain']], rid: 7 } };
      }
      return { ok: true, value: btoa('héllo'.normalize()) };
    });
    const response = await pluginFetch('https://chat.example/api/x', { method: 'POST', body: 'ab', headers: { 'x-a': '1' } });
    const config = (calls[0].payload as { clientConfig: { method: string; url: string; headers: [string, string][]; data: string } }).clientConfig;
    expect(config.method).toBe('POST');
    expect(config.url).toBe('https://chat.example/api/x');
    expect(config.headers).toContainEqual(['x-a', '1']);
    expect(atob(config.data)).toBe('ab');
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body']);
    expect(response.status).toBe(201);
    expect(response.statusText).toBe('Created');
    expect(response.url).toBe('https://chat.example/api/x');
    expect(response.headers.get('content-type')).toBe('text/plain');
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(Uint8Array.from('héllo', (c) => c.charCodeAt(0)));
  });

  it('fails with the plugin refusal', async () => {
    standIn(() => ({ ok: false, error: 'url not allowed on the configured scope: https://other.example/' }));
    await expect(pluginFetch('https://other.example/')).rejects.toBe('url not allowed on the configured scope: https://other.example/');
  });
});
