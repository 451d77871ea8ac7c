// Work alice starts whose answer the chat-service stand-in holds until she has signed out and bob
// has signed in: the real client over HTTP, the real store, the real components. When the answer
// comes, bob stays signed in with his own token, and his store, storage and window hold nothing of
// alice's.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../tools/stand-ins/chat-service.mjs';
import { eventPluginHandlers, installNativeStandIn, programGuestAgent, removeNativeStandIn } from '../core/testing/nativeStandIn';

const WAIT = { timeout: 20_000 };
const { alice, bob, carol } = DEMO_ACCOUNTS;
const ALICE_EXP = 7777;

let service: ChatService;
let store: typeof import('../core/store');
let session: typeof import('../core/session');
let api: typeof import('../core/api').apiClient;
let services: typeof import('../chat/services');
let ProfileSection: typeof import('../settings/sections/ProfileSection').ProfileSection;
let MessageInput: typeof import('../chat/MessageInput').MessageInput;
let useMessageSync: typeof import('../chat/useMessageSync').useMessageSync;
let deleteBotAndAgent: typeof import('../settings/bots/botActions').deleteBotAndAgent;
let openDirectConversation: typeof import('../chat/directConversation').openDirectConversation;
let deliver: typeof import('../chat/composer/sendMessage').deliver;

// Alice's direct conversation with carol (bob is no member), holding one message.
let aliceDm: string;
// Alice's community channel, with her bot as a member.
let lobby: string;
let lobbyBot: string;

beforeAll(async () => {
  service = await startChatService();
  localStorage.clear();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  vi.resetModules();
  store = await import('../core/store');
  session = await import('../core/session');
  api = (await import('../core/api')).apiClient;
  services = await import('../chat/services');
  ({ ProfileSection } = await import('../settings/sections/ProfileSection'));
  ({ MessageInput } = await import('../chat/MessageInput'));
  ({ useMessageSync } = await import('../chat/useMessageSync'));
  ({ deleteBotAndAgent } = await import('../settings/bots/botActions'));
  ({ openDirectConversation } = await import('../chat/directConversation'));
  ({ deliver } = await import('../chat/composer/sendMessage'));

  const data = service.store;
  const user = data.users.get(alice.id);
  user.exp = ALICE_EXP;
  user.bio = 'alice-bio';
  user.status = 'busy';
  aliceDm = data.addConversation({ dm_type: 'dm', initiator_id: alice.id, participant_ids: [carol.id] }).conversation.id;
  const aliceToken = service.signIn(alice.id);
  await fetch(`${service.url}/api/channels/${aliceDm}/messages`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${aliceToken}` },
    body: JSON.stringify({ content: 'alice-history-text' }),
  });
  const demo = [...data.communities.values()].find((c) => c.name === '演示社区');
  lobby = [...data.channels.values()].find((c) => c.community_id === demo.id && c.name === '综合').id;
  lobbyBot = [...data.bots.values()].find((b) => b.owner_id === alice.id && b.name === '小助手').bot_id;
}, 60_000);

afterAll(async () => {
  await service?.close();
  localStorage.clear();
});

beforeEach(() => {
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  installNativeStandIn({ get_machine_hash: () => 'late-answers-hash', get_openclaw_agent_owner: () => null, get_openclaw_guest_agent: programGuestAgent, ...eventPluginHandlers().handlers });
});

afterEach(() => {
  cleanup();
  // A released profile save renamed alice on the service.
  Object.assign(service.store.users.get(alice.id), { username: alice.username, bio: 'alice-bio', status: 'busy' });
  service.release();
  service.clearFaults();
  act(() => {
    api.clearToken();
    session.signOut();
  });
  removeNativeStandIn();
  vi.restoreAllMocks();
});

// As the login screen does: the client and then the session get the token.
async function signIn(account: { username: string; password: string }): Promise<string> {
  const answer = await api.login({ account: account.username, password: account.password });
  if (!('token' in answer)) throw new Error('unexpected device check');
  api.setToken(answer.token);
  act(() => void session.signIn(answer.token, answer.user));
  return answer.token;
}

// As the settings window's 退出登录 does.
function signOut(): void {
  act(() => {
    api.clearToken();
    session.signOut();
  });
}

// Puts text at the end of the composer and raises the input event.
function type(text: string) {
  const el = screen.getByTestId('composer-editor');
  const node = document.createTextNode(text);
  el.appendChild(node);
  const range = document.createRange();
  range.setStart(node, text.length);
  range.collapse(true);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.input(el);
}

// The profile page as the settings window shows it: for whoever is signed in.
function SignedInProfile() {
  const userId = store.useAppStore((s) => s.serverUser?.id);
  return userId ? <ProfileSection userId={userId} /> : null;
}

function OpenConversation() {
  useMessageSync();
  return null;
}

interface Road {
  // What alice does; it runs signed in, and its request to `held` is held by the service.
  start: () => unknown;
  held: { path: () => string; method: string };
  // The held request is answered 401.
  unauthorized?: boolean;
  // Texts of alice's that bob must never see.
  marks: () => string[];
  // What would show the answer reached bob, besides the marks.
  reachedBob?: () => boolean;
}

const handoffs = { dm: vi.fn(), mention: vi.fn() };

const roads: [string, Road][] = [
  [
    "a 401 to alice's token",
    {
      start: () => void api.getDMs(alice.id).catch(() => {}),
      held: { path: () => '/api/dm/list', method: 'GET' },
      unauthorized: true,
      marks: () => [],
    },
  ],
  [
    'her profile save',
    {
      start: async () => {
        render(<SignedInProfile />);
        const name = await screen.findByLabelText('用户名');
        await vi.waitFor(() => expect((screen.getByLabelText('个人简介') as HTMLTextAreaElement).value).toBe('alice-bio'), WAIT);
        fireEvent.change(name, { target: { value: 'alice-typed-name' } });
        fireEvent.click(screen.getByText('保存更改'));
      },
      held: { path: () => `/api/users/${alice.id}/profile`, method: 'PUT' },
      marks: () => ['alice-typed-name'],
    },
  ],
  [
    'her profile load',
    {
      start: () => void render(<SignedInProfile />),
      held: { path: () => `/api/users/${alice.id}/profile`, method: 'GET' },
      marks: () => ['alice-bio'],
      reachedBob: () => store.useAppStore.getState().userStatus === 'busy',
    },
  ],
  [
    'her conversation list after a bot deletion',
    {
      start: () => {
        const bot = service.addBot(alice.id, { name: 'alice-deleted-bot' });
        void deleteBotAndAgent(bot.bot_id, null);
      },
      held: { path: () => '/api/dm/list', method: 'GET' },
      marks: () => [aliceDm],
    },
  ],
  [
    'her direct conversation opened with a bot',
    {
      start: () => {
        const bot = service.addBot(alice.id, { name: 'alice-dm-bot' });
        void openDirectConversation({ id: bot.bot_id, name: 'alice-dm-bot' }).catch(() => {});
      },
      held: { path: () => '/api/dm', method: 'POST' },
      marks: () => ['alice-dm-bot'],
      reachedBob: () => !store.useAppStore.getState().userSettingsOpen,
    },
  ],
  [
    "her open conversation's history",
    {
      start: () => {
        act(() => store.useAppStore.getState().setDMChannels([{ id: aliceDm, friendId: carol.id, friendName: 'carol', unreadCount: 0, member_count: 2 }]));
        act(() => store.useAppStore.getState().setCurrentChannel(aliceDm));
        render(<OpenConversation />);
      },
      held: { path: () => '/api/messages/sync', method: 'GET' },
      marks: () => ['alice-history-text'],
      reachedBob: () => !store.useAppStore.getState().syncHasMoreOld,
    },
  ],
  [
    'her send answer',
    {
      start: () =>
        void deliver({ channelId: aliceDm, id: 'alice-pending-1', content: 'alice-sent-text', mentionedIds: [], quotedId: undefined, user: { id: alice.id, username: alice.username } }),
      held: { path: () => `/api/channels/${aliceDm}/messages`, method: 'POST' },
      marks: () => ['alice-sent-text', 'alice-pending-1'],
      reachedBob: () => store.useAppStore.getState().totalExp > ALICE_EXP,
    },
  ],
  [
    "the composer's hand-off of her DM to its bot",
    {
      start: async () => {
        act(() => store.useAppStore.getState().setDMChannels([{ id: aliceDm, friendId: carol.id, friendName: 'carol', unreadCount: 0, member_count: 2 }]));
        act(() => store.useAppStore.setState({ currentChannelId: aliceDm, dmMode: true }));
        render(<MessageInput />);
        type('alice-dm-text');
        fireEvent.keyDown(screen.getByTestId('composer-editor'), { key: 'Enter' });
      },
      held: { path: () => `/api/dm/${aliceDm}/members`, method: 'GET' },
      marks: () => ['alice-dm-text'],
      reachedBob: () => handoffs.dm.mock.calls.length > 0 || service.requestsTo(`/api/channels/${aliceDm}/messages`, 'POST').some((e) => e.auth === bob.id),
    },
  ],
  [
    "the composer's hand-off of her mention to the agents",
    {
      start: async () => {
        act(() => store.useAppStore.setState({ currentChannelId: lobby, dmMode: false }));
        render(<MessageInput />);
        act(() => void window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: '小助手', id: lobbyBot } })));
        type(' alice-mention-text');
        fireEvent.keyDown(screen.getByTestId('composer-editor'), { key: 'Enter' });
      },
      held: { path: () => `/api/channels/${lobby}/messages`, method: 'POST' },
      marks: () => ['alice-mention-text'],
      reachedBob: () => handoffs.mention.mock.calls.length > 0,
    },
  ],
];

// Everything of bob's a late answer could reach: the store, its stored copy, the window.
function bobsWorld(): string {
  const state = store.useAppStore.getState();
  const data = Object.fromEntries(Object.entries(state).filter(([, value]) => typeof value !== 'function'));
  const storage = Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`);
  return JSON.stringify(data) + storage.join('\n') + document.body.textContent;
}

describe("alice's answers that come after bob signed in", () => {
  it.each(roads)('%s reach nobody', async (_name, road) => {
    vi.spyOn(services.agentHandoff, 'handleDmMessage').mockImplementation(async (...args) => void handoffs.dm(...args));
    vi.spyOn(services.agentHandoff, 'handleGroupMention').mockImplementation(async (...args) => void handoffs.mention(...args));
    handoffs.dm.mockReset();
    handoffs.mention.mockReset();
    const path = road.held.path();
    await signIn(alice);
    service.delayNext(path, { method: road.held.method, user: alice.id });
    await road.start();
    await vi.waitFor(() => expect(service.held(path)).toBe(1), WAIT);
    const request = service.log.find((e) => e.pathname === path && e.method === road.held.method && e.auth === alice.id && e.status === 0)!;

    signOut();
    const bobToken = await signIn(bob);
    // Bob has his settings open and older history to load: a late answer of alice's would change either.
    act(() => store.useAppStore.setState({ userSettingsOpen: true, syncHasMoreOld: true }));
    if (road.unauthorized) service.failNext(path, { status: 401, method: road.held.method, body: { message: '未登录或登录已过期' } });
    expect(service.release(path)).toBe(1);

    // The answer has come: dropped by the client, or (the fault) taken by bob's session.
    const marks = road.marks();
    const reached = () =>
      marks.some((mark) => bobsWorld().includes(mark)) ||
      (road.reachedBob?.() ?? false) ||
      api.token !== bobToken ||
      store.useAppStore.getState().serverUser?.id !== bob.id;
    const dropped = () =>
      vi.mocked(console.debug).mock.calls.some(([line]) => typeof line === 'string' && /^\[Session\] .* arrived after its .* ended, dropped$/.test(line));
    await vi.waitFor(() => expect(request.status).not.toBe(0), WAIT);
    await vi.waitFor(() => expect(dropped() || reached()).toBe(true), WAIT);

    expect(store.useAppStore.getState().serverUser).toMatchObject({ id: bob.id, username: bob.username });
    expect(api.token).toBe(bobToken);
    expect(store.useAppStore.getState().serverToken).toBe(bobToken);
    for (const mark of marks) expect(bobsWorld()).not.toContain(mark);
    expect(road.reachedBob?.() ?? false).toBe(false);
  });
});
