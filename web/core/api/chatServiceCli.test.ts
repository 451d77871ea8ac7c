// @vitest-environment node
// The chat service stand-in as a separate process: its start line and admin routes.
import { spawn, type ChildProcess } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const script = fileURLToPath(new URL('../../../tools/stand-ins/chat-service.mjs', import.meta.url));
let child: ChildProcess;
let url: string;

async function call(path: string, init: RequestInit = {}): Promise<[number, any]> {
  const response = await fetch(url + path, init);
  const text = await response.text();
  return [response.status, text ? JSON.parse(text) : null];
}

const json = (method: string, body: unknown): RequestInit => ({ method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

beforeAll(async () => {
  child = spawn(process.execPath, [script, '--empty'], { env: { ...process.env, CHAT_SERVICE_PORT: '0' }, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  const started = JSON.parse(line);
  expect(started.url).toBe(`http://127.0.0.1:${started.port}`);
  expect(started.ws).toBe(`ws://127.0.0.1:${started.port}/ws`);
  url = started.url;
});

afterAll(() => {
  child.kill('SIGTERM');
});

describe('stand-in process', () => {
  it('starts empty with --empty, creates users and tokens through the admin route', async () => {
    const [status] = await call('/api/auth/login', json('POST', { login_type: 'id', account: 'alice', password: 'alice-pass' }));
    expect(status).toBe(400);
    const [, created] = await call('/__admin/users', json('POST', { username: 'erin', password: 'pw' }));
    expect(created.user).toMatchObject({ username: 'erin' });
    expect(created.user.id).toHaveLength(6);
    const [ok, account] = await call(`/api/users/${created.user.id}/account`, { headers: { Authorization: `Bearer ${created.token}` } });
    expect([ok, account.username]).toEqual([200, 'erin']);
  });

  it('fails the next call of a path as told, once, and logs every call with its status', async () => {
    await call('/__admin/log', { method: 'DELETE' });
    await call('/__admin/fail', json('POST', { path: '/api/pelmar/version', status: 418, body: { message: '稍后再试' } }));
    expect(await call('/api/pelmar/version')).toEqual([418, { message: '稍后再试' }]);
    expect((await call('/api/pelmar/version'))[0]).toBe(200);
    const [, log] = await call('/__admin/log');
    expect(log.map((e: any) => [e.method, e.path, e.status])).toEqual([['GET', '/api/pelmar/version', 418], ['GET', '/api/pelmar/version', 200]]);
  });

  it('answers unknown paths 404, known paths with another method 405 and calls without a token 401', async () => {
    expect((await call('/api/nothing'))[0]).toBe(404);
    expect((await call('/api/communities/reorder'))[0]).toBe(405);
    expect(await call('/api/communities')).toEqual([401, { message: '未登录或登录已过期' }]);
  });
});
