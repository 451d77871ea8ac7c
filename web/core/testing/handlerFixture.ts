// Tests of the agent relay: a relay of one sign-in made directly over the fake gateway bridge, a
// recorded realtime socket, chat-service calls answered from tables (the one chat-service
// double) and the real store. Native commands (the machine hash, the agents' owner records and
// guest agents) are answered by the native stand-in the test installs.
import { afterEach, beforeEach, vi, type Mock } from 'vitest';
import { apiClient } from '../api';
import { machineHash } from '../handlers/common';
import { channelMentions, type ChannelMention } from '../handlers/groupHandler';
import { directMessages, type DirectMessage } from '../handlers/dmHandler';
import { officialAccounts, type MpMessage } from '../handlers/mpHandler';
import { AgentRelay, type AgentOwnerRecord, type RelayGateway } from '../handlers/relay';
import { invokeIn } from '../native';
import { Session } from '../session/session';
import { readLocalBotIdCache, useAppStore, writeLocalBotIdCache, type ChatMessage } from '../store';
import { stubApi, type ChatServiceCalls } from './chatService';
import { FakeGateway } from './fakeGateway';
import { installNativeStandIn, programGuestAgent, removeNativeStandIn, type CommandHandler, type NativeStandIn } from './nativeStandIn';

export const HASH = 'hash-this-machine';
export const USER = 'u00001';

// This machine's native side as the relay asks it: its hash, no owner record for any agent, and
// every agent with the program's own guest agent; `changes` answers some commands otherwise.
export function installThisMachine(changes: Record<string, CommandHandler> = {}): NativeStandIn {
  return installNativeStandIn({ get_machine_hash: () => HASH, get_openclaw_agent_owner: () => null, get_openclaw_guest_agent: programGuestAgent, ...changes });
}

// Around every test of a file: the console quiet (a test asserts the lines it means through the
// spies), this machine's native side installed; after it, both removed with any fake clock.
export function onThisMachineEachTest(): void {
  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
    installThisMachine();
  });
  afterEach(() => {
    removeNativeStandIn();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

export interface HandlerFixture<G extends RelayGateway = FakeGateway> {
  gateway: G;
  outbox: { send: Mock; resend: Mock; markHandlerSent: Mock };
  store: typeof useAppStore;
  // The sign-in the relay belongs to: closing it ends the relay.
  session: Session;
  relay: AgentRelay;
  api: ChatServiceCalls;
  bindings: Record<string, unknown>;
  bots: { bot_id: string; name?: string; avatar_url?: string }[];
  channelMembers: Record<string, unknown>[];
  dmMembers: Record<string, Record<string, unknown>[]>;
  // The relay's one entry, for each kind.
  mention(message: ChannelMention): Promise<void>;
  dm(message: DirectMessage): Promise<void>;
  mp(message: MpMessage): Promise<void>;
  // Every message sent on the realtime socket, in order.
  sent(): Record<string, unknown>[];
  posted(channelId: string): ChatMessage[];
}

// A relay of this machine's `localBots` over the fake gateway, or over `gateway` when given.
export function makeRelay(localBots: string[]): HandlerFixture;
export function makeRelay<G extends RelayGateway>(localBots: string[], gateway: G): HandlerFixture<G>;
export function makeRelay(localBots: string[], gateway: RelayGateway = new FakeGateway()): HandlerFixture<RelayGateway> {
  const outbox = { send: vi.fn(), resend: vi.fn(), markHandlerSent: vi.fn() };
  const bindings: Record<string, unknown> = {};
  const bots: HandlerFixture<RelayGateway>['bots'] = [];
  const channelMembers: Record<string, unknown>[] = [];
  const dmMembers: Record<string, Record<string, unknown>[]> = {};
  let next = 1;
  const api = stubApi({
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
  const session = new Session({ id: USER, username: 'ann' }, 'token');
  const relay = new AgentRelay({
    userId: USER,
    scope: session,
    gateway,
    api: apiClient.in(session),
    store: useAppStore,
    outbox,
    machineHash,
    localBotIds: readLocalBotIdCache,
    ownerRecord: (agentId) => invokeIn<AgentOwnerRecord | null>(session, 'get_openclaw_agent_owner', { agentId }),
    guestAgent: (agentId) => invokeIn<string | null>(session, 'get_openclaw_guest_agent', { agentId }),
  });
  return {
    gateway,
    outbox,
    store: useAppStore,
    session,
    relay,
    api,
    bindings,
    bots,
    channelMembers,
    dmMembers,
    mention: (message) => relay.hand(channelMentions, message),
    dm: (message) => relay.hand(directMessages, message),
    mp: (message) => relay.hand(officialAccounts, message),
    sent: () => outbox.send.mock.calls.map((call) => call[0] as Record<string, unknown>),
    posted: (channelId) => useAppStore.getState().serverMessages[channelId] ?? [],
  };
}
