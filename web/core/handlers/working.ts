// Which bots a conversation shows working, each for at most 300 s after its last sign of work:
// a DM shows its one bot, a channel each bot asked there. The timers belong to one relay and end
// with it.
import type { useAppStore } from '../store';

export const WORKING_LIMIT_MS = 300_000;

type Store = typeof useAppStore;

export class WorkingState {
  // DM channel -> its timer; "<channelId>|<botId>" -> a channel bot's timer.
  private dmTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private botTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly store: Store) {}

  // Shows the DM's bot working for at most 300 s from now.
  startDm(channelId: string, botId: string): void {
    const store = this.store.getState();
    store.setBotThinking(channelId, true);
    store.setBotThinkingBots(channelId, [botId]);
    this.cancel(this.dmTimers, channelId);
    this.dmTimers.set(
      channelId,
      setTimeout(() => {
        this.dmTimers.delete(channelId);
        this.clearDm(channelId);
        console.log('[DMHandler] Thinking timeout for channel:', channelId);
      }, WORKING_LIMIT_MS),
    );
  }

  clearDm(channelId: string): void {
    const store = this.store.getState();
    store.setBotThinking(channelId, false);
    store.setBotThinkingBots(channelId, []);
    store.clearChannelEventFeedback(channelId);
    this.cancel(this.dmTimers, channelId);
  }

  // Shows the bot working in the channel, for at most 300 s from now.
  showInChannel(channelId: string, botId: string): void {
    const store = this.store.getState();
    const working = store.botThinkingBots[channelId] ?? [];
    if (!working.includes(botId)) store.setBotThinkingBots(channelId, [...working, botId]);
    const key = `${channelId}|${botId}`;
    this.cancel(this.botTimers, key);
    this.botTimers.set(
      key,
      setTimeout(() => {
        this.botTimers.delete(key);
        console.log('[GroupHandler] Working time limit reached:', channelId, botId);
        this.stopInChannel(channelId, botId);
      }, WORKING_LIMIT_MS),
    );
  }

  stopInChannel(channelId: string, botId: string): void {
    this.cancel(this.botTimers, `${channelId}|${botId}`);
    const store = this.store.getState();
    store.removeBotThinking(channelId, botId);
    if ((this.store.getState().botThinkingBots[channelId]?.length ?? 0) === 0) store.clearChannelEventFeedback(channelId);
  }

  // No conversation shows a bot working any more (the gateway went away, or the relay ends).
  clearAll(): void {
    for (const channelId of [...this.dmTimers.keys()]) this.clearDm(channelId);
    for (const key of [...this.botTimers.keys()]) {
      const split = key.lastIndexOf('|');
      this.stopInChannel(key.slice(0, split), key.slice(split + 1));
    }
  }

  private cancel(timers: Map<string, ReturnType<typeof setTimeout>>, key: string): void {
    const timer = timers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(key);
  }
}
