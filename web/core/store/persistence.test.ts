import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from './appStore';
import { initialAppData } from './appState';
import { KEPT_FIELDS, STORE_STORAGE_KEY, UNKEPT_FIELDS } from './persistence';
import type { AppNotification, ChatMessage } from './types';

const KEY = 'pelmar-state';

function stored(): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem(KEY)!);
}

function msg(id: string): ChatMessage {
  return { id, senderId: 'u00001', senderName: 'Ann', content: id, timestamp: 0 };
}

function note(id: string): AppNotification {
  return { id, type: 'friend_request', data: {}, isRead: false, createdAt: 0 };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('what is written', () => {
  it('uses the storage key and splits every state field into kept or not kept', () => {
    expect(STORE_STORAGE_KEY).toBe(KEY);
    const fields = Object.keys(initialAppData()).sort();
    expect([...KEPT_FIELDS, ...UNKEPT_FIELDS].sort()).toEqual(fields);
    expect(KEPT_FIELDS).toHaveLength(28);
  });

  it('writes the kept fields with version 0 after any change, never the sign-in or server lists', () => {
    const store = createAppStore();
    expect(localStorage.getItem(KEY)).toBeNull();
    store.getState().setServerAuth('secret-token', { id: 'u00001', username: 'ann' });
    store.getState().addServerMessage('c1', msg('m1'));
    store.getState().setDMChannels([{ id: 'd', friendId: 'f', friendName: 'F', unreadCount: 0, member_count: 2 }]);
    const record = stored();
    expect(record.version).toBe(0);
    expect(Object.keys(record.state).sort()).toEqual([...KEPT_FIELDS].sort());
    expect(localStorage.getItem(KEY)).not.toContain('secret-token');
    expect((record.state.messages as Record<string, ChatMessage[]>).c1.map((m) => m.id)).toEqual(['m1']);
  });

  it('trims messages to the last 10 channels of 200 and notifications to the first 50', () => {
    const store = createAppStore();
    const messages: Record<string, ChatMessage[]> = {};
    for (let c = 0; c < 12; c++) messages[`c${c}`] = Array.from({ length: 205 }, (_, i) => msg(`m${i}`));
    store.setState({ messages, notifications: Array.from({ length: 59 }, (_, i) => note(`n${i}`)).reverse() });
    store.getState().addNotification(note('n59'));
    const state = stored().state as { messages: Record<string, ChatMessage[]>; notifications: AppNotification[] };
    expect(Object.keys(state.messages)).toEqual(['c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9', 'c10', 'c11']);
    expect(state.messages.c11).toHaveLength(200);
    expect(state.messages.c11[0].id).toBe('m5');
    expect(state.messages.c11.at(-1)!.id).toBe('m204');
    expect(state.notifications.map((n) => n.id)).toEqual(Array.from({ length: 50 }, (_, i) => `n${59 - i}`));
    // only the stored copy is trimmed
    expect(Object.keys(store.getState().messages)).toHaveLength(12);
    expect(store.getState().notifications).toHaveLength(60);
  });
});

describe('restore at creation', () => {
  it('brings back kept fields and starts signed out with the demo community', () => {
    const first = createAppStore();
    first.getState().setServerAuth('tok', { id: 'u00001', username: 'ann' });
    first.getState().setServers([{ id: 's9', name: 'S', icon: '', owner_id: 'u00001', role: 'owner', channels: [] }]);
    first.getState().setCurrentChannel('c1');
    first.getState().addServerMessage('c1', msg('m1'));
    first.getState().setTotalExp(450);
    first.getState().setDraft('c1', 'unsent');
    first.getState().setBotSession('b1', 'agent:a:channel-c1');

    const second = createAppStore().getState();
    expect(second).toMatchObject({
      serverToken: null,
      serverUser: null,
      currentServerId: 's9',
      currentChannelId: 'c1',
      totalExp: 450,
      drafts: { c1: 'unsent' },
      botSessionMap: { b1: 'agent:a:channel-c1' },
      serverMessages: {},
    });
    expect(second.servers.map((s) => s.id)).toEqual(['server-1']);
    // The first sign-in replaced the demo history.
    expect(Object.keys(second.messages)).toEqual(['c1']);
  });

  it('after a sign-out, a restart brings back nothing of the user who signed out', () => {
    const first = createAppStore();
    first.getState().setServerAuth('tok', { id: 'u00001', username: 'ann' });
    first.getState().addServerMessage('c1', msg('m1'));
    first.getState().addNotification(note('n1'));
    first.getState().setDraft('c1', 'unsent');
    first.getState().setGroupChannels([{ id: 'g95', friendId: '', friendName: 'G', unreadCount: 3, member_count: 3 }]);
    first.getState().setBotSession('b1', 'agent:a:channel-c1');
    first.getState().setCurrentChannel('c1');
    first.getState().logout();

    expect(localStorage.getItem(KEY)).not.toContain('m1');
    const second = createAppStore().getState();
    expect(second).toMatchObject({
      messages: {}, notifications: [], drafts: {}, groupChannels: [], botSessionMap: {}, currentChannelId: null, dataOwnerId: null,
    });
  });

  it('ignores a record of another version and overwrites it on the next change', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(KEY, JSON.stringify({ state: { totalExp: 999, dmMode: true }, version: 1 }));
    const store = createAppStore();
    expect(store.getState()).toMatchObject({ totalExp: 0, dmMode: false });
    expect(error).toHaveBeenCalledWith(
      "State loaded from storage couldn't be migrated since no migrate function was provided",
    );
    store.getState().setViewMode('dms');
    expect(stored()).toMatchObject({ version: 0, state: { totalExp: 0, viewMode: 'dms' } });
  });

  it.each([
    { name: 'text that is not JSON', text: '{"state": {"totalExp": 5' },
    { name: 'JSON null', text: 'null' },
    { name: 'a record without state', text: '{"version": 0}' },
    { name: 'a state that is a number', text: '{"state": 5, "version": 0}' },
    { name: 'a state that is a list', text: '{"state": ["totalExp"], "version": 0}' },
  ])('keeps the initial state for $name, without logging', ({ text }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(KEY, text);
    const state = createAppStore().getState();
    expect(state.totalExp).toBe(0);
    expect(state.currentServerId).toBe('server-1');
    expect(typeof state.setServers).toBe('function');
    expect(error).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it('takes only kept fields of the right shape from a damaged record', () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        version: 0,
        state: {
          totalExp: '12', // wrong type
          messages: { c1: 'not a list' },
          notifications: [note('n1')],
          dmMode: true,
          currentChannelId: null,
          serverToken: 'old-token', // never restored
          serverUser: { id: 'u00001', username: 'ann' },
          servers: [],
          setServers: 'not a function',
          unknownField: 1,
        },
      }),
    );
    const state = createAppStore().getState() as unknown as Record<string, unknown>;
    expect(state.totalExp).toBe(0);
    expect(Object.keys(state.messages as object)).toEqual(['ch-2']);
    expect(state.notifications).toEqual([note('n1')]);
    expect(state.dmMode).toBe(true);
    expect(state.serverToken).toBeNull();
    expect(state.serverUser).toBeNull();
    expect((state.servers as unknown[]).length).toBe(1);
    expect(typeof state.setServers).toBe('function');
    expect('unknownField' in state).toBe(false);
  });
});

describe('storage failures', () => {
  it('drops a write that local storage refuses and keeps the state', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const full = new DOMException('full', 'QuotaExceededError');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw full;
    });
    const store = createAppStore();
    store.getState().setTotalExp(3);
    expect(store.getState().totalExp).toBe(3);
    expect(warn).toHaveBeenCalledWith('[Store] localStorage quota exceeded, giving up persist:', full);
  });

  it('starts from the initial state when local storage cannot be read', () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { totalExp: 8 }, version: 0 }));
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(createAppStore().getState().totalExp).toBe(0);
  });
});
