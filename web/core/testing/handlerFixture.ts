// Tests of the agent handlers: fresh handler modules over the fake gateway bridge, a recorded
// realtime socket, chat-service calls answered from tables, and the real store. The test file
// mocks '../gateway' with a FakeGateway and '../sync/outbox' with vi.fn()s (see the handler tests).
import { vi, type Mock } from 'vitest';
import type { FakeGateway } from './fakeGateway';
import type { ChatServiceCalls } from './chatService';

export const HASH = 'hash-this-machine';
export const USER = 'u00001';

export interface HandlerFixture {
  gateway: FakeGateway;
  sync: { singletonSendWsMessage: Mock; markHandlerSent: Mock };
  store: typeof import('../store').useAppStore;
  handlers: typeof import('../handlers');
  api: ChatServiceCalls;
  bindings: Record<string, unknown>;
  bots: { bot_id: string; name?: string; avatar_url?: string }[];
  channelMembers: Record<string, unknown>[];
  dmMembers: Record<string, Record<string, unknown>[]>;
  // The signed-in user's relay.
  relay(): import('../handlers').AgentRelay;
  // Every message sent on the realtime socket, in order.
  sent(): Record<string, unknown>[];
  posted(channelId: string): import('../store').ChatMessage[];
}

export async function loadHandlers(localBots: string[]): Promise<HandlerFixture> {
  vi.resetModules();
  // Mocked modules outlive the reset: start them afresh before the handler modules subscribe.
  const gateway = (await import('../gateway')).localGateway as unknown as FakeGateway;
  gateway.reset();
  const sync = (await import('../sync/outbox')) as unknown as HandlerFixture['sync'];
  sync.singletonSendWsMessage.mockClear();
  sync.markHandlerSent.mockClear();
  const { useAppStore, writeLocalBotIdCache } = await import('../store');

  const bindings: Record<string, unknown> = {};
  const bots: HandlerFixture['bots'] = [];
  const channelMembers: Record<string, unknown>[] = [];
  const dmMembers: Record<string, Record<string, unknown>[]> = {};
  let next = 1;
  // The double of the fresh module instances, which the handlers will import.
  const api = (await import('./chatService')).stubApi({
    getBotAgentBinding: (botId: string) => bindings[botId] ?? { bound: false },
    getAllBots: () => bots,
    getChannelMembers: () => channelMembers,
    getDmChannelMembers: (id: string) => dmMembers[id] ?? [],
    generateMessageId: () => `m${next++}`,
    request: () => ({}),
  });

  writeLocalBotIdCache(localBots);
  useAppStore.setState({
    serverUser: { id: USER, username: 'ann' },
    serverMessages: {},
    botThinkingChannels: {},
    botThinkingBots: {},
    botSessionMap: {},
    channelEventFeedbacks: {},
    channelBotRules: {},
  });
  const handlers = await import('../handlers');
  return {
    gateway,
    sync,
    store: useAppStore,
    handlers,
    api,
    bindings,
    bots,
    channelMembers,
    dmMembers,
    relay: () => handlers.currentRelay()!,
    sent: () => sync.singletonSendWsMessage.mock.calls.map((call) => call[0] as Record<string, unknown>),
    posted: (channelId) => useAppStore.getState().serverMessages[channelId] ?? [],
  };
}
