import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, STORE_STORAGE_KEY, useAppStore } from '../../core/store';
import { loadSignedInData } from '../../settings/signedInData';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { loadConversations } from './useConversationLoad';
import { settle } from '../../core/testing/settle';
import { SessionEnded, signIn, signOut } from '../../core/session';

const ALICE = { id: 'u00001', username: 'alice' };
const BOB = { id: 'u00002', username: 'bob' };
const ALICE_DM = { id: 'dm-alice', friendId: 'u00009', friendName: 'alice-friend', unreadCount: 0 };
const ALICE_GROUP = { id: 'g95alice', friendId: 'g95alice', friendName: 'alice-group', unreadCount: 0 };

function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

function switchToBob() {
  signOut();
  signIn('tok-b', BOB);
}

function nothingOfAlice() {
  const state = useAppStore.getState();
  expect(state.dmChannels).toEqual([]);
  expect(state.groupChannels).toEqual([]);
  expect(state.servers).toEqual([]);
  expect(state.serverCommunities).toEqual([]);
  expect(state.serverMessages).toEqual({});
  expect(state.messages).toEqual({});
  expect(localStorage.getItem(STORE_STORAGE_KEY) ?? '').not.toMatch(/alice-/);
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  localStorage.clear();
  signOut();
  useAppStore.setState({ ...initialAppData() });
  signIn('tok-a', ALICE);
});

afterEach(() => {
  restoreApi();
  vi.restoreAllMocks();
});

describe("alice's loads answered after bob signed in", () => {
  it.each([
    ['the avatars', 'getAllBots'],
    ['the history', 'syncMessages'],
    ['the group list', 'getGroups'],
  ])('the conversation load waiting for %s leaves bob\'s store and storage alone', async (_case, slow) => {
    const late = gate<unknown>();
    const answers: Record<string, () => unknown> = {
      getDMs: () => [ALICE_DM],
      getGroups: () => [ALICE_GROUP],
      syncMessages: () => ({ messages: [{ id: 'm1', senderId: 'u00009', content: 'alice-secret', timestamp: 1 }] }),
    };
    const fast = answers[slow];
    const api = stubApi({ ...answers, [slow]: () => late.promise });
    const load = loadConversations(ALICE.id);
    await settle();
    expect(api[slow]).toHaveBeenCalled();

    switchToBob();
    late.open(fast ? fast() : []);
    await load;
    nothingOfAlice();
    expect(console.debug).toHaveBeenCalledWith(expect.stringMatching(/^\[Session\] .* arrived after its sign-in ended, dropped$/));
  });

  it.each([['getUserXP'], ['getCommunitiesWithPermission'], ['getChannels'], ['getDMs']])(
    'the sign-in load waiting for %s leaves bob\'s store and storage alone',
    async (slow) => {
      const late = gate<unknown>();
      const answers: Record<string, () => unknown> = {
        getUserXP: () => ({ exp: 77 }),
        getCommunitiesWithPermission: () => [{ id: 's-alice', name: 'alice-community', owner_id: ALICE.id, role: 'owner' }],
        getChannels: () => [{ id: 'c-alice', name: 'alice-channel', type: 'group' }],
        getDMs: () => [ALICE_DM],
      };
      stubApi({ ...answers, [slow]: () => late.promise });
      const load = loadSignedInData(ALICE);
      await settle();

      switchToBob();
      late.open(answers[slow]());
      await expect(load).rejects.toBeInstanceOf(SessionEnded);
      nothingOfAlice();
      expect(useAppStore.getState().serverChannels).toEqual({});
      expect(useAppStore.getState().totalExp).toBe(initialAppData().totalExp);
    },
  );

  it('loads everything while alice stays', async () => {
    stubApi({
      getDMs: () => [ALICE_DM],
      getGroups: () => [ALICE_GROUP],
      syncMessages: () => ({ messages: [{ id: 'm1', senderId: 'u00009', content: 'hi', timestamp: 1 }] }),
    });
    await loadConversations(ALICE.id);
    expect(useAppStore.getState().dmChannels.map((c) => c.id)).toEqual(['dm-alice']);
    expect(useAppStore.getState().groupChannels.map((c) => c.id)).toEqual(['g95alice']);
    expect(useAppStore.getState().serverMessages['dm-alice'].map((m) => m.content)).toEqual(['hi']);
  });
});
