import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventPluginHandlers } from '../testing/nativeStandIn';
import { MACHINE_HASH, startHarness, stopHarness, type Harness } from '../testing/syncHarness';
import { settle } from '../testing/settle';
import type { ChatServiceCalls } from '../testing/chatService';

const ME = 'u00001';
const BOUND = '100000001';
const UNBOUND = '100000002';
const FLAKY = '100000003';
const ELSEWHERE = '200000001';
const DM_BOT = '300000001';
const MEMBER_BOT = 'b00001';
const NINE_DIGIT_MEMBER = '400000001';

let h: Harness;
let api: ChatServiceCalls;
let events: ReturnType<typeof eventPluginHandlers>;
let presence: typeof import('./presence');
let store: typeof import('../store').useAppStore;
let session: typeof import('../session');
let apiBase: string;
let beacon: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  events = eventPluginHandlers();
  h = startHarness(events.handlers);
  api = (await import('../testing/chatService')).stubApi({
    getBots: () => ({
      devices: [
        { device_id: MACHINE_HASH, bots: [{ bot_id: BOUND }, { bot_id: UNBOUND }, { bot_id: FLAKY }] },
        { device_id: 'other-machine', bots: [{ bot_id: ELSEWHERE }] },
      ],
    }),
    getBotAgentBinding: (id: string) => {
      if (id === BOUND) return { bound: true, agent_id: 'openclaw/helper', device_id: MACHINE_HASH };
      if (id === FLAKY) throw new Error('HTTP 502');
      return { bound: false };
    },
    batchGetOnlineStatus: () => ({ [BOUND]: 'online', [ELSEWHERE]: 'busy', [DM_BOT]: 'online' }),
  });
  beacon = vi.fn(() => true);
  Object.defineProperty(navigator, 'sendBeacon', { value: beacon, configurable: true });
  presence = await import('./presence');
  store = (await import('../store')).useAppStore;
  session = await import('../session');
  apiBase = (await import('../service/config')).API_BASE_URL;
});

afterEach(async () => {
  cleanup();
  await stopHarness();
});

function signIn(token: string | null = 'token') {
  act(() => {
    session.signIn(token as string, { id: ME, username: 'me' });
  });
}

function signOut() {
  act(() => session.dropSignIn());
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('useHeartbeat', () => {
  it('reports at once and every 30 s while signed in, and stops at sign-out', async () => {
    renderHook(() => presence.useHeartbeat());
    await settle();
    expect(api.heartbeat).not.toHaveBeenCalled();
    signIn();
    await settle();
    expect(api.heartbeat.mock.calls).toEqual([[ME, 'online']]);
    await advance(29_999);
    expect(api.heartbeat).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    expect(h.logged(`[useHeartbeat] Heartbeat sent for user: ${ME}`)).toBe(true);
    signOut();
    await advance(120_000);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
  });

  it('a status change is reported at once and restarts the interval', async () => {
    signIn();
    renderHook(() => presence.useHeartbeat());
    await advance(20_000);
    act(() => store.getState().setUserStatus('busy'));
    await settle();
    expect(api.heartbeat.mock.calls).toEqual([
      [ME, 'online'],
      [ME, 'busy'],
    ]);
    await advance(29_999);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(api.heartbeat).toHaveBeenLastCalledWith(ME, 'busy');
  });

  it('does not run without a login token, logs failures and tries again on the next tick', async () => {
    act(() => session.signIn(null as unknown as string, { id: ME, username: 'me' }));
    const { unmount } = renderHook(() => presence.useHeartbeat());
    await advance(60_000);
    expect(api.heartbeat).not.toHaveBeenCalled();

    api.heartbeat.mockRejectedValueOnce(new Error('HTTP 500'));
    signIn();
    await settle();
    expect(h.logged('[useHeartbeat] Heartbeat failed: HTTP 500')).toBe(true);
    await advance(30_000);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    unmount();
    await advance(60_000);
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
  });
});

describe('useBotPresence', () => {
  it('at sign-in refreshes what the user sees and reports the bound local bots online', async () => {
    act(() => {
      // Conversations and members restored for this same user.
      store.setState({ dataOwnerId: ME });
      store.getState().setDMChannels([
        { id: 'd1', friendId: DM_BOT, friendName: 'bot', unreadCount: 0, member_count: 2 },
        { id: 'd2', friendId: 'u00002', friendName: 'ann', unreadCount: 0, member_count: 2 },
      ]);
      store.getState().setMembers([
        { id: MEMBER_BOT, name: 'b', memberType: 'bot', status: 'online' },
        { id: NINE_DIGIT_MEMBER, name: 'n', memberType: 'user', status: 'online' },
        { id: 'u00003', name: 'c', memberType: 'user', status: 'online' },
      ]);
    });
    renderHook(() => presence.useBotPresence());
    signIn();
    await settle();
    expect(api.batchGetOnlineStatus).toHaveBeenCalledWith([], [BOUND, UNBOUND, FLAKY, ELSEWHERE, DM_BOT, MEMBER_BOT, NINE_DIGIT_MEMBER]);
    expect(api.getBots).toHaveBeenCalledWith(ME);
    expect(api.syncBotStatus.mock.calls).toEqual([[MACHINE_HASH, ME, [BOUND]]]);
    expect(store.getState().botOnlineStatuses).toEqual({
      [BOUND]: 'online',
      [UNBOUND]: 'offline',
      [FLAKY]: 'offline',
      [ELSEWHERE]: 'offline',
      [DM_BOT]: 'online',
      [MEMBER_BOT]: 'offline',
      [NINE_DIGIT_MEMBER]: 'offline',
    });
    expect(h.logged('[useBotPresence] Local bots with agent binding: 1 / 3')).toBe(true);
    expect(h.logged('[useBotPresence] Sync complete: 1 local bots online')).toBe(true);
  });

  it('reports again every 60 s; a failed binding lookup leaves the bot out of that pass only', async () => {
    renderHook(() => presence.useBotPresence());
    signIn();
    await settle();
    api.getBotAgentBinding.mockImplementation(async (id: string) =>
      id === UNBOUND ? { bound: false } : { bound: true, agent_id: `openclaw/${id}`, device_id: MACHINE_HASH },
    );
    await advance(59_999);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(api.syncBotStatus).toHaveBeenLastCalledWith(MACHINE_HASH, ME, [BOUND, FLAKY]);
    expect(store.getState().botOnlineStatuses[FLAKY]).toBe('online');
    signOut();
    await advance(180_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);
  });

  it('with no bots on this machine reports nothing but counts as synced and keeps refreshing', async () => {
    api.getBots.mockResolvedValue({ devices: [{ device_id: 'other-machine', bots: [{ bot_id: ELSEWHERE }] }] });
    const { result } = renderHook(() => presence.useBotPresence());
    signIn();
    await settle();
    expect(h.logged(`[useBotPresence] No local bots for machine: ${MACHINE_HASH}`)).toBe(true);
    expect(h.logged('[useBotPresence] Sync complete: 0 local bots online')).toBe(true);
    await act(() => result.current.syncToServer());
    expect(api.batchGetOnlineStatus).toHaveBeenCalledTimes(1);
    await advance(60_000);
    expect(api.batchGetOnlineStatus).toHaveBeenCalledTimes(2);
    expect(api.syncBotStatus).not.toHaveBeenCalled();
  });

  it('a failed report stays unsynced, so the next report tries again', async () => {
    api.syncBotStatus.mockRejectedValueOnce(new Error('HTTP 503'));
    const { result } = renderHook(() => presence.useBotPresence());
    signIn();
    await settle();
    expect(h.logged('[useBotPresence] Sync failed: HTTP 503')).toBe(true);
    await act(() => result.current.syncToServer());
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);
  });

  it('follows the gateway: online when it connects, offline and quiet when it disconnects', async () => {
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    expect(events.listened()).toEqual(expect.arrayContaining(['gateway:connected', 'gateway:disconnected', 'gateway:presence']));
    expect(api.syncBotStatus).toHaveBeenCalledTimes(1);

    act(() => events.emit('gateway:connected', { scopes: [] }));
    await settle();
    expect(store.getState().connected).toBe(true);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);

    act(() => events.emit('gateway:disconnected'));
    await settle();
    expect(store.getState().connected).toBe(false);
    expect(api.botOffline).toHaveBeenCalledWith(MACHINE_HASH, ME);
    expect(store.getState().botOnlineStatuses[BOUND]).toBe('offline');
    expect(h.logged('[useBotPresence] Reported offline, 1 bots')).toBe(true);
    await advance(180_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);

    act(() => events.emit('gateway:presence', { any: 1 }));
    expect(h.logged('[useBotPresence] gateway:presence')).toBe(true);
  });

  it('reports the bots offline after gateway:error, and the 60 s tick reports them online only once the gateway is back', async () => {
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    act(() => events.emit('gateway:connected', { scopes: [] }));
    await settle();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);

    act(() => events.emit('gateway:error', 'read error: reset'));
    await settle();
    expect(api.botOffline).toHaveBeenCalledWith(MACHINE_HASH, ME);
    expect(store.getState().botOnlineStatuses[BOUND]).toBe('offline');
    await advance(180_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(2);

    act(() => events.emit('gateway:connected', { scopes: [] }));
    await settle();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(3);
    await advance(60_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(4);
    expect(store.getState().botOnlineStatuses[BOUND]).toBe('online');
  });

  it('a gateway error during the lookups of the online report ends with the bots reported offline', async () => {
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    // The online report's lookup is held until after the error; later lookups answer at once.
    let answer!: (value: unknown) => void;
    api.getBotAgentBinding.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    api.getBotAgentBinding.mockImplementation(async (id: string) => (id === BOUND ? { bound: true, agent_id: 'openclaw/helper' } : { bound: false }));
    const before = api.syncBotStatus.mock.calls.length;
    act(() => events.emit('gateway:connected', { scopes: [] }));
    await settle();
    act(() => events.emit('gateway:error', 'read error: reset'));
    await settle();
    await act(async () => answer({ bound: true, agent_id: 'openclaw/helper' }));
    await settle();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(before);
    expect(store.getState().botOnlineStatuses[BOUND]).toBe('offline');
  });

  it('a bot made here is reported online at once, and every view that lists it agrees', async () => {
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    const NEW = '100000009';
    act(() =>
      store.setState({
        members: [{ id: NEW, name: 'fresh', memberType: 'bot', status: 'offline', role: 'member' } as never],
        botOnlineStatuses: { ...store.getState().botOnlineStatuses, [NEW]: 'offline' },
      }),
    );
    api.getBots.mockResolvedValue({ devices: [{ device_id: MACHINE_HASH, bots: [{ bot_id: BOUND }, { bot_id: NEW }] }] });
    api.getBotAgentBinding.mockResolvedValue({ bound: true, agent_id: 'openclaw/fresh' });
    const before = api.syncBotStatus.mock.calls.length;
    await act(async () => presence.announceLocalBots());
    expect(api.syncBotStatus).toHaveBeenCalledTimes(before + 1);
    expect(api.syncBotStatus).toHaveBeenLastCalledWith(MACHINE_HASH, ME, [BOUND, NEW]);
    expect(store.getState().botOnlineStatuses[NEW]).toBe('online');
    expect(store.getState().members[0].status).toBe('online');
  });

  it('reports the bots offline when the gateway bridge gives up reconnecting', async () => {
    const { localGateway } = await import('../gateway');
    h.native.handlers.connect_gateway = () => {
      throw 'WS connect: Connection refused';
    };
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    await act(async () => {
      await localGateway.connect().catch(() => {});
    });
    await advance(10_000 * 19);
    expect(api.botOffline).not.toHaveBeenCalled();
    await advance(10_000 * 2);
    expect(localGateway.hasGivenUp()).toBe(true);
    expect(api.botOffline).toHaveBeenCalledWith(MACHINE_HASH, ME);
    const reported = api.syncBotStatus.mock.calls.length;
    await advance(120_000);
    expect(api.syncBotStatus).toHaveBeenCalledTimes(reported);
  });

  it('a failed offline report is logged', async () => {
    api.botOffline.mockRejectedValue(new Error('HTTP 500'));
    signIn();
    const { result } = renderHook(() => presence.useBotPresence());
    await settle();
    await act(() => result.current.reportOffline());
    expect(h.logged('[useBotPresence] Offline report failed: HTTP 500')).toBe(true);
  });

  it('sends the offline beacon without a token when the window unloads', async () => {
    signIn();
    renderHook(() => presence.useBotPresence());
    await settle();
    window.dispatchEvent(new Event('beforeunload'));
    expect(beacon).toHaveBeenCalledWith(`${apiBase}/api/bot/offline`, JSON.stringify({ machine_hash: MACHINE_HASH, uid: ME }));
  });

  it('sends the beacon with an empty hash when the hash was never fetched, and none when signed out', async () => {
    h.native.handlers.get_machine_hash = () => new Promise(() => {});
    renderHook(() => presence.useBotPresence());
    window.dispatchEvent(new Event('beforeunload'));
    expect(beacon).not.toHaveBeenCalled();
    signIn();
    await settle();
    window.dispatchEvent(new Event('beforeunload'));
    expect(beacon).toHaveBeenCalledWith(`${apiBase}/api/bot/offline`, JSON.stringify({ machine_hash: '', uid: ME }));
  });

  it('ignores gateway events and unloads after it unmounts', async () => {
    signIn();
    const { unmount } = renderHook(() => presence.useBotPresence());
    await settle();
    unmount();
    await settle();
    act(() => events.emit('gateway:disconnected'));
    window.dispatchEvent(new Event('beforeunload'));
    await advance(120_000);
    expect(api.botOffline).not.toHaveBeenCalled();
    expect(beacon).not.toHaveBeenCalled();
    expect(api.syncBotStatus).toHaveBeenCalledTimes(1);
    expect(events.listened()).toEqual([]);
  });
});
