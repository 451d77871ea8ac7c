// Which conversation of one relay each agent session answers to: the conversation that last
// chatted into it. The gateway's assistant messages reach a conversation's handlers only through
// a route of this relay, so a session no conversation of this sign-in chatted into (also one of
// the user before) reaches nobody.
import { addTo, callEach } from '../gateway/handlerSets';
import type { SessionMessage, SessionMessageHandler } from '../gateway';

export class SessionRoutes {
  private handlers = new Map<string, Set<SessionMessageHandler>>();
  private toChannel = new Map<string, string>();

  subscribeToChannel(channelId: string, handler: SessionMessageHandler): () => void {
    return addTo(this.handlers, channelId, handler);
  }

  subscriberCount(channelId: string): number {
    return this.handlers.get(channelId)?.size ?? 0;
  }

  route(sessionKey: string, channelId: string): void {
    this.toChannel.set(sessionKey, channelId);
  }

  // Hands an assistant message to the handlers of the conversation its session is routed to.
  deliver(message: SessionMessage): void {
    const channelId = typeof message.sessionKey === 'string' ? this.toChannel.get(message.sessionKey) : undefined;
    if (channelId === undefined) {
      console.debug('[Relay] assistant message of a session without a route, dropped:', message.sessionKey);
      return;
    }
    callEach(this.handlers.get(channelId), message, 'Session message');
  }

  // The runs of a connection that ended answer nobody.
  forgetRoutes(): void {
    if (this.toChannel.size > 0) console.log(`[Relay] Forgetting ${this.toChannel.size} session routes`);
    this.toChannel.clear();
  }

  forget(sessionKey: string): void {
    this.toChannel.delete(sessionKey);
  }

  clear(): void {
    this.toChannel.clear();
    this.handlers.clear();
  }
}
