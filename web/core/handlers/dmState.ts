// The working state of direct-message conversations and the agent sessions they talk to,
// shared by the direct-message handler and the agent questions.

import { useAppStore } from '../store';
import type { SessionMeta } from './common';

export const DM_WORKING_LIMIT_MS = 300_000;

// The DM channel and bot each agent session answers for.
export const dmSessionMeta = new Map<string, SessionMeta>();

const workingTimers = new Map<string, ReturnType<typeof setTimeout>>();

function cancelWorkingTimer(channelId: string): void {
  const timer = workingTimers.get(channelId);
  if (timer !== undefined) {
    clearTimeout(timer);
    workingTimers.delete(channelId);
  }
}

export function clearDmWorking(channelId: string): void {
  const store = useAppStore.getState();
  store.setBotThinking(channelId, false);
  store.setBotThinkingBots(channelId, []);
  store.clearChannelEventFeedback(channelId);
  cancelWorkingTimer(channelId);
}

// Every DM shown working stops showing so (the gateway went away, or its user signed out).
export function clearAllDmWorking(): void {
  for (const channelId of [...workingTimers.keys()]) clearDmWorking(channelId);
}

// Shows the bot working in the channel for at most 300 s from now.
export function startDmWorking(channelId: string, botId: string): void {
  const store = useAppStore.getState();
  store.setBotThinking(channelId, true);
  store.setBotThinkingBots(channelId, [botId]);
  cancelWorkingTimer(channelId);
  workingTimers.set(
    channelId,
    setTimeout(() => {
      workingTimers.delete(channelId);
      clearDmWorking(channelId);
      console.log('[DMHandler] Thinking timeout for channel:', channelId);
    }, DM_WORKING_LIMIT_MS),
  );
}
