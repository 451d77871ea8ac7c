// The agent relay of one sign-in: every mention and DM of this machine's bots, and every
// official-account message, goes through it to the bot's local agent, and the agent's answer back
// to its conversation. It holds what one user's agent work needs: the questions still owed (one
// lane per agent session), the ids of the messages already handed to an agent, the bots shown
// working, the conversation each agent session answers to, and the kinds of messages it hosts
// (each with its own state, made on first use). It ends with its sign-in: `dispose()` drops all
// of it, and an answer arriving later finds no relay.
import type { ApiClient, UserBot } from '../api';
import type { GatewayState, LocalGatewayClient, SessionMessage } from '../gateway';
import { LocalGatewayClient as Bridge } from '../gateway/localGateway';
import { gatewayAgentId, guestAgentOf, turnSessionKey } from '../gateway/sessions';
import type { Scope } from '../session';
import type { Mention, useAppStore } from '../store';
import type { OutgoingMessage } from '../sync/outbox';
import { botIdentity, HandledIds, RepeatedAnswerFilter, type BotIdentity } from './common';
import { errorText } from './errors';
import { QuestionLanes, runOf } from './questionLanes';
import { SessionRoutes } from './sessionRoutes';
import { RUN_FAILED_HINT } from './texts';
import { WorkingState } from './working';

// How many message ids the relay remembers as handed to an agent.
export const HANDLED_ID_LIMIT = 5_000;
// How many posted replies the relay keeps until the chat service confirms them.
export const UNCONFIRMED_REPLY_LIMIT = 500;

export type RelayGateway = Pick<
  LocalGatewayClient,
  'isReady' | 'chat' | 'abort' | 'resetSession' | 'resolveQuestion' | 'onSessionMessage' | 'onStateChange' | 'onQuestionRequested' | 'on'
>;

// The sign-in's chat-service client.
export type RelayApi = ApiClient;

// The realtime socket's outgoing side: sends (or queues) a message made in a scope (a reply names
// the question it answers, which its duplicate filter keys on), sends one again past the filter,
// and marks the ids of the bots' messages so their echo is known.
export interface RelayOutbox {
  send(message: OutgoingMessage, scope: Scope, answers?: string): void;
  resend(message: OutgoingMessage, scope: Scope): void;
  markHandlerSent(messageId: string): void;
}

interface UnconfirmedReply {
  channelId: string;
  message: OutgoingMessage;
  // The socket opening it was sent again in, if it was.
  resentIn: number | null;
}

// This machine's record of who bound an agent here (null: no record).
export interface AgentOwnerRecord {
  account: string;
  botId: string;
}

// Whom a turn is for: the bot's owner, somebody else, or nobody on this machine for this sign-in.
export type Speaker = 'owner' | 'guest' | null;

export interface RelayDeps {
  // The signed-in user.
  userId: string;
  // The sign-in: ends when its user signs out or another signs in.
  scope: Scope;
  gateway: RelayGateway;
  api: RelayApi;
  store: typeof useAppStore;
  outbox: RelayOutbox;
  machineHash: () => Promise<string>;
  // This machine's bots of the signed-in user, as the chat service lists them.
  localBotIds: () => string[];
  // This machine's owner record of an agent (as the gateway names it); rejects when the record
  // cannot be read or the id is not one the gateway keeps as it is.
  ownerRecord: (agentId: string) => Promise<AgentOwnerRecord | null>;
  // The program's own guest agent of an agent (as the gateway names it), where strangers' turns
  // run; null when the agent has none (an agent of the user's own may hold that id).
  guestAgent: (agentId: string) => Promise<string | null>;
}

export interface PostOptions {
  id?: string;
  // The question the message answers: the same text posted again for it is a repeat.
  answers?: string;
  mentionedIds?: string[];
  mentions?: Mention[];
}

// What a kind of message (a channel mention, a DM, an official-account message) keeps for one
// relay: made on first use, it takes the messages of its kind and ends with its relay.
export interface RelayKindInstance<Input> {
  // Hands one message to the agents; never rejects.
  hand(input: Input): Promise<void>;
  // The gateway's connection state changed (while the relay lives).
  gatewayState?(state: GatewayState): void;
  dispose(): void;
}

// A kind of message the relay hosts; `name` says what is dropped once the relay has ended.
export class RelayKind<Input, T extends RelayKindInstance<Input> = RelayKindInstance<Input>> {
  constructor(
    readonly name: string,
    readonly create: (relay: AgentRelay) => T,
  ) {}
}

export class AgentRelay {
  readonly userId: string;
  readonly scope: Scope;
  readonly gateway: RelayGateway;
  readonly api: RelayApi;
  readonly store: typeof useAppStore;
  readonly outbox: RelayOutbox;
  readonly machineHash: () => Promise<string>;
  readonly localBotIds: () => string[];
  private readonly ownerRecord: (agentId: string) => Promise<AgentOwnerRecord | null>;
  private readonly guestAgent: (agentId: string) => Promise<string | null>;

  readonly lanes: QuestionLanes;
  readonly handled = new HandledIds(HANDLED_ID_LIMIT);
  readonly working: WorkingState;
  // The conversation each agent session this relay chatted into answers to.
  readonly routes = new SessionRoutes();

  // The kinds of messages this relay took so far, in the order of their first message.
  private readonly kinds = new Map<RelayKind<never>, RelayKindInstance<never>>();
  // Conversations whose messages came to this relay (a catch-up after a reconnect reads them).
  private readonly conversations = new Set<string>();

  // Per agent (as the gateway names it, in lower case): whether its guest agent was the
  // program's own when a stranger last wrote to the bot.
  private readonly programGuests = new Map<string, boolean>();
  private readonly answers = new RepeatedAnswerFilter();
  // Replies posted but not yet seen by the chat service (its echo or its history), oldest first.
  private readonly unconfirmed = new Map<string, UnconfirmedReply>();
  private readonly intake = new Map<string, Promise<void>>();
  private readonly unsubscribers: (() => void)[] = [];
  private disposed = false;

  constructor(deps: RelayDeps) {
    this.userId = deps.userId;
    this.scope = deps.scope;
    this.gateway = deps.gateway;
    this.api = deps.api;
    this.store = deps.store;
    this.outbox = deps.outbox;
    this.machineHash = deps.machineHash;
    this.localBotIds = deps.localBotIds;
    this.ownerRecord = deps.ownerRecord;
    this.guestAgent = deps.guestAgent;
    const gateway = this.gateway;
    this.lanes = new QuestionLanes(
      {
        isReady: () => gateway.isReady(),
        abort: (sessionKey, runId) => gateway.abort(sessionKey, runId),
        // The session's answers come to the conversation that asks, from before the question is sent.
        chat: (params) => {
          this.routes.route(turnSessionKey(params.agentId, params.user, params.restricted === true), params.channelId);
          return gateway.chat(params);
        },
      },
      this.scope.signal,
      (agentId) => this.hasGuestAgent(agentId),
    );
    this.working = new WorkingState(this.store);

    this.unsubscribers.push(
      this.gateway.onStateChange((state) => {
        if (this.disposed) return;
        // No answer comes from a gateway that went away; what was owed is asked again once it is back.
        if (state === 'disconnected' || state === 'error') {
          this.working.clearAll();
          this.routes.forgetRoutes();
        }
        for (const kind of this.kinds.values()) kind.gatewayState?.(state);
        this.lanes.gatewayState(state);
      }),
      this.gateway.onSessionMessage((message) => {
        if (!this.disposed) this.routes.deliver(message);
      }),
      this.gateway.on('chat', (payload) => {
        if (!this.disposed && payload && typeof payload === 'object') this.lanes.runEvent(payload as Record<string, unknown>);
      }),
    );
    const end = () => this.dispose();
    this.scope.signal.addEventListener('abort', end, { once: true });
    this.unsubscribers.push(() => this.scope.signal.removeEventListener('abort', end));
  }

  get live(): boolean {
    return !this.disposed && this.scope.live;
  }

  // True while the relay and its sign-in live; false (logged at DEBUG) once either has ended.
  holds(what: string): boolean {
    if (!this.scope.live) return this.scope.holds(what);
    if (this.disposed) {
      console.debug(`[Relay] ${what} arrived after its relay ended, dropped`);
      return false;
    }
    return true;
  }

  // The relay's instance of the kind, made on first use; null once the relay has ended.
  kind<Input, T extends RelayKindInstance<Input>>(kind: RelayKind<Input, T>): T | null {
    if (this.disposed) return null;
    let instance = this.kinds.get(kind as RelayKind<never>) as T | undefined;
    if (!instance) {
      instance = kind.create(this);
      this.kinds.set(kind as RelayKind<never>, instance as RelayKindInstance<never>);
    }
    return instance;
  }

  // The one entry of every message handed to the agents: its kind takes it. Never rejects;
  // nothing happens once the relay or its sign-in has ended.
  async hand<Input>(kind: RelayKind<Input, RelayKindInstance<Input>>, input: Input): Promise<void> {
    if (!this.holds(kind.name)) return;
    await this.kind(kind)?.hand(input);
  }

  // The conversations whose messages came to this relay, oldest first.
  conversationIds(): string[] {
    return [...this.conversations];
  }

  // The account that owns the bot's agent here: the one this machine's owner record binds the
  // agent to or, for an agent bound before records were kept, the signed-in user when the bot is
  // one of theirs here. Null when that is not the signed-in user (their sign-in must not run
  // another account's agent) or when the record cannot be read.
  async agentOwner(botId: string, agentId: string): Promise<string | null> {
    let record: AgentOwnerRecord | null;
    try {
      record = await this.ownerRecord(gatewayAgentId(agentId));
    } catch (error) {
      console.warn('[Relay] owner record of the agent not read, not answered here:', agentId, errorText(error));
      return null;
    }
    const owner = record ? record.account : this.localBotIds().includes(botId) ? this.userId : null;
    if (owner !== this.userId) {
      console.log('[Relay] bot is not the signed-in user\'s here, not answered:', botId);
      return null;
    }
    return owner;
  }

  // Whom a message to the bot is for: its owner's turn, a guest's, or none on this sign-in.
  // Every turn of every road (mention, DM, official account) is admitted here. For a guest's it
  // also learns whether the bot's guest agent is the program's own, which the lanes ask before
  // they send the turn there.
  async speaker(botId: string, agentId: string, senderId: string): Promise<Speaker> {
    const owner = await this.agentOwner(botId, agentId);
    if (owner === null) return null;
    if (senderId === owner) return 'owner';
    const served = await this.readGuestAgent(agentId);
    this.programGuests.set(gatewayAgentId(agentId).toLowerCase(), served);
    return 'guest';
  }

  // Whether a stranger's turn to the agent may run, as the last stranger's message found it: the
  // guest agent its session key names is the program's own, which holds only the guest tool
  // allow-list. Any other agent of that id (one of the user's own) would run the turn with its
  // own powers, so the turn is not sent at all.
  hasGuestAgent(agentId: string): boolean {
    return this.programGuests.get(gatewayAgentId(agentId).toLowerCase()) === true;
  }

  private async readGuestAgent(agentId: string): Promise<boolean> {
    const expected = guestAgentOf(agentId);
    if (expected === null) return false;
    try {
      if ((await this.guestAgent(gatewayAgentId(agentId))) === expected) return true;
      console.warn('[Relay] the bot has no guest agent of the program\'s, strangers are not answered:', agentId);
    } catch (error) {
      console.warn('[Relay] guest agent of the bot not read, strangers are not answered:', agentId, errorText(error));
    }
    return false;
  }

  // Runs the intake of a conversation's messages one after another, in arrival order, so their
  // questions queue in that order whatever their look-ups take.
  serial(conversation: string, work: () => Promise<void>): Promise<void> {
    const before = this.intake.get(conversation) ?? Promise.resolve();
    const run = before.then(work);
    // The next intake waits for this one however it ends; its failure is the caller's.
    const done = run.then(
      () => undefined,
      () => undefined,
    );
    this.intake.set(conversation, done);
    void done.then(() => {
      if (this.intake.get(conversation) === done) this.intake.delete(conversation);
    });
    return run;
  }

  // The agent sessions routed to this conversation send their messages here, once per conversation.
  subscribe(channelId: string): void {
    if (this.disposed || this.conversations.has(channelId)) return;
    this.conversations.add(channelId);
    this.routes.subscribeToChannel(channelId, (message) => this.receive(message));
  }

  private receive(message: SessionMessage): void {
    if (this.disposed) {
      console.debug('[Relay] agent answer arrived after its relay ended, dropped');
      return;
    }
    const text = Bridge.extractContent(message);
    const sessionKey = typeof message.sessionKey === 'string' ? message.sessionKey : '';
    // The same text twice in one run is one answer; two questions may well get the same answer.
    const run = runOf(message);
    const source = run === undefined ? sessionKey : `${sessionKey}|${run}`;
    if (text !== '' && sessionKey !== '' && this.answers.isRepeat(source, text)) {
      console.log('[Relay] Duplicate response from webhook, skipping:', sessionKey);
      return;
    }
    this.lanes.receive(message, text);
  }

  // The user's bots on all devices; empty when the call fails.
  async userBots(): Promise<UserBot[]> {
    try {
      const bots = await this.api.getAllBots(this.userId);
      return Array.isArray(bots) ? bots : [];
    } catch (error) {
      console.warn('[Relay] getAllBots failed:', errorText(error));
      return [];
    }
  }

  // A new message id, marked as one of ours so the chat service's echo is recognised.
  newBotMessageId(): string {
    const id = this.api.generateMessageId();
    this.outbox.markHandlerSent(id);
    return id;
  }

  send(message: OutgoingMessage, answers?: string): void {
    if (this.holds(message.type)) this.outbox.send(message, this.scope, answers);
  }

  // Posts a bot's message: stored pending until the chat service has it (its echo or its
  // history), and sent on the realtime socket. Nothing happens once the relay has ended.
  post(channelId: string, botId: string, identity: BotIdentity, content: string, options: PostOptions = {}): string {
    const id = options.id ?? this.newBotMessageId();
    if (!this.holds('agent answer')) return id;
    const timestamp = Date.now();
    this.store.getState().addServerMessage(channelId, {
      id,
      content,
      senderId: botId,
      senderName: identity.name,
      senderAvatar: identity.avatar,
      senderType: 'bot',
      timestamp,
      status: 'pending',
      ...(options.answers ? { answersTo: options.answers } : {}),
    });
    if (!this.store.getState().serverMessages[channelId]?.some((m) => m.id === id)) {
      console.log('[Relay] the same reply to the same question posted already, skipped:', id);
      return id;
    }
    const mentions = options.mentions ?? [];
    const message: OutgoingMessage = {
      type: 'sync_message',
      message_id: id,
      channel_id: channelId,
      bot_id: botId,
      sender_id: botId,
      sender_type: 'bot',
      sender_name: identity.name,
      ...(identity.avatar ? { sender_avatar: identity.avatar } : {}),
      content,
      timestamp,
      mentioned_ids: options.mentionedIds ?? [],
      ...(mentions.length > 0
        ? { mentions: mentions.map((m) => ({ user_id: m.userId, name: m.name, offset: m.offset, length: m.length })) }
        : {}),
    };
    this.unconfirmed.set(id, { channelId, message, resentIn: null });
    if (this.unconfirmed.size > UNCONFIRMED_REPLY_LIMIT) this.unconfirmed.delete(this.unconfirmed.keys().next().value as string);
    this.send(message, options.answers);
    return id;
  }

  // The bot's run-failed hint in the conversation, as the answer to the question it could not answer.
  postRunFailed(channelId: string, botId: string, questionId: string): void {
    void this.userBots().then((bots) => this.post(channelId, botId, botIdentity(bots, botId), RUN_FAILED_HINT, { answers: questionId }));
  }

  private isPending(id: string, reply: UnconfirmedReply): boolean {
    const stored = this.store.getState().serverMessages[reply.channelId]?.find((m) => m.id === id);
    return stored?.status === 'pending';
  }

  // The conversations holding replies the chat service has not confirmed yet.
  unconfirmedChannels(): string[] {
    const channels = new Set<string>();
    for (const [id, reply] of this.unconfirmed) {
      if (this.isPending(id, reply)) channels.add(reply.channelId);
      else this.unconfirmed.delete(id);
    }
    return [...channels];
  }

  // After the realtime socket's `opening` (they are counted per sign-in) came back and its history
  // was read: a reply the chat service still doesn't have is sent again, once (the service keeps
  // one message per id); one that was sent again in an earlier opening, whose socket has dropped
  // since, and still isn't there is shown failed.
  resendUnconfirmed(opening: number): void {
    if (!this.live) return;
    for (const [id, reply] of [...this.unconfirmed]) {
      if (!this.isPending(id, reply)) {
        this.unconfirmed.delete(id);
      } else if (reply.resentIn === null) {
        reply.resentIn = opening;
        console.log('[Relay] reply not confirmed by the chat service, sending it again:', id);
        this.outbox.resend(reply.message, this.scope);
      } else if (reply.resentIn < opening) {
        this.unconfirmed.delete(id);
        console.warn('[Relay] reply not confirmed after sending it again:', id);
        this.store.getState().updateServerMessageStatus(reply.channelId, id, 'failed', '发送失败');
      }
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.lanes.dispose();
    this.working.clearAll();
    for (const unsubscribe of this.unsubscribers.splice(0)) unsubscribe();
    this.routes.clear();
    for (const kind of [...this.kinds.values()].reverse()) kind.dispose();
    this.kinds.clear();
    this.programGuests.clear();
    this.intake.clear();
    this.unconfirmed.clear();
    console.log('[Relay] ended for user', this.userId);
  }
}
