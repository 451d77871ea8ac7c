import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeStandIn, removeNativeStandIn, type NativeStandIn } from '../testing/nativeStandIn';

async function loadTransport() {
  vi.resetModules();
  return import('./transport');
}

interface ProxyAnswer {
  status: number;
  status_text: string;
  headers: [string, string][];
  url: string;
  body: number[];
}

function answer(status: number, body = '', headers: [string, string][] = []): ProxyAnswer {
  return { status, status_text: status === 200 ? 'OK' : '', headers, url: 'https://chat.test/x', body: Array.from(new TextEncoder().encode(body)) };
}

let native: NativeStandIn;
let proxyAnswer: ProxyAnswer;

beforeEach(() => {
  proxyAnswer = answer(200, '{"ok":true}', [['content-type', 'application/json']]);
  native = installNativeStandIn({
    get_platform: () => ({ platform: 'windows', package_type: 'msi', need_sudo: false }),
    pelmar_fetch: () => proxyAnswer,
  });
});

afterEach(() => {
  removeNativeStandIn();
  vi.restoreAllMocks();
});

function sentRequest(index = 0) {
  return native.callsOf('pelmar_fetch')[index].req as { method: string; url: string; headers: [string, string][]; body: number[] | null };
}

function bytesOf(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

describe('detectPlatform', () => {
  it.each([
    ['windows', { platform: 'windows' }, 'Linux x86_64', 'windows'],
    ['linux', { platform: 'linux' }, 'Win32', 'other'],
    ['no platform field', {}, 'Win32', 'other'],
  ])('get_platform answering %s gives the answer', async (_case, info, reported, expected) => {
    native.handlers.get_platform = () => info;
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(reported);
    const { detectPlatform } = await loadTransport();
    await expect(detectPlatform()).resolves.toBe(expected);
  });

  it.each([
    ['Win32', 'windows'],
    ['WINDOWS', 'windows'],
    ['Linux x86_64', 'other'],
    ['MacIntel', 'other'],
    ['', 'other'],
  ])('when get_platform fails, the web view reporting "%s" gives %s', async (reported, expected) => {
    delete native.handlers.get_platform;
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(reported);
    const { detectPlatform } = await loadTransport();
    await expect(detectPlatform()).resolves.toBe(expected);
  });

  it('keeps the first answer; calls before it each ask', async () => {
    const { detectPlatform } = await loadTransport();
    const [first, second] = await Promise.all([detectPlatform(), detectPlatform()]);
    expect([first, second]).toEqual(['windows', 'windows']);
    native.handlers.get_platform = () => ({ platform: 'linux' });
    await expect(detectPlatform()).resolves.toBe('windows');
    expect(native.callsOf('get_platform')).toHaveLength(2);
  });
});

describe('proxyFetch', () => {
  it.each([
    ['a text', 'https://chat.test/api/a?b=1', 'https://chat.test/api/a?b=1'],
    ['a URL object', new URL('https://chat.test/api/a?b=1'), 'https://chat.test/api/a?b=1'],
    ['a request object', new Request('https://chat.test/api/r', { method: 'DELETE' }), 'https://chat.test/api/r'],
  ])('takes the URL of %s, the method only from the options', async (_case, input, url) => {
    const { proxyFetch } = await loadTransport();
    await proxyFetch(input);
    expect(sentRequest()).toEqual({ method: 'GET', url, headers: [], body: null });
  });

  it.each([
    ['a header map', new Headers([['X-B', '2'], ['x-a', '1'], ['X-A', '3']]), [['x-a', '1, 3'], ['x-b', '2']]],
    ['a list of pairs', [['X-B', '2'], ['X-A', '1'], ['X-A', '3']] as [string, string][], [['X-B', '2'], ['X-A', '1'], ['X-A', '3']]],
    ['a plain record', { 'Content-Type': 'application/json', Authorization: 'Bearer t' }, [['Content-Type', 'application/json'], ['Authorization', 'Bearer t']]],
  ])('sends the headers of %s', async (_case, headers, pairs) => {
    const { proxyFetch } = await loadTransport();
    await proxyFetch('https://chat.test/', { method: 'POST', headers });
    expect(sentRequest().method).toBe('POST');
    expect(sentRequest().headers).toEqual(pairs);
  });

  const buffer = new Uint8Array([9, 1, 2, 3, 4, 9]);
  it.each([
    ['a text with non-ASCII characters', () => '{"t":"你好 é"}', bytesOf('{"t":"你好 é"}')],
    ['a byte array', () => new Uint8Array([0, 255, 7]), [0, 255, 7]],
    ['a view on part of a buffer', () => new DataView(buffer.buffer, 1, 4), [1, 2, 3, 4]],
    ['a typed view on part of a buffer', () => buffer.subarray(2, 5), [2, 3, 4]],
    ['a raw buffer', () => new Uint8Array([5, 6]).buffer, [5, 6]],
    ['a blob', () => new Blob(['ab', new Uint8Array([0, 200])]), [97, 98, 0, 200]],
    ['null', () => null, null],
    ['URL-encoded parameters', () => new URLSearchParams({ a: '1' }), null],
    ['a multipart form', () => new FormData(), null],
    ['a stream', () => new ReadableStream(), null],
  ])('sends the bytes of %s', async (_case, makeBody, bytes) => {
    const { proxyFetch } = await loadTransport();
    await proxyFetch('https://chat.test/', { method: 'PUT', body: makeBody() as BodyInit | null });
    expect(sentRequest().body).toEqual(bytes);
  });

  it('builds the response from the answer; repeated headers combine', async () => {
    proxyAnswer = { ...answer(201, 'créé', [['Set-Thing', 'a'], ['content-type', 'text/plain'], ['set-thing', 'b']]), status_text: 'Created' };
    const { proxyFetch } = await loadTransport();
    const response = await proxyFetch('https://chat.test/');
    expect(response.status).toBe(201);
    expect(response.statusText).toBe('Created');
    expect(response.ok).toBe(true);
    expect(response.headers.get('set-thing')).toBe('a, b');
    expect(response.headers.get('content-type')).toBe('text/plain');
    await expect(response.text()).resolves.toBe('créé');
  });

  it.each([204, 205, 304])('an answer of %s has no body', async (status) => {
    proxyAnswer = answer(status, 'ignored');
    const { proxyFetch } = await loadTransport();
    const response = await proxyFetch('https://chat.test/');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    await expect(response.text()).resolves.toBe('');
  });

  it('an informational answer keeps its status and has no body', async () => {
    proxyAnswer = answer(101, 'ignored');
    const { proxyFetch } = await loadTransport();
    const response = await proxyFetch('https://chat.test/');
    expect(response.status).toBe(101);
    expect(response.ok).toBe(false);
    await expect(response.text()).resolves.toBe('');
  });

  it('an error status is a response, a native failure rejects with its text', async () => {
    proxyAnswer = answer(503, '{"message":"down"}');
    const { proxyFetch } = await loadTransport();
    const response = await proxyFetch('https://chat.test/');
    expect(response.status).toBe(503);
    await expect(response.json()).resolves.toEqual({ message: 'down' });

    native.handlers.pelmar_fetch = () => {
      throw 'Request failed: Could not resolve host';
    };
    await expect(proxyFetch('https://chat.test/')).rejects.toBe('Request failed: Could not resolve host');
  });

  it('does not pass the abort signal on', async () => {
    const { proxyFetch } = await loadTransport();
    const controller = new AbortController();
    controller.abort();
    const response = await proxyFetch('https://chat.test/', { signal: controller.signal });
    expect(response.status).toBe(200);
    expect(Object.keys(sentRequest())).toEqual(['method', 'url', 'headers', 'body']);
  });
});

describe('apiFetch on Windows', () => {
  function pluginHandlers() {
    native.handlers['plugin:http|fetch'] = () => 7;
    native.handlers['plugin:http|fetch_send'] = () => ({ status: 200, statusText: 'OK', url: 'https://chat.test/api/upload/avatar', headers: [], rid: 7 });
    native.handlers['plugin:http|fetch_read_body'] = () => btoa('{"url":"/avatars/a.png"}');
  }

  it('sends JSON requests through the proxy', async () => {
    pluginHandlers();
    const { apiFetch } = await loadTransport();
    const response = await apiFetch('https://chat.test/api/x', { method: 'POST', body: '{"a":"ü"}', headers: { 'Content-Type': 'application/json' } });
    await expect(response.json()).resolves.toEqual({ ok: true });
    expect(sentRequest()).toEqual({ method: 'POST', url: 'https://chat.test/api/x', headers: [['Content-Type', 'application/json']], body: bytesOf('{"a":"ü"}') });
    expect(native.callsOf('plugin:http|fetch')).toEqual([]);
  });

  it('sends a multipart form through the plugin fetch, never the proxy', async () => {
    pluginHandlers();
    const { apiFetch, loadPluginFetch } = await loadTransport();
    const form = new FormData();
    // A text field: the test environment's fetch can't serialise the DOM stand-in's blobs.
    form.append('file', 'png');
    const response = await apiFetch(new URL('https://chat.test/api/upload/avatar'), { method: 'POST', body: form });
    await expect(response.json()).resolves.toEqual({ url: '/avatars/a.png' });
    const [sent] = native.callsOf('plugin:http|fetch') as { clientConfig: { method: string; url: string } }[];
    expect(sent.clientConfig).toMatchObject({ method: 'POST', url: 'https://chat.test/api/upload/avatar' });
    expect(native.callsOf('pelmar_fetch')).toEqual([]);
    expect(await loadPluginFetch()).toBe(await loadPluginFetch());
  });

  it('passes on the plugin scope refusal', async () => {
    native.handlers['plugin:http|fetch'] = (payload) => {
      throw `url not allowed on the configured scope: ${(payload.clientConfig as { url: string }).url}`;
    };
    const { apiFetch } = await loadTransport();
    await expect(apiFetch('https://other.test/api/upload/avatar', { method: 'POST', body: new FormData() })).rejects.toBe(
      'url not allowed on the configured scope: https://other.test/api/upload/avatar',
    );
  });
});

describe('apiFetch elsewhere', () => {
  let server: Server;
  let base: string;
  const seen: { method?: string; url?: string; body: string; type?: string }[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, body, type: req.headers['content-type'] });
        if (req.url === '/slow') return; // never answers; the caller aborts
        res.writeHead(req.url === '/missing' ? 404 : 200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ path: req.url }));
      });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  beforeEach(() => {
    seen.length = 0;
    native.handlers.get_platform = () => ({ platform: 'linux' });
  });

  it('uses the web view fetch with the options as given', async () => {
    const { apiFetch } = await loadTransport();
    const response = await apiFetch(`${base}/api/y`, { method: 'PATCH', body: '{"n":1}', headers: { 'Content-Type': 'application/json' } });
    await expect(response.json()).resolves.toEqual({ path: '/api/y' });
    expect(seen).toEqual([{ method: 'PATCH', url: '/api/y', body: '{"n":1}', type: 'application/json' }]);
    const missing = await apiFetch(`${base}/missing`);
    expect(missing.status).toBe(404);
    expect(native.callsOf('pelmar_fetch')).toEqual([]);
  });

  it('honours the abort signal', async () => {
    const { apiFetch } = await loadTransport();
    const controller = new AbortController();
    const pending = apiFetch(`${base}/slow`, { signal: controller.signal });
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});
