// The sync modules against the chat service stand-in on 127.0.0.1: a real socket, the real API
// client, the native side answering the machine hash and the settings store.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../../tools/stand-ins/chat-service.mjs';
import { installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';

const HASH = 'live-hash-1';
const { alice, bob } = DEMO_ACCOUNTS;

let service: ChatService;
let sync: typeof import('./index');
let store: typeof import('../store').useAppStore;
let session: typeof import('../session');
let api: typeof import('../api/client').apiClient;
let lobby: string;
let localBot: string;
const settings = new Map<string, unknown>();

beforeAll(async () => {
  service = await startChatService();
  localBot = service.addBot(alice.id, { name: '本机助手', machine_hash: HASH }).bot_id;
  localStorage.clear();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  installNativeStandIn({
    get_machine_hash: () => HASH,
    read_pelmar_config: ({ key }) => settings.get(key as string) ?? null,
    write_pelmar_config: ({ key, value }) => {
      settings.set(key as string, value);
      return null;
    },
  });
  vi.resetModules();
  sync = await import('./index');
  store = (await import('../store')).useAppStore;
  session = await import('../session');
  api = (await import('../api/client')).apiClient;
  api.setToken(service.signIn(alice.id));
  session.signIn('token', { id: alice.id, username: alice.username });
  const community = (await api.getCommunities()).find((c) => c.name === '演示社区')!;
  lobby = (await api.getChannels(community.id))[0].id;
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  service.clearFaults();
});

afterAll(async () => {
  vi.restoreAllMocks();
  removeNativeStandIn();
  await service.close();
  localStorage.clear();
});

describe('live sync with the chat service stand-in', () => {
  it('registers this machine and learns its bots when the socket opens', async () => {
    sync.connectServerSocket(HASH);
    await expect(service.waitForFrame((e) => e.frame.type === 'register')).resolves.toMatchObject({
      frame: { type: 'register', user_id: alice.id, machine_hash: HASH },
    });
    await vi.waitFor(() => expect(sync.localBotIds).toEqual([localBot]));
    expect(settings.get('bot_ids')).toEqual({ bot_ids: [localBot] });
    expect(sync.isServerSocketConnected()).toBe(true);
  });

  it("stores another member's message as it arrives", async () => {
    const bobClient = new (await import('../api/client')).ApiClient();
    bobClient.setToken(service.signIn(bob.id));
    await bobClient.sendMessage({ channelId: lobby, id: 'live-1', content: '有人吗', senderId: bob.id, senderName: 'bob' });
    await vi.waitFor(() => expect(store.getState().serverMessages[lobby]?.map((m) => m.id)).toContain('live-1'));
    expect(store.getState().serverMessages[lobby].find((m) => m.id === 'live-1')).toMatchObject({
      senderId: bob.id,
      senderName: 'bob',
      senderType: 'user',
      content: '有人吗',
    });
  });

  it("a bot reply sent from here reaches the service once and its echo is not stored again", async () => {
    const reply = { type: 'sync_message', message_id: 'live-reply-1', channel_id: lobby, bot_id: localBot, sender_id: alice.id, sender_type: 'bot', sender_name: '本机助手', content: '在的', timestamp: Date.now() };
    sync.singletonSendWsMessage(reply);
    sync.singletonSendWsMessage({ ...reply, message_id: 'live-reply-2' });
    await service.waitForFrame((e) => e.frame.message_id === 'live-reply-1');
    const { messages } = await api.syncMessages({ channel_id: lobby, limit: 200 });
    expect(messages.filter((m) => m.content === '在的').map((m) => m.id)).toEqual(['live-reply-1']);
    // the echo comes back over the socket; a later message proves it was handled
    const bobClient = new (await import('../api/client')).ApiClient();
    bobClient.setToken(service.signIn(bob.id));
    await bobClient.sendMessage({ channelId: lobby, id: 'live-2', content: '好', senderId: bob.id, senderName: 'bob' });
    await vi.waitFor(() => expect(store.getState().serverMessages[lobby]?.map((m) => m.id)).toContain('live-2'));
    expect(store.getState().serverMessages[lobby].some((m) => m.id === 'live-reply-1')).toBe(false);
  });

  it('applies pushed delete events', async () => {
    service.push({ type: 'message_deleted', channel_id: lobby, message_id: 'live-1' }, { userIds: [alice.id] });
    await vi.waitFor(() => expect(store.getState().serverMessages[lobby].some((m) => m.id === 'live-1')).toBe(false));
  });
});
