// The bots the user sees: their online state, which of them work on a reply where, and the
// gateway session of each bot's current work.
import type { BotOnlineStatus } from '../types';
import { withoutKey, type SetState } from './shared';

export interface BotsData {
  botOnlineStatuses: Record<string, BotOnlineStatus>;
  botThinkingChannels: Record<string, boolean>;
  botThinkingBots: Record<string, string[]>;
  botSessionMap: Record<string, string>;
  channelEventFeedbacks: Record<string, number>;
}

export interface BotsActions {
  setBotOnlineStatuses(statuses: Record<string, BotOnlineStatus>): void;
  setBotThinking(channelId: string, on: boolean): void;
  setBotThinkingBots(channelId: string, botIds: string[]): void;
  removeBotThinking(channelId: string, botId: string): void;
  setBotSession(botId: string, sessionKey: string): void;
  removeBotSessions(botIds: string[]): void;
  resetChannelEventFeedback(channelId: string): void;
  addChannelEventFeedback(channelId: string): void;
  clearChannelEventFeedback(channelId: string): void;
}

export function botsData(): BotsData {
  return { botOnlineStatuses: {}, botThinkingChannels: {}, botThinkingBots: {}, botSessionMap: {}, channelEventFeedbacks: {} };
}

export function botsActions(set: SetState): BotsActions {
  return {
    // The member list shows the same state for the bots it lists.
    setBotOnlineStatuses: (statuses) =>
      set((s) => ({
        botOnlineStatuses: { ...s.botOnlineStatuses, ...statuses },
        members: s.members.some((m) => m.memberType === 'bot' && statuses[m.id] && statuses[m.id] !== m.status)
          ? s.members.map((m) => (m.memberType === 'bot' && statuses[m.id] ? { ...m, status: statuses[m.id] } : m))
          : s.members,
      })),
    setBotThinking: (channelId, on) =>
      set((s) => ({
        botThinkingChannels: on ? { ...s.botThinkingChannels, [channelId]: true } : withoutKey(s.botThinkingChannels, channelId),
      })),
    setBotThinkingBots: (channelId, botIds) => set((s) => ({ botThinkingBots: { ...s.botThinkingBots, [channelId]: [...botIds] } })),
    removeBotThinking: (channelId, botId) =>
      set((s) => {
        const bots = s.botThinkingBots[channelId];
        if (!bots) return s;
        const rest = bots.filter((id) => id !== botId);
        return {
          botThinkingBots: rest.length > 0 ? { ...s.botThinkingBots, [channelId]: rest } : withoutKey(s.botThinkingBots, channelId),
        };
      }),
    setBotSession: (botId, sessionKey) => set((s) => ({ botSessionMap: { ...s.botSessionMap, [botId]: sessionKey } })),
    removeBotSessions: (botIds) =>
      set((s) => {
        const botSessionMap = { ...s.botSessionMap };
        for (const id of botIds) delete botSessionMap[id];
        return { botSessionMap };
      }),
    resetChannelEventFeedback: (channelId) => set((s) => ({ channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: 0 } })),
    addChannelEventFeedback: (channelId) =>
      set((s) => {
        const working = s.botThinkingChannels[channelId] === true || (s.botThinkingBots[channelId]?.length ?? 0) > 0;
        if (!working) return s;
        const count = s.channelEventFeedbacks[channelId] ?? 0;
        return { channelEventFeedbacks: { ...s.channelEventFeedbacks, [channelId]: count + 1 } };
      }),
    clearChannelEventFeedback: (channelId) => set((s) => ({ channelEventFeedbacks: withoutKey(s.channelEventFeedbacks, channelId) })),
  };
}
