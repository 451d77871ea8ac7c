import type { IncomingHttpHeaders } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startLocalServer, type LocalServer } from '../testing/localServer';

// Loads the client afresh with the chat service at `apiUrl`, optionally with a stubbed transport.
async function loadClient(apiUrl: string, transport?: (url: string, init: RequestInit) => Promise<Response>) {
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl }));
  if (transport) vi.doMock('../service/transport', () => ({ apiFetch: transport }));
  else vi.doUnmock('../service/transport');
  return import('./client');
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.doUnmock('../service/transport');
});

describe('request against a local service', () => {
  let server: LocalServer;
  let base: string;
  let seen: { method?: string; url?: string; headers: IncomingHttpHeaders; body: string }[];
  const answers: Record<string, [number, string, string]> = {
    '/ok': [200, 'application/json', '{"id":7}'],
    '/bad-message': [400, 'application/json', '{"message":"名称已存在"}'],
    '/bad-error': [400, 'application/json', '{"error":"名称已存在"}'],
    '/bad-empty-message': [422, 'application/json', '{"message":""}'],
    '/bad-text': [500, 'text/plain', 'Internal Server Error'],
    '/not-json': [200, 'text/html', '<html></html>'],
    '/empty': [200, 'application/json', ''],
    '/no-content': [204, 'application/json', ''],
  };

  beforeAll(async () => {
    server = await startLocalServer((req, body, res) => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const [status, type, text] = answers[req.url ?? ''] ?? answers['/ok'];
      res.writeHead(status, { 'Content-Type': type });
      res.end(text);
    });
    base = server.base;
  });

  afterAll(() => server.close());

  beforeEach(() => {
    seen = [];
  });

  it.each([
    ['GET', undefined, undefined, ''],
    ['DELETE', undefined, undefined, ''],
    ['PUT', undefined, 'application/json', ''],
    ['PATCH', undefined, 'application/json', ''],
    ['POST', '{"a":"é"}', 'application/json', '{"a":"é"}'],
    ['DELETE', '{"ids":[1]}', 'application/json', '{"ids":[1]}'],
  ])('%s with body %s carries the content type %s', async (method, body, type, sent) => {
    const { ApiClient } = await loadClient(base);
    await expect(new ApiClient().request('/ok', { method, body })).resolves.toEqual({ id: 7 });
    expect(seen).toHaveLength(1);
    expect(seen[0].method).toBe(method);
    expect(seen[0].url).toBe('/ok');
    expect(seen[0].headers['content-type']).toBe(type);
    expect(seen[0].body).toBe(sent);
  });

  it('defaults to GET; caller headers add to and override its own, the token overrides the caller', async () => {
    const { ApiClient } = await loadClient(base);
    const client = new ApiClient();
    await client.request('/ok', { headers: { Authorization: 'Basic caller', 'X-Trace': '1' } });
    expect(seen[0].method).toBe('GET');
    expect(seen[0].headers.authorization).toBe('Basic caller');
    expect(seen[0].headers['x-trace']).toBe('1');

    client.setToken('tok');
    await client.request('/ok', { method: 'POST', body: '{}', headers: { authorization: 'Basic caller', 'content-type': 'text/plain' } });
    expect(seen[1].headers.authorization).toBe('Bearer tok');
    expect(seen[1].headers['content-type']).toBe('text/plain');
  });

  it.each([
    ['/bad-message', '名称已存在'],
    ['/bad-error', 'HTTP 400'],
    ['/bad-empty-message', 'HTTP 422'],
    ['/bad-text', 'Request failed (HTTP 500)'],
  ])('an error answer of %s fails with "%s"', async (path, text) => {
    const { ApiClient } = await loadClient(base);
    await expect(new ApiClient().request(path)).rejects.toThrow(new Error(text));
  });

  it('a successful answer that is not JSON fails with the parse error', async () => {
    const { ApiClient } = await loadClient(base);
    await expect(new ApiClient().request('/not-json')).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([
    ['/empty', 'GET'],
    ['/no-content', 'DELETE'],
  ])('a successful answer %s without a body is a success with no data', async (path, method) => {
    const { ApiClient } = await loadClient(base);
    await expect(new ApiClient().request(path, { method })).resolves.toBeUndefined();
  });

  it('appends the path to the base without a separator', async () => {
    const { ApiClient } = await loadClient(`${base}/`);
    await new ApiClient().request('/ok');
    expect(seen[0].url).toBe('//ok');
  });

  it('passes a network failure through', async () => {
    const { ApiClient } = await loadClient('http://127.0.0.1:1');
    await expect(new ApiClient().request('/ok')).rejects.toThrow(TypeError);
  });

  it('uploads an avatar as a multipart form without its own headers', async () => {
    const { ApiClient } = await loadClient(base);
    const client = new ApiClient();
    client.setToken('tok');
    // A text field: the test environment's fetch can't serialise the DOM stand-in's blobs.
    vi.spyOn(FormData.prototype, 'append').mockImplementation(function (this: FormData, name: string) {
      (FormData.prototype.set as (name: string, value: string) => void).call(this, name, 'PNGDATA');
    });
    await expect(client.uploadAvatar(new Blob(['x']))).resolves.toEqual({ id: 7 });
    expect(seen[0].method).toBe('POST');
    expect(seen[0].url).toBe('/api/upload/avatar');
    expect(seen[0].headers.authorization).toBeUndefined();
    expect(seen[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(seen[0].body).toContain('name="file"');
    expect(seen[0].body).toContain('PNGDATA');
  });
});

describe('request with a stubbed transport', () => {
  const BASE = 'https://chat.test';

  it('aborts a call after 30 s; the timer of a settled call never fires', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const signals: AbortSignal[] = [];
    const { ApiClient } = await loadClient(BASE, (url, init) => {
      signals.push(init.signal!);
      if (url.endsWith('/hang')) {
        return new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }
      return Promise.resolve(url.endsWith('/fail') ? json(500, {}) : json(200, []));
    });
    const client = new ApiClient();
    await client.request('/fast');
    await expect(client.request('/fail')).rejects.toThrow('HTTP 500');

    const pending = client.request('/hang');
    const outcome = expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(signals[2].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(signals.map((signal) => signal.aborted)).toEqual([false, false, true]);
  });

  it('after 401s clears the token once, calls back once in 60 s, and again after that', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const sent: (string | undefined)[] = [];
    const { ApiClient } = await loadClient(BASE, async (_url, init) => {
      sent.push((init.headers as Record<string, string>).Authorization);
      return json(401, { message: '登录已过期' });
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = new ApiClient();
    const callback = vi.fn();
    client.onUnauthorized(callback);
    client.setToken('tok');

    await expect(client.request('/api/a')).rejects.toThrow('登录已过期');
    expect(callback).not.toHaveBeenCalled(); // not inside the failing call
    expect(client.token).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith();

    vi.setSystemTime(1_000_000 + 12_500);
    await expect(client.request('/api/b')).rejects.toThrow('登录已过期');
    await vi.advanceTimersByTimeAsync(0);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls.map((call) => call[0])).toEqual(['[API] 401 on /api/a ← 首次触发', '[API] 401 on /api/b (距首次 13s) [token 已清]']);
    expect(sent).toEqual(['Bearer tok', undefined]);

    const clear = vi.spyOn(client, 'clearToken');
    vi.setSystemTime(1_000_000 + 61_000);
    await expect(client.request('/api/c')).rejects.toThrow();
    await vi.advanceTimersByTimeAsync(0);
    expect(callback).toHaveBeenCalledTimes(2);
    expect(clear).not.toHaveBeenCalled();
    expect(warn.mock.calls[2][0]).toBe('[API] 401 on /api/c (距首次 61s) [token 已清]');
  });

  it('several 401s at once drop the token and schedule the callback once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const { ApiClient } = await loadClient(BASE, async () => json(401, {}));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = new ApiClient();
    const callback = vi.fn();
    client.onUnauthorized(callback);
    client.setToken('tok');
    const clear = vi.spyOn(client, 'clearToken');
    const results = await Promise.allSettled([client.request('/a'), client.request('/b'), client.request('/c')]);
    expect(results.map((r) => r.status)).toEqual(['rejected', 'rejected', 'rejected']);
    expect((results[0] as PromiseRejectedResult).reason.message).toBe('HTTP 401');
    await vi.advanceTimersByTimeAsync(0);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it('setToken restarts the 401 bookkeeping; a 401 without a callback only logs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const { ApiClient } = await loadClient(BASE, async () => json(401, {}));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = new ApiClient();
    client.setToken('one');
    await expect(client.request('/a')).rejects.toThrow('HTTP 401');
    await vi.advanceTimersByTimeAsync(0);
    client.setToken('two');
    expect([client.token, client.tokenAlreadyCleared, client.last401ToastTime]).toEqual(['two', false, 0]);
    await expect(client.request('/b')).rejects.toThrow('HTTP 401');
    expect(warn.mock.calls.map((call) => call[0])).toEqual(['[API] 401 on /a ← 首次触发', '[API] 401 on /b ← 首次触发']);
    expect(client.token).toBeNull();
  });

  it('clearToken keeps the 401 bookkeeping', async () => {
    const { ApiClient } = await loadClient(BASE, async () => json(200, {}));
    const client = new ApiClient();
    client.setToken('t');
    client.tokenAlreadyCleared = true;
    client.last401ToastTime = 5;
    client.clearToken();
    expect([client.token, client.tokenAlreadyCleared, client.last401ToastTime]).toEqual([null, true, 5]);
  });

  it.each(['uploadAvatar', 'uploadBotAvatar'] as const)('%s answered 401 fails with "Upload failed" and keeps the token', async (method) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const calls: [string, RequestInit][] = [];
    const { ApiClient } = await loadClient(BASE, async (url, init) => {
      calls.push([url, init]);
      return json(401, { message: 'expired' });
    });
    const client = new ApiClient();
    const callback = vi.fn();
    client.onUnauthorized(callback);
    client.setToken('tok');
    const file = new Blob(['png']);
    await expect(client[method](file)).rejects.toThrow(new Error('Upload failed'));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.token).toBe('tok');
    expect(callback).not.toHaveBeenCalled();
    const [url, init] = calls[0];
    expect(url).toBe('https://chat.test/api/upload/avatar');
    expect(init.headers).toBeUndefined();
    expect(init.signal).toBeUndefined();
    expect((init.body as FormData).get('file')).toBeInstanceOf(Blob);
  });

  it('generateMessageId writes whole seconds and six random digits', async () => {
    const { ApiClient } = await loadClient(BASE, async () => json(200, {}));
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_500);
    const random = vi.spyOn(Math, 'random').mockReturnValue(42.5 / 1_000_000);
    const client = new ApiClient();
    expect(client.generateMessageId()).toBe('1700000000000042');
    random.mockReturnValue(0.9999999);
    expect(client.generateMessageId()).toBe('1700000000999999');
    random.mockReturnValue(0);
    expect(client.generateMessageId()).toBe('1700000000000000');
  });

  it('the front end holds one client, created without a token', async () => {
    const first = await loadClient(BASE, async () => json(200, {}));
    expect(first.apiClient).toBeInstanceOf(first.ApiClient);
    expect(first.apiClient.token).toBeNull();
  });
});
