// Tests: the local gateway bridge as the agent handlers use it. Chats are recorded and answer the
// session key the real bridge builds; `answer` delivers a session message to the handlers of the
// channel that last chatted into the session, as the real routing does.
import { LocalGatewayClient } from '../gateway/localGateway';
import { sessionKeyFor } from '../gateway/sessions';
import type { GatewayQuestionRequest, GatewayState, SessionMessage } from '../gateway/types';

export interface ChatCall {
  agentId: string;
  message: string;
  user: string;
  channelId: string;
  sessionKey: string;
}

export class FakeGateway {
  ready = true;
  chats: ChatCall[] = [];
  resets: string[] = [];
  resolved: { id: string; answers: Record<string, string[]>; resolvedBy?: string }[] = [];
  refuse = new Set<'chat' | 'reset' | 'resolve'>();
  private sessionToChannel = new Map<string, string>();
  private channelHandlers = new Map<string, Set<(message: SessionMessage) => void>>();
  private stateListeners = new Set<(state: GatewayState) => void>();
  private questionHandlers = new Set<(request: GatewayQuestionRequest) => void>();

  isReady = (): boolean => this.ready;

  subscribeToChannel = (channelId: string, handler: (message: SessionMessage) => void): (() => void) => {
    let set = this.channelHandlers.get(channelId);
    if (!set) this.channelHandlers.set(channelId, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  };

  chat = async ({ agentId, message, user, channelId }: { agentId: string; message: string; user: string; channelId: string }) => {
    if (!this.ready || this.refuse.has('chat')) throw new Error(this.ready ? 'RPC chat.send: refused' : 'Gateway not connected');
    const sessionKey = sessionKeyFor(agentId, user);
    this.sessionToChannel.set(sessionKey, channelId);
    this.chats.push({ agentId, message, user, channelId, sessionKey });
    return { sessionKey };
  };

  resetSession = async (key: string): Promise<void> => {
    if (!this.ready || this.refuse.has('reset')) throw new Error('Gateway not connected');
    this.resets.push(key);
    this.sessionToChannel.delete(key);
  };

  resolveQuestion = async (id: string, answers: Record<string, string[]>, resolvedBy?: string) => {
    if (!this.ready || this.refuse.has('resolve')) throw new Error('RPC question.resolve: refused');
    this.resolved.push({ id, answers, resolvedBy });
    return { sent: true, id: 'req-1' };
  };

  onStateChange = (listener: (state: GatewayState) => void): (() => void) => {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  };

  onQuestionRequested = (handler: (request: GatewayQuestionRequest) => void): (() => void) => {
    this.questionHandlers.add(handler);
    return () => this.questionHandlers.delete(handler);
  };

  // Test side.
  reset(): void {
    this.ready = true;
    this.chats = [];
    this.resets = [];
    this.resolved = [];
    this.refuse.clear();
    this.sessionToChannel.clear();
    this.channelHandlers.clear();
    this.stateListeners.clear();
    this.questionHandlers.clear();
  }

  setState(state: GatewayState): void {
    this.ready = state === 'authenticated';
    for (const listener of [...this.stateListeners]) listener(state);
  }

  // A gateway reconnect forgets which channel a session belongs to.
  forgetSessions(): void {
    this.sessionToChannel.clear();
  }

  answer(sessionKey: string, content: unknown, state?: string): void {
    const channelId = this.sessionToChannel.get(sessionKey);
    if (channelId === undefined) return;
    const message: SessionMessage = { sessionKey, message: { role: 'assistant', content }, ...(state ? { state } : {}) };
    for (const handler of [...(this.channelHandlers.get(channelId) ?? [])]) handler(message);
  }

  askQuestion(request: GatewayQuestionRequest): void {
    for (const handler of [...this.questionHandlers]) handler(request);
  }

  subscriberCount(channelId: string): number {
    return this.channelHandlers.get(channelId)?.size ?? 0;
  }

  lastChat(): ChatCall | undefined {
    return this.chats[this.chats.length - 1];
  }
}

export { LocalGatewayClient };
