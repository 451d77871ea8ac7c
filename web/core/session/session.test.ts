import { act, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerResponse } from 'node:http';
import { startLocalServer, type LocalServer } from '../testing/localServer';
import { installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';

// The chat service: every request is held until the test answers it.
let server: LocalServer;
const held: { url: string; auth: string | undefined; res: ServerResponse }[] = [];
const answer = (index: number, status = 200, body: unknown = { ok: true }) => {
  const [request] = held.splice(index, 1);
  request.res.writeHead(status, { 'Content-Type': 'application/json' });
  request.res.end(JSON.stringify(body));
};
const waitHeld = (count: number) => vi.waitFor(() => expect(held.length).toBeGreaterThanOrEqual(count), { timeout: 5000 });

let core: {
  session: typeof import('.');
  store: typeof import('../store');
  api: typeof import('../api/client');
  native: typeof import('../native');
  failure: typeof import('../failure');
};

const ALICE = { id: 'u00001', username: 'alice' };
const BOB = { id: 'u00002', username: 'bob' };

beforeAll(async () => {
  server = await startLocalServer((req, _body, res) => held.push({ url: req.url ?? '', auth: req.headers.authorization, res }));
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: server.base }));
  vi.resetModules();
  const [session, store, api, native, failure] = await Promise.all([
    import('.'),
    import('../store'),
    import('../api/client'),
    import('../native'),
    import('../failure'),
  ]);
  core = { session, store, api, native, failure };
});

afterAll(async () => {
  while (held.length > 0) answer(0);
  await server.close();
  localStorage.clear();
});

const store = () => core.store.useAppStore.getState();
const signIn = (token: string, user: { id: string; username: string }) => act(() => void core.session.signIn(token, user));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  core.store.useAppStore.setState({ ...core.store.initialAppData() });
  signIn('tok-a', ALICE);
});

afterEach(() => {
  while (held.length > 0) answer(0);
  removeNativeStandIn();
  core.session.onSessionExpired(null);
  vi.restoreAllMocks();
});

describe('a session per sign-in', () => {
  it.each([
    ['a sign-out', 'signed out', () => core.session.signOut()],
    ['an expired session', 'signed out', () => core.session.dropSignIn()],
    ['another user signing in', 'switched', () => void core.session.signIn('tok-b', BOB)],
  ])('ends at %s: its parts hear why while it lives, are disposed, and the next user has a new one', (_what, why, leave) => {
    const session = core.session.currentSession()!;
    expect(session.userId).toBe(ALICE.id);
    const heard: string[] = [];
    const part = new core.session.SessionPart('probe', (owner) => ({
      leaving: (reason: string) => heard.push(`${reason} while ${owner.live ? 'live' : 'ended'}`),
      dispose: () => heard.push('disposed'),
    }));
    expect(part.of(session)).toBe(part.of(session));
    leave();
    expect(session.live).toBe(false);
    expect(session.signal.aborted).toBe(true);
    expect(heard).toEqual([`${why} while live`, 'disposed']);
    expect(part.of(session)).toBeNull();
    expect(core.session.currentSession()).not.toBe(session);
  });

  it('lasts through a new token of the same user, whose requests then carry it', async () => {
    const session = core.session.currentSession()!;
    signIn('tok-a2', { ...ALICE });
    expect(core.session.currentSession()).toBe(session);
    expect(core.api.apiClient.token).toBe('tok-a2');
    const call = core.api.apiClient.request('/api/a');
    await waitHeld(1);
    expect(held[0].auth).toBe('Bearer tok-a2');
    answer(0);
    await expect(call).resolves.toEqual({ ok: true });
  });

  it("ends the session's timers and child scopes with it", () => {
    vi.useFakeTimers();
    try {
      const session = core.session.currentSession()!;
      const ticks = vi.fn();
      session.setInterval('tick', ticks, 1000);
      const child = session.child('dialog opening');
      vi.advanceTimersByTime(2000);
      expect(ticks).toHaveBeenCalledTimes(2);
      act(() => core.session.signOut());
      vi.advanceTimersByTime(5000);
      expect(ticks).toHaveBeenCalledTimes(2);
      expect(child.live).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('answers settle only while their session lives', () => {
  it.each([
    ['a success', 200, { ok: true }],
    ['a failure', 500, { message: '服务器错误' }],
    ['a 401', 401, { message: '未登录或登录已过期' }],
  ])("%s answered after the switch to bob rejects as 'session ended', is worded as nothing, and leaves bob signed in", async (_what, status, body) => {
    const expired = vi.fn();
    core.session.onSessionExpired(expired);
    const call = core.api.apiClient.request('/api/profile', { method: 'PUT', body: '{}' });
    const outcome = call.then(
      () => 'resolved',
      (error) => error,
    );
    await waitHeld(1);
    expect(held[0].auth).toBe('Bearer tok-a');
    signIn('tok-b', BOB);
    answer(0, status, body);
    const error = await outcome;
    expect(core.session.isSessionEnded(error)).toBe(true);
    expect(core.failure.failureText(error, '保存失败', '保存失败：')).toBe('');
    // Once the late answer has been read, a 401's sign-out would be due in the next task.
    await vi.waitFor(() => expect(console.debug).toHaveBeenCalledWith('[Session] answer to request arrived after its sign-in ended, dropped'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(expired).not.toHaveBeenCalled();
    expect(store().serverUser?.id).toBe(BOB.id);
    expect(core.api.apiClient.token).toBe('tok-b');
  });

  it('a 401 to its own token ends the session (after the current step), and only that one', async () => {
    const expired = vi.fn();
    core.session.onSessionExpired(expired);
    const session = core.session.currentSession()!;
    const call = core.api.apiClient.request('/api/me');
    await waitHeld(1);
    answer(0, 401, { message: '未登录或登录已过期' });
    await expect(call).rejects.toThrow('未登录或登录已过期');
    await vi.waitFor(() => expect(store().serverUser).toBeNull());
    expect(expired).toHaveBeenCalledTimes(1);
    expect(session.live).toBe(false);
  });

  it('a native command answered after the sign-out rejects; one for the page arrives', async () => {
    const answers: ((value: unknown) => void)[] = [];
    installNativeStandIn({ check_update: () => new Promise((resolve) => answers.push(resolve)) });
    const forUser = core.native.invoke('check_update').then(
      () => 'arrived',
      (error) => (core.session.isSessionEnded(error) ? 'session ended' : error),
    );
    const forPage = core.native.invokeForPage('check_update');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    act(() => core.session.signOut());
    for (const give of answers) give('value');
    await expect(forUser).resolves.toBe('session ended');
    await expect(forPage).resolves.toBe('value');
  });

  it('work given to an ended session is refused without being sent', async () => {
    const session = core.session.currentSession()!;
    const client = core.api.apiClient.in(session);
    act(() => core.session.signOut());
    await expect(client.getUserProfile(ALICE.id)).rejects.toSatisfy(core.session.isSessionEnded);
    // A request made afterwards is the first the service sees.
    void core.api.apiClient.request('/api/after').catch(() => {});
    await waitHeld(1);
    expect(held.map((request) => request.url)).toEqual(['/api/after']);
  });
});

describe('opening scope', () => {
  it('is one per opening: closing, unmounting or signing out ends it', () => {
    const view = renderHook(({ open }) => core.session.useOpeningScope(open), { initialProps: { open: true } });
    const first = view.result.current();
    expect(first.live).toBe(true);
    view.rerender({ open: false });
    expect(first.live).toBe(false);
    expect(view.result.current().live).toBe(false);
    view.rerender({ open: true });
    const second = view.result.current();
    expect(second.live).toBe(true);
    expect(second).not.toBe(first);
    act(() => core.session.signOut());
    expect(second.live).toBe(false);
    view.rerender({ open: false });
    view.rerender({ open: true });
    const third = view.result.current();
    view.unmount();
    expect(third.live).toBe(false);
  });

  it('ended by the component (a form the user edits) stays ended while open', () => {
    const view = renderHook(() => core.session.useOpeningScope(true, 'form'));
    view.result.current().end();
    view.rerender();
    expect(view.result.current().live).toBe(false);
  });

  it("settles an opening's requests with the session's token while it lives, and rejects them once it closed", async () => {
    const view = renderHook(({ open }) => core.session.useOpeningScope(open), { initialProps: { open: true } });
    const client = core.api.apiClient.in(view.result.current());
    const search = client.searchUsers('bob');
    await waitHeld(1);
    expect(held[0].auth).toBe('Bearer tok-a');
    view.rerender({ open: false });
    answer(0, 200, [{ id: BOB.id }]);
    await expect(search).rejects.toSatisfy(core.session.isSessionEnded);
  });
});
