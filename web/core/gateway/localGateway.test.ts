import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { credentialStoreHandlers, installNativeStandIn, removeNativeStandIn, type NativeStandIn } from '../testing/nativeStandIn';
import { ChatCancelled, GUEST_GATEWAY_LIMIT_MS, LocalGatewayClient, localGateway, type GatewayState, type SessionMessage } from '.';
import { settle } from '../testing/settle';
import { forgetGatewayToken, setGatewayToken } from '../service/config';

type ConnectMode = 'ok' | 'fail' | 'reject' | 'already' | 'deferred';

const SCOPES = ['operator.read', 'operator.write', 'operator.admin'];
const EVENTS = ['gateway:connected', 'gateway:disconnected', 'gateway:error', 'gateway:event'];

// The native gateway host as the page sees it: its commands, and its events dispatched to the
// listeners the page registered through the event plugin. The gateway token sits in a
// credential store of its own.
class FakeNative {
  connectMode: ConnectMode = 'ok';
  refuseListen: string | null = null;
  refuseRpc = new Map<string, string>();
  // The gateway's own answers: an error frame for these methods, none at all for `unanswered`,
  // and for `answerLater` only when the test calls answerHeld().
  gatewayErrors = new Map<string, { code: string; message: string; retryable?: boolean; retryAfterMs?: number }>();
  // The payload the gateway answers for a method, from the request's params.
  payloads = new Map<string, (params: Record<string, unknown>) => unknown>();
  // Runs when a request of the method is sent, before it is answered.
  onRpc = new Map<string, () => void>();
  unanswered = new Set<string>();
  answerLater = false;
  private held: (() => void)[] = [];
  refuseDisconnect = false;
  secrets = new Map<string, string>();
  // False: the credential store's read never answers (a keyring prompt left open).
  storeAnswers = true;
  pending: { resolve: (value: string) => void; reject: (error: unknown) => void } | null = null;
  private standIn: NativeStandIn;
  private listeners = new Map<number, { event: string; handler: number }>();
  private nextEventId = 1;
  private nextRpc = 1;

  constructor() {
    const store = credentialStoreHandlers(this.secrets);
    this.standIn = installNativeStandIn({
      ...store,
      get_gateway_token_secret: () => (this.storeAnswers ? store.get_gateway_token_secret() : new Promise(() => {})),
      'plugin:event|listen': ({ event, handler }) => {
        if (event === this.refuseListen) throw 'listen refused';
        const id = this.nextEventId++;
        this.listeners.set(id, { event: event as string, handler: handler as number });
        return id;
      },
      'plugin:event|unlisten': ({ eventId }) => {
        this.listeners.delete(eventId as number);
      },
      connect_gateway: () => this.connect(),
      disconnect_gateway: () => {
        if (this.refuseDisconnect) throw 'gone';
        return 'disconnected';
      },
      gateway_rpc: ({ method, params }) => {
        const refusal = this.refuseRpc.get(method as string);
        if (refusal) throw refusal;
        const id = `req-${this.nextRpc++}`;
        this.onRpc.get(method as string)?.();
        if (!this.unanswered.has(method as string)) {
          const error = this.gatewayErrors.get(method as string);
          const payload = this.payloads.get(method as string)?.(params as Record<string, unknown>) ?? { method, done: true };
          const frame = error ? { type: 'res', id, ok: false, error } : { type: 'res', id, ok: true, payload };
          // The answer may overtake the acknowledgement: by default it does.
          const answer = () => this.emit('gateway:event', frame);
          if (this.answerLater) this.held.push(answer);
          else answer();
        }
        return { sent: true, id };
      },
    });
  }

  get calls() {
    return this.standIn.calls;
  }

  set token(value: string) {
    if (value) this.secrets.set('token', value);
    else this.secrets.delete('token');
  }

  private connect(): string | Promise<string> {
    switch (this.connectMode) {
      case 'ok':
        this.emit('gateway:connected', { scopes: SCOPES });
        return 'connected';
      case 'already':
        return 'already connected';
      case 'fail':
        // A failed handshake: the native side emits the error and fails the command.
        this.emit('gateway:error', 'WS connect: Connection refused');
        throw 'WS connect: Connection refused';
      case 'reject':
        throw 'invalid args';
      case 'deferred':
        return new Promise<string>((resolve, reject) => {
          this.pending = { resolve, reject };
        });
    }
  }

  emit(event: string, payload: unknown) {
    for (const [id, entry] of this.listeners) {
      if (entry.event === event) window.__PELMAR_IPC__!.dispatch({ event, id, handler: entry.handler, payload });
    }
  }

  frame(event: string, payload: unknown) {
    this.emit('gateway:event', { type: 'event', event, payload });
  }

  answerHeld() {
    for (const answer of this.held.splice(0)) answer();
  }

  listenedEvents() {
    return [...this.listeners.values()].map((l) => l.event);
  }

  count(cmd: string) {
    return this.standIn.callsOf(cmd).length;
  }

  rpc() {
    return this.standIn.callsOf('gateway_rpc') as { method: string; params: Record<string, unknown> }[];
  }
}

let native: FakeNative;
let logs: string[];

function logged(text: string) {
  return logs.some((line) => line.includes(text));
}

async function connected(client = new LocalGatewayClient()) {
  native.connectMode = 'ok';
  await client.connect();
  expect(client.getState()).toBe('authenticated');
  return client;
}

function assistant(sessionKey: string, text: string, state?: string): SessionMessage {
  return { sessionKey, state, message: { role: 'assistant', content: text } };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-02T03:04:05Z'));
  localStorage.clear();
  native = new FakeNative();
  forgetGatewayToken();
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a))).join(' '));
    });
  }
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeNativeStandIn();
  delete window.__PELMAR_IPC__;
});

describe('the single instance', () => {
  it('starts disconnected with the configured gateway address', async () => {
    expect(localGateway).toBeInstanceOf(LocalGatewayClient);
    expect(localGateway.getState()).toBe('disconnected');
    expect(localGateway.isReady()).toBe(false);
    expect(LocalGatewayClient.MAX_RECONNECT_DELAY).toBe(10000);
    expect(LocalGatewayClient.MAX_RECONNECT_ATTEMPTS).toBe(20);
  });
});

describe('state transitions', () => {
  type From = GatewayState;
  type Also = 'listeners' | 'scopes' | 'reconnect' | 'rejected' | 'cancelled';
  interface Row {
    from: From;
    event: string;
    to: GatewayState;
    also: Also[];
  }

  // Brings a fresh client into a state; a connect left running is handed back.
  async function reach(from: From) {
    const client = new LocalGatewayClient();
    let running: Promise<void> | null = null;
    if (from === 'authenticated') await connected(client);
    if (from === 'error') {
      native.connectMode = 'reject';
      await client.connect().catch(() => {});
    }
    if (from === 'connecting') {
      native.connectMode = 'deferred';
      running = client.connect();
      running.catch(() => {});
      await settle();
    }
    if (from === 'disconnected') {
      // A client that was connected once and got dropped, so its listeners are in place.
      await connected(client);
      native.emit('gateway:disconnected', null);
    }
    expect(client.getState()).toBe(from);
    return { client, running };
  }

  const any: From[] = ['disconnected', 'connecting', 'authenticated', 'error'];
  const rows: Row[] = [
    { from: 'disconnected', event: 'connect', to: 'connecting', also: [] },
    { from: 'error', event: 'connect', to: 'connecting', also: [] },
    { from: 'connecting', event: 'gateway:connected', to: 'authenticated', also: ['scopes'] },
    { from: 'connecting', event: 'answer "already connected"', to: 'authenticated', also: [] },
    { from: 'connecting', event: 'connect_gateway rejects', to: 'error', also: ['reconnect', 'rejected'] },
    { from: 'connecting', event: '120 s pass', to: 'error', also: ['reconnect', 'rejected'] },
    ...any.map((from): Row => ({ from, event: 'gateway:connected', to: 'authenticated', also: ['scopes'] })),
    ...any.map((from): Row => ({ from, event: 'gateway:disconnected', to: 'disconnected', also: ['reconnect'] })),
    ...any.map((from): Row => ({ from, event: 'gateway:error', to: 'error', also: ['reconnect'] })),
    ...any.map((from): Row => ({ from, event: 'disconnect', to: 'disconnected', also: ['cancelled'] })),
  ];

  it.each(rows)('$from --$event--> $to', async ({ from, event, to, also }) => {
    const { client, running } = await reach(from);
    const seen: GatewayState[] = [];
    client.onStateChange((state) => seen.push(state));
    const connectsBefore = native.count('connect_gateway');
    let outcome: Promise<unknown> | null = running;

    switch (event) {
      case 'connect':
        native.connectMode = 'deferred';
        outcome = client.connect();
        outcome.catch(() => {});
        await settle();
        expect(native.count('connect_gateway')).toBe(connectsBefore + 1);
        break;
      case 'gateway:connected':
        native.emit(event, { scopes: ['operator.read'] });
        break;
      case 'gateway:disconnected':
        native.emit(event, null);
        break;
      case 'gateway:error':
        native.emit(event, 'read error: reset');
        break;
      case 'answer "already connected"':
        native.pending!.resolve('already connected');
        await settle();
        break;
      case 'connect_gateway rejects':
        native.pending!.reject('Hello timeout');
        await settle();
        break;
      case '120 s pass':
        await vi.advanceTimersByTimeAsync(119_999);
        expect(client.getState()).toBe('connecting');
        await vi.advanceTimersByTimeAsync(1);
        break;
      case 'disconnect':
        await client.disconnect();
        break;
    }

    expect(client.getState()).toBe(to);
    expect(seen.at(-1)).toBe(to);
    expect(client.isReady()).toBe(to === 'authenticated');
    if (event === 'connect') expect(native.listenedEvents()).toEqual(EVENTS);
    if (also.includes('scopes')) expect(client.getScopes()).toEqual(['operator.read']);
    if (also.includes('rejected')) {
      const reason = event === '120 s pass' ? new Error('connect_gateway timeout') : 'Hello timeout';
      await expect(outcome).rejects.toEqual(reason);
    }
    if (also.includes('cancelled')) expect(native.listenedEvents()).toEqual([]);

    // A reconnect, when scheduled, asks the native side to connect again 10 s later.
    native.connectMode = 'deferred';
    const connectsNow = native.count('connect_gateway');
    await vi.advanceTimersByTimeAsync(10_000);
    const reconnected = native.count('connect_gateway') > connectsNow;
    expect(reconnected).toBe(also.includes('reconnect'));
  });

  it('tells every listener of every assignment until it unsubscribes', async () => {
    const client = new LocalGatewayClient();
    const a: GatewayState[] = [];
    const b: GatewayState[] = [];
    client.onStateChange((s) => a.push(s));
    const stop = client.onStateChange((s) => b.push(s));
    await connected(client);
    native.emit('gateway:connected', { scopes: SCOPES });
    stop();
    native.emit('gateway:error', 'boom');
    expect(a).toEqual(['connecting', 'authenticated', 'authenticated', 'error']);
    expect(b).toEqual(['connecting', 'authenticated', 'authenticated']);
    expect(logged('[Gateway] Error: boom')).toBe(true);
  });

  it('stores the scopes of the connect, an empty list when the payload has none', async () => {
    const client = await connected();
    expect(client.getScopes()).toEqual(SCOPES);
    native.emit('gateway:connected', null);
    expect(client.getScopes()).toEqual([]);
  });
});

describe('connect', () => {
  it.each([
    { name: 'a stored token is sent and kept', fresh: 'tok-a', overrides: undefined, sent: 'tok-a' },
    { name: 'no stored token: the configured one', fresh: '', overrides: { token: 'tok-b' }, sent: 'tok-b' },
    { name: 'a blank configured token is left out', fresh: '', overrides: { token: '   ' }, sent: undefined },
    { name: 'no token anywhere', fresh: '', overrides: undefined, sent: undefined },
    { name: 'a token handed in wins over the stored one', fresh: 'tok-a', overrides: { token: 'tok-c' }, sent: 'tok-c' },
  ])('$name', async ({ fresh, overrides, sent }) => {
    const client = new LocalGatewayClient();
    native.token = fresh;
    await client.connect(overrides);
    const args = native.calls.find((c) => c.cmd === 'connect_gateway')!.payload;
    expect(args).toEqual(sent === undefined ? { url: 'ws://127.0.0.1:18789' } : { url: 'ws://127.0.0.1:18789', token: sent });
  });

  it('connects with a token handed in while the credential store does not answer', async () => {
    const client = new LocalGatewayClient();
    await settle();
    native.storeAnswers = false;
    const reads = native.count('get_gateway_token_secret');
    await client.connect({ token: 'tok-known' });
    expect(client.getState()).toBe('authenticated');
    expect(native.calls.at(-1)!.payload).toEqual({ url: 'ws://127.0.0.1:18789', token: 'tok-known' });
    expect(native.count('get_gateway_token_secret')).toBe(reads);
  });

  it('asks the credential store at the first connect that needs a token, not at load; a saved token is used next', async () => {
    native.token = 'tok-load';
    const client = new LocalGatewayClient();
    await settle();
    expect(native.count('get_gateway_token_secret')).toBe(0);
    await client.connect({ url: 'ws://127.0.0.1:18790' });
    expect(native.calls.at(-1)!.payload).toEqual({ url: 'ws://127.0.0.1:18790', token: 'tok-load' });

    await client.disconnect();
    await client.connect();
    expect(native.count('get_gateway_token_secret')).toBe(1);
    await setGatewayToken('tok-saved');
    await client.disconnect();
    await client.connect();
    const sent = native.calls.filter((c) => c.cmd === 'connect_gateway').map((c) => c.payload.token);
    expect(sent).toEqual(['tok-load', 'tok-load', 'tok-saved']);
    expect(native.count('get_gateway_token_secret')).toBe(1);
  });

  it.each([
    { state: 'authenticated', line: '[Gateway] Already connected' },
    { state: 'connecting', line: '[Gateway] Already connecting, skip' },
  ])('does nothing while $state', async ({ state, line }) => {
    const client = new LocalGatewayClient();
    if (state === 'authenticated') await connected(client);
    else {
      native.connectMode = 'deferred';
      void client.connect().catch(() => {});
      await settle();
    }
    const before = native.calls.length;
    await client.connect();
    expect(native.calls.length).toBe(before);
    expect(logged(line)).toBe(true);
    expect(client.getState()).toBe(state);
  });

  it('registers the native listeners once, before connecting', async () => {
    const client = new LocalGatewayClient();
    await settle();
    const start = native.calls.length;
    await connected(client);
    const order = native.calls.slice(start).map((c) => (c.cmd === 'plugin:event|listen' ? c.payload.event : c.cmd));
    expect(order).toEqual([...EVENTS, 'get_gateway_token_secret', 'connect_gateway']);
    native.emit('gateway:disconnected', null);
    await client.connect();
    expect(native.count('plugin:event|listen')).toBe(4);
  });

  it('reports a connect failure to the caller and logs it', async () => {
    const client = new LocalGatewayClient();
    native.connectMode = 'fail';
    await expect(client.connect()).rejects.toBe('WS connect: Connection refused');
    expect(client.getState()).toBe('error');
    expect(logged('[Gateway] Connect failed: WS connect: Connection refused')).toBe(true);
  });

  it('a timed-out connect that succeeds later still becomes authenticated', async () => {
    const client = new LocalGatewayClient();
    native.connectMode = 'deferred';
    const attempt = client.connect();
    attempt.catch(() => {});
    await vi.advanceTimersByTimeAsync(120_000);
    await expect(attempt).rejects.toThrow('connect_gateway timeout');
    expect(client.getState()).toBe('error');
    native.emit('gateway:connected', { scopes: SCOPES });
    native.pending!.resolve('connected');
    await settle();
    expect(client.getState()).toBe('authenticated');
  });

  it('when a listener cannot be registered, the connect fails and the next one registers all four', async () => {
    const client = new LocalGatewayClient();
    native.refuseListen = 'gateway:error';
    await expect(client.connect()).rejects.toBe('listen refused');
    expect(client.getState()).toBe('error');
    expect(native.count('connect_gateway')).toBe(0);
    expect(native.listenedEvents()).toEqual([]);

    native.refuseListen = null;
    await client.connect();
    expect(native.listenedEvents()).toEqual(EVENTS);
    expect(client.getState()).toBe('authenticated');
  });
});

describe('disconnect', () => {
  it('ignores a failing native disconnect and drops the listeners', async () => {
    const client = await connected();
    native.refuseDisconnect = true;
    await client.disconnect();
    expect(client.getState()).toBe('disconnected');
    expect(native.listenedEvents()).toEqual([]);
    expect(native.count('disconnect_gateway')).toBe(1);
  });
});

describe('listenForEvents', () => {
  it('follows connections the native side reports without connecting itself', async () => {
    const client = new LocalGatewayClient();
    const states: GatewayState[] = [];
    client.onStateChange((state) => states.push(state));
    await Promise.all([client.listenForEvents(), client.listenForEvents()]);
    await client.listenForEvents();
    expect(native.listenedEvents()).toEqual(EVENTS);
    expect(native.count('connect_gateway')).toBe(0);

    native.emit('gateway:error', 'WS connect: Connection refused');
    native.emit('gateway:connected', { scopes: SCOPES });
    expect(states).toEqual(['error', 'authenticated']);
    expect(client.getScopes()).toEqual(SCOPES);
  });

  it('connect afterwards registers no second set of listeners', async () => {
    const client = new LocalGatewayClient();
    await client.listenForEvents();
    await connected(client);
    expect(native.listenedEvents()).toEqual(EVENTS);
  });

  it('a refused registration leaves none in place, and a later call tries again', async () => {
    const client = new LocalGatewayClient();
    native.refuseListen = 'gateway:error';
    await expect(client.listenForEvents()).rejects.toBe('listen refused');
    expect(native.listenedEvents()).toEqual([]);
    native.refuseListen = null;
    await client.listenForEvents();
    expect(native.listenedEvents()).toEqual(EVENTS);
  });
});

describe('reconnect', () => {
  function attempts() {
    return logs.filter((l) => l.startsWith('[Gateway] Reconnecting in 10s')).map((l) => l.slice('[Gateway] Reconnecting in 10s '.length));
  }

  it('tries again after a fixed 10 s', async () => {
    const client = await connected();
    native.connectMode = 'reject';
    native.emit('gateway:disconnected', null);
    expect(attempts()).toEqual(['(attempt 1/20)']);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(native.count('connect_gateway')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.count('connect_gateway')).toBe(2);
    expect(logged('[Gateway] Reconnect failed: invalid args')).toBe(true);
    // The failed reconnect waits the same 10 s again: no back-off.
    await vi.advanceTimersByTimeAsync(9_999);
    expect(native.count('connect_gateway')).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.count('connect_gateway')).toBe(3);
    expect(client.getState()).toBe('error');
  });

  it('gives up after 20 scheduled attempts', async () => {
    const client = new LocalGatewayClient();
    native.connectMode = 'reject';
    await client.connect().catch(() => {});
    await vi.advanceTimersByTimeAsync(10_000 * 25);
    expect(native.count('connect_gateway')).toBe(21);
    expect(attempts()).toHaveLength(20);
    expect(attempts().at(-1)).toBe('(attempt 20/20)');
    expect(logged('[Gateway] Max reconnect attempts reached, giving up')).toBe(true);

    // Only a successful connect starts the count again.
    native.connectMode = 'ok';
    await client.connect();
    logs = [];
    native.emit('gateway:error', 'reset by peer');
    expect(attempts()).toEqual(['(attempt 1/20)']);
  });

  it('a failed native connect (its event and its rejection) counts once and leaves one timer', async () => {
    const client = new LocalGatewayClient();
    native.connectMode = 'fail';
    await client.connect().catch(() => {});
    expect(attempts()).toEqual(['(attempt 1/20)']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.count('connect_gateway')).toBe(2);
    expect(attempts().slice(1)).toEqual(['(attempt 2/20)']);
    expect(client.getState()).toBe('error');
  });

  it('20 failed native connects after the first are 20 attempts, then it gives up and says so once', async () => {
    const client = new LocalGatewayClient();
    const gaveUp = vi.fn();
    client.onGiveUp(gaveUp);
    native.connectMode = 'fail';
    await client.connect().catch(() => {});
    await vi.advanceTimersByTimeAsync(10_000 * 25);
    expect(native.count('connect_gateway')).toBe(21);
    expect(attempts()).toHaveLength(20);
    expect(gaveUp).toHaveBeenCalledTimes(1);
    expect(client.hasGivenUp()).toBe(true);
    native.emit('gateway:error', 'still down');
    expect(gaveUp).toHaveBeenCalledTimes(1);

    native.connectMode = 'ok';
    await client.connect();
    expect(client.hasGivenUp()).toBe(false);
  });

  it('resets the count when connect_gateway succeeds', async () => {
    const client = new LocalGatewayClient();
    native.connectMode = 'reject';
    await client.connect().catch(() => {});
    await vi.advanceTimersByTimeAsync(20_000);
    expect(attempts().at(-1)).toBe('(attempt 3/20)');
    native.connectMode = 'ok';
    await vi.advanceTimersByTimeAsync(10_000);
    expect(client.getState()).toBe('authenticated');
    native.emit('gateway:disconnected', null);
    expect(attempts().at(-1)).toBe('(attempt 1/20)');
  });

  it('a timer that fires while connected does nothing', async () => {
    const client = await connected();
    native.emit('gateway:error', 'read error');
    await client.connect();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.count('connect_gateway')).toBe(2);
    expect(client.getState()).toBe('authenticated');
  });
});

describe('session keys', () => {
  it.each([
    { agentId: 'openclaw/helper', user: 'channel-c1', key: 'agent:helper:channel-c1' },
    { agentId: 'openclaw-helper', user: 'channel-c1', key: 'agent:helper:channel-c1' },
    { agentId: 'helper', user: 'channel-c1', key: 'agent:helper:channel-c1' },
    { agentId: 'openclaw/helper', user: 'dm-99ab12', key: 'agent:helper:dm-99ab12' },
    { agentId: 'openclaw-helper', user: 'dm-f00dcafe', key: 'agent:helper:dm-f00dcafe' },
    { agentId: 'openclawhelper', user: 'channel-c1', key: 'agent:openclawhelper:channel-c1' },
    { agentId: 'openclaw_helper', user: 'channel-c1', key: 'agent:openclaw_helper:channel-c1' },
    { agentId: 'team/openclaw/helper', user: 'channel-c1', key: 'agent:team/openclaw/helper:channel-c1' },
    { agentId: 'openclaw/helper', user: 'dm-oREAL001', key: 'agent:helper:dm-oreal001' },
  ])('$agentId + $user -> $key', async ({ agentId, user, key }) => {
    const client = await connected();
    const answer = await client.chat({ agentId, message: 'hi', user, channelId: 'c1', idempotencyKey: 'm-1:100000001', channelType: 'group' });
    expect(answer).toEqual({ sessionKey: key, runId: 'm-1:100000001', status: 'started' });
    expect(native.rpc()).toEqual([
      { method: 'sessions.messages.subscribe', params: { key } },
      { method: 'chat.send', params: { sessionKey: key, message: 'hi', idempotencyKey: 'm-1:100000001' } },
    ]);
    expect(logged(`[Gateway] Subscribed: ${key}`)).toBe(true);
  });
});

describe('chat', () => {
  const base = { agentId: 'openclaw/helper', message: 'hello', user: 'channel-c1', channelId: 'c1', idempotencyKey: 'k-1' };
  const readOnly = (params: Record<string, unknown>) => ({ ok: true, key: params.key, entry: { sessionId: 's-1', permissionMode: params.permissionMode } });

  it('subscribes once per session key and connection', async () => {
    const client = await connected();
    await client.chat(base);
    await client.chat({ ...base, message: 'again', idempotencyKey: 'k-2' });
    await client.chat({ ...base, user: 'channel-c2', channelId: 'c2', idempotencyKey: 'k-3' });
    expect(native.rpc().map((r) => r.method)).toEqual([
      'sessions.messages.subscribe',
      'chat.send',
      'chat.send',
      'sessions.messages.subscribe',
      'chat.send',
    ]);
  });

  it("answers the run the gateway names and the status of a repeated key's run", async () => {
    const client = await connected();
    native.payloads.set('chat.send', (params) => ({ runId: params.idempotencyKey, status: 'in_flight' }));
    await expect(client.chat(base)).resolves.toEqual({ sessionKey: 'agent:helper:channel-c1', runId: 'k-1', status: 'in_flight' });
  });

  it("sends a restricted turn to the bot's guest agent, makes its session read-only before every send and gives it the guest time limit, and sends nothing unless the gateway confirms it", async () => {
    const client = await connected();
    native.payloads.set('sessions.patch', readOnly);
    const guest = { ...base, user: 'channel-c1:guest', restricted: true };
    await expect(client.chat(guest)).resolves.toMatchObject({ sessionKey: 'agent:helper-guest:channel-c1:guest' });
    await client.chat({ ...guest, idempotencyKey: 'k-2' });
    const key = 'agent:helper-guest:channel-c1:guest';
    expect(native.rpc()).toEqual([
      { method: 'sessions.messages.subscribe', params: { key } },
      { method: 'sessions.patch', params: { key, permissionMode: 'read-only' } },
      { method: 'chat.send', params: { sessionKey: key, message: 'hello', idempotencyKey: 'k-1', timeoutMs: GUEST_GATEWAY_LIMIT_MS } },
      { method: 'sessions.patch', params: { key, permissionMode: 'read-only' } },
      { method: 'chat.send', params: { sessionKey: key, message: 'hello', idempotencyKey: 'k-2', timeoutMs: GUEST_GATEWAY_LIMIT_MS } },
    ]);

    for (const answer of [() => ({ ok: true, entry: { permissionMode: 'full' } }), () => ({ ok: true })]) {
      native.payloads.set('sessions.patch', answer);
      await expect(client.chat({ ...guest, idempotencyKey: 'k-3' })).rejects.toThrow('the gateway did not make session agent:helper-guest:channel-c1:guest read-only');
    }
    native.payloads.delete('sessions.patch');
    native.gatewayErrors.set('sessions.patch', { code: 'INVALID_REQUEST', message: 'unknown field' });
    await expect(client.chat({ ...guest, idempotencyKey: 'k-4' })).rejects.toThrow('RPC sessions.patch: unknown field');
    expect(native.rpc().filter((r) => r.method === 'chat.send')).toHaveLength(2);
    // The owner's own turn is sent as it is, its session left alone.
    await client.chat({ ...base, idempotencyKey: 'k-5' });
    expect(native.rpc().at(-1)).toEqual({ method: 'chat.send', params: { sessionKey: 'agent:helper:channel-c1', message: 'hello', idempotencyKey: 'k-5' } });
    // A bot whose agent id leaves no room for the guest suffix has no guest agent: nothing is sent.
    const rpcs = native.rpc().length;
    await expect(client.chat({ ...guest, agentId: `openclaw/${'a'.repeat(59)}`, idempotencyKey: 'k-6' })).rejects.toThrow(/has no guest agent/);
    expect(native.rpc()).toHaveLength(rpcs);
  });

  it.each([
    ['its subscribe', 'sessions.messages.subscribe', {}],
    ['the read-only patch of its session', 'sessions.patch', { user: 'channel-c1:guest', restricted: true }],
  ])('sends no chat.send when its asker leaves during %s', async (_case, method, fields) => {
    const client = await connected();
    native.payloads.set('sessions.patch', readOnly);
    const asker = new AbortController();
    native.onRpc.set(method, () => asker.abort());
    await expect(client.chat({ ...base, ...fields, signal: asker.signal })).rejects.toThrow(ChatCancelled);
    expect(native.rpc().map((r) => r.method)).not.toContain('chat.send');
  });

  it('still sends when the subscribe is refused, and subscribes again next time', async () => {
    const client = await connected();
    native.refuseRpc.set('sessions.messages.subscribe', 'channel closed');
    await expect(client.chat(base)).resolves.toMatchObject({ sessionKey: 'agent:helper:channel-c1' });
    expect(logged('[Gateway] Subscribe (non-fatal): RPC sessions.messages.subscribe: channel closed')).toBe(true);
    native.refuseRpc.clear();
    await client.chat(base);
    expect(native.rpc().map((r) => r.method)).toEqual(['sessions.messages.subscribe', 'chat.send', 'sessions.messages.subscribe', 'chat.send']);
  });

  it('fails when chat.send is refused, saying whether the gateway asks for a retry', async () => {
    const client = await connected();
    native.refuseRpc.set('chat.send', 'channel closed');
    await expect(client.chat(base)).rejects.toThrow('RPC chat.send: channel closed');
    native.refuseRpc.clear();
    native.gatewayErrors.set('chat.send', { code: 'UNAVAILABLE', message: 'session transcript is rebuilding; retry shortly', retryable: true, retryAfterMs: 250 });
    await expect(client.chat(base)).rejects.toMatchObject({ message: 'RPC chat.send: session transcript is rebuilding; retry shortly', code: 'UNAVAILABLE', retryable: true, retryAfterMs: 250 });
    native.gatewayErrors.set('chat.send', { code: 'INVALID_REQUEST', message: 'This message ID was already used for different input.' });
    await expect(client.chat(base)).rejects.toMatchObject({ code: 'INVALID_REQUEST', retryable: false, retryAfterMs: undefined });
  });

  it('fails without sending anything while not connected', async () => {
    const client = new LocalGatewayClient();
    await expect(client.chat(base)).rejects.toThrow('Gateway not connected');
    expect(native.count('gateway_rpc')).toBe(0);
  });
});

describe('request', () => {
  it("answers the payload of the gateway's answer frame, not the acknowledgement of the queued frame", async () => {
    const client = await connected();
    await expect(client.request('talk.session.cancelTurn', { sessionId: 'agent:a:dm-1' })).resolves.toEqual({
      method: 'talk.session.cancelTurn',
      done: true,
    });
    native.answerLater = true;
    const later = client.request('channels.list');
    let settled = false;
    void later.finally(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    native.answerHeld();
    await expect(later).resolves.toEqual({ method: 'channels.list', done: true });
    expect(native.rpc()).toEqual([
      { method: 'talk.session.cancelTurn', params: { sessionId: 'agent:a:dm-1' } },
      { method: 'channels.list', params: {} },
    ]);
  });

  it.each([
    { name: 'an error answer', arrange: () => native.gatewayErrors.set('sessions.reset', { code: 'INVALID_REQUEST', message: 'unknown session' }), text: 'RPC sessions.reset: unknown session' },
    { name: 'no answer within 30 s', arrange: () => native.unanswered.add('sessions.reset'), text: 'RPC sessions.reset: no answer from the gateway within 30s' },
  ])('rejects on $name', async ({ arrange, text }) => {
    const client = await connected();
    arrange();
    const outcome = client.request('sessions.reset', { key: 'k' });
    const caught = outcome.catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await caught).toMatchObject({ message: text });
  });

  it.each([
    { name: 'gateway:disconnected', drop: () => native.emit('gateway:disconnected', null) },
    { name: 'gateway:error', drop: () => native.emit('gateway:error', 'read error') },
  ])('a request still waiting when $name arrives is rejected at once', async ({ drop }) => {
    const client = await connected();
    native.unanswered.add('chat.send');
    const caught = client.request('chat.send', {}).catch((error: Error) => error);
    await settle();
    drop();
    expect(await caught).toEqual(new Error('RPC chat.send: the gateway connection ended'));
  });

  it.each<{ state: GatewayState }>([{ state: 'disconnected' }, { state: 'connecting' }, { state: 'error' }])(
    'refuses while $state',
    async ({ state }) => {
      const client = new LocalGatewayClient();
      if (state === 'connecting') {
        native.connectMode = 'deferred';
        void client.connect().catch(() => {});
        await settle();
      }
      if (state === 'error') {
        native.connectMode = 'reject';
        await client.connect().catch(() => {});
      }
      expect(client.getState()).toBe(state);
      await expect(client.request('chat.send', {})).rejects.toThrow('Gateway not connected');
      expect(native.count('gateway_rpc')).toBe(0);
    },
  );

  it('names the method in a native refusal', async () => {
    const client = await connected();
    native.refuseRpc.set('channels.list', 'not connected');
    await expect(client.request('channels.list')).rejects.toThrow(new Error('RPC channels.list: not connected'));
  });
});

describe('routing gateway frames', () => {
  it("hands every assistant message of a subscribed session to each session handler, and logs its length", async () => {
    const client = await connected();
    const first: SessionMessage[] = [];
    const second: SessionMessage[] = [];
    client.onSessionMessage((m) => first.push(m));
    client.onSessionMessage((m) => second.push(m));
    const { sessionKey } = await client.chat({ agentId: 'openclaw/helper', message: 'q', user: 'channel-c1', channelId: 'c1' , idempotencyKey: 'k' });

    const partial = assistant(sessionKey, 'Hel', 'delta');
    const final = assistant(sessionKey, 'Hello', 'final');
    native.frame('session.message', partial);
    native.frame('session.message', final);
    expect(first).toEqual([partial, final]);
    expect(second).toEqual([partial, final]);
    expect(logged('[Gateway] session.message: {"sessionKey":"agent:helper:channel-c1","role":"assistant","contentLength":5,"state":"final"}')).toBe(true);
  });

  it('names the session of a user part with capitals in lower case, as the gateway names it in its frames', async () => {
    const client = await connected();
    const seen: string[] = [];
    client.onSessionMessage((m) => seen.push(LocalGatewayClient.extractContent(m)));
    const { sessionKey } = await client.chat({ agentId: 'openclaw/helper', message: 'q', user: 'dm-1234ABCD', channelId: 'mp-acct-oXYZ1234ABCD' , idempotencyKey: 'k' });
    expect(sessionKey).toBe('agent:helper:dm-1234abcd');
    expect(native.rpc()[0]).toEqual({ method: 'sessions.messages.subscribe', params: { key: 'agent:helper:dm-1234abcd' } });
    native.frame('session.message', assistant('agent:helper:dm-1234abcd', 'answer'));
    expect(seen).toEqual(['answer']);
  });

  it.each([
    { name: 'a user message', payload: { sessionKey: 'agent:helper:channel-c1', message: { role: 'user', content: 'q' } } },
    { name: 'a message without role', payload: { sessionKey: 'agent:helper:channel-c1', message: { content: 'q' } } },
    { name: 'a payload without a message', payload: { sessionKey: 'agent:helper:channel-c1', text: 'q' } },
    { name: 'a payload that is no object', payload: 'agent:helper:channel-c1' },
  ])('$name reaches no session handler', async ({ payload }) => {
    const client = await connected();
    const seen: unknown[] = [];
    client.onSessionMessage((m) => seen.push(m));
    await client.chat({ agentId: 'helper', message: 'q', user: 'channel-c1', channelId: 'c1' , idempotencyKey: 'k' });
    native.frame('session.message', payload);
    expect(seen).toEqual([]);
  });

  it('passes event payloads to the handlers of that name and drops answer frames', async () => {
    const client = await connected();
    const seen: [string, unknown][] = [];
    client.on('agent.status', (p) => seen.push(['first', p]));
    const stop = client.on('agent.status', (p) => seen.push(['second', p]));
    client.on('unknown', (p) => seen.push(['unknown', p]));
    native.frame('agent.status', { busy: true });
    native.emit('gateway:event', { type: 'event', payload: { nameless: 1 } });
    native.emit('gateway:event', { type: 'res', id: 'req-1', ok: true, payload: { busy: false } });
    native.emit('gateway:event', { event: 'agent.status', payload: 'no type' });
    stop();
    native.frame('agent.status', { busy: false });
    expect(seen).toEqual([
      ['first', { busy: true }],
      ['second', { busy: true }],
      ['unknown', { nameless: 1 }],
      ['first', { busy: false }],
    ]);
  });

  it('hands question requests to their handlers', async () => {
    const client = await connected();
    const seen: unknown[] = [];
    client.onQuestionRequested((q) => seen.push(q));
    const question = { id: 'q1', sessionKey: 'agent:helper:dm-1', agentId: 'helper', questions: [{ questionId: 'a', question: 'Which?', options: [{ label: 'x' }] }] };
    native.frame('question.requested', question);
    expect(seen).toEqual([question]);
  });

  it('a failing handler does not keep the next one from the message', async () => {
    const client = await connected();
    const seen: string[] = [];
    client.onSessionMessage(() => {
      throw new Error('broken');
    });
    client.onSessionMessage((m) => seen.push(LocalGatewayClient.extractContent(m)));
    await client.chat({ agentId: 'helper', message: 'q', user: 'channel-c1', channelId: 'c1' , idempotencyKey: 'k' });
    native.frame('session.message', assistant('agent:helper:channel-c1', 'ok'));
    expect(seen).toEqual(['ok']);
    expect(logged('broken')).toBe(true);
  });

  it('stops handing messages to a removed session handler', async () => {
    const client = await connected();
    const seen: unknown[] = [];
    const stop = client.onSessionMessage((m) => seen.push(m));
    await client.chat({ agentId: 'helper', message: 'q', user: 'channel-c1', channelId: 'c1' , idempotencyKey: 'k' });
    stop();
    native.frame('session.message', assistant('agent:helper:channel-c1', 'late'));
    expect(seen).toEqual([]);
  });
});

describe('after a reconnect', () => {
  it.each([
    { name: 'gateway:disconnected', drop: () => native.emit('gateway:disconnected', null) },
    { name: 'gateway:error', drop: () => native.emit('gateway:error', 'read error') },
  ])('after $name: sessions subscribe again and the handlers stay', async ({ drop }) => {
    const client = await connected();
    const seen: string[] = [];
    const events: unknown[] = [];
    const states: GatewayState[] = [];
    client.onSessionMessage((m) => seen.push(LocalGatewayClient.extractContent(m)));
    client.on('agent.status', (p) => events.push(p));
    client.onStateChange((s) => states.push(s));
    const chat = { agentId: 'helper', message: 'q', user: 'channel-c1', channelId: 'c1', idempotencyKey: 'k' };
    await client.chat(chat);

    drop();
    expect(logged('[Gateway] Clearing session state (1 subscribed sessions)')).toBe(true);
    native.connectMode = 'ok';
    await vi.advanceTimersByTimeAsync(10_000);
    expect(client.getState()).toBe('authenticated');
    expect(states.at(-1)).toBe('authenticated');
    expect(native.count('plugin:event|listen')).toBe(4);

    await client.chat(chat);
    expect(native.rpc().map((r) => r.method)).toEqual(['sessions.messages.subscribe', 'chat.send', 'sessions.messages.subscribe', 'chat.send']);
    native.frame('session.message', assistant('agent:helper:channel-c1', 'fresh'));
    native.frame('agent.status', 'up');
    expect(seen).toEqual(['fresh']);
    expect(events).toEqual(['up']);
  });
});

describe('resetSession', () => {
  const key = 'agent:helper:dm-1';

  async function chatted() {
    const client = await connected();
    await client.chat({ agentId: 'helper', message: 'q', user: 'dm-1', channelId: 'dm-1' , idempotencyKey: 'k' });
    return { client };
  }
  // The next chat into the session subscribes its messages again, or not.
  const subscribesAgain = async (client: LocalGatewayClient) => {
    await client.chat({ agentId: 'helper', message: 'q', user: 'dm-1', channelId: 'dm-1' , idempotencyKey: 'k' });
    return native.rpc().at(-2)!.method === 'sessions.messages.subscribe';
  };

  it('resets the session and forgets it', async () => {
    const { client } = await chatted();
    await client.resetSession(key);
    expect(native.rpc().at(-1)).toEqual({ method: 'sessions.reset', params: { key } });
    expect(logged(`[Gateway] Session reset: ${key}`)).toBe(true);
    expect(await subscribesAgain(client)).toBe(true);
  });

  it('deletes the session when the reset is refused', async () => {
    const { client } = await chatted();
    native.refuseRpc.set('sessions.reset', 'channel closed');
    await client.resetSession(key);
    expect(native.rpc().slice(-2)).toEqual([
      { method: 'sessions.reset', params: { key } },
      { method: 'sessions.delete', params: { key, deleteTranscript: true, emitLifecycleHooks: false } },
    ]);
    expect(logged('[Gateway] sessions.reset failed, fallback to sessions.delete: RPC sessions.reset: channel closed')).toBe(true);
    expect(await subscribesAgain(client)).toBe(true);
  });

  it('fails with the delete error when both are refused, keeping the session', async () => {
    const { client } = await chatted();
    native.refuseRpc.set('sessions.reset', 'channel closed');
    native.refuseRpc.set('sessions.delete', 'still closed');
    await expect(client.resetSession(key)).rejects.toThrow('RPC sessions.delete: still closed');
    native.refuseRpc.clear();
    expect(await subscribesAgain(client)).toBe(false);
  });

  it("is not done when the gateway itself refuses both: the gateway's error reaches the caller", async () => {
    const { client } = await chatted();
    native.gatewayErrors.set('sessions.reset', { code: 'INVALID_REQUEST', message: 'session busy' });
    native.gatewayErrors.set('sessions.delete', { code: 'INVALID_REQUEST', message: 'session not found' });
    await expect(client.resetSession(key)).rejects.toThrow('RPC sessions.delete: session not found');
    expect(logged('[Gateway] sessions.reset failed, fallback to sessions.delete: RPC sessions.reset: session busy')).toBe(true);
    native.gatewayErrors.clear();
    expect(await subscribesAgain(client)).toBe(false);
  });
});

describe('resolveQuestion', () => {
  it('sends the answers with a fresh resolution id', async () => {
    const client = await connected();
    await client.resolveQuestion('rec-1', { q1: ['yes'] });
    await client.resolveQuestion('rec-2', { q1: ['a'], q2: [''] }, 'button');
    const [first, second] = native.rpc();
    expect(first.method).toBe('question.resolve');
    expect(first.params).toEqual({ id: 'rec-1', answers: { answers: { q1: ['yes'] } }, resolvedBy: 'plain-text', resolutionId: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect(second.params).toMatchObject({ id: 'rec-2', answers: { answers: { q1: ['a'], q2: [''] } }, resolvedBy: 'button' });
    expect(second.params.resolutionId).not.toBe(first.params.resolutionId);
  });
});

describe('extractContent', () => {
  const of = (content: unknown) => ({ sessionKey: 'k', message: { role: 'assistant', content } });
  it.each([
    { name: 'a text', payload: of('plain'), text: 'plain' },
    { name: 'text parts around another part', payload: of([{ type: 'text', text: 'a' }, { type: 'image', text: 'x' }, { type: 'text', text: 'b' }]), text: 'ab' },
    { name: 'a text part without text', payload: of([{ type: 'text' }, { type: 'text', text: 'b' }]), text: 'b' },
    { name: 'one part with a text but no type', payload: of([{ text: 'lone' }]), text: 'lone' },
    { name: 'two parts without type', payload: of([{ text: 'a' }, { text: 'b' }]), text: '' },
    { name: 'an object with a text', payload: of({ text: 'obj' }), text: 'obj' },
    { name: 'a number', payload: of(42), text: '' },
    { name: 'no message', payload: { sessionKey: 'k' }, text: '' },
    { name: 'no payload', payload: null, text: '' },
  ])('$name', ({ payload, text }) => {
    expect(LocalGatewayClient.extractContent(payload)).toBe(text);
  });
});
