// The relay of whoever is signed in: made on first use, ended with its sign-in. The handlers'
// entry points below hand their work to it; with nobody signed in nothing reaches an agent.
import { apiClient } from '../api';
import { localGateway } from '../gateway';
import { signedInScope } from '../scope';
import { onSignedInUserChange, readLocalBotIdCache, useAppStore } from '../store';
import { markHandlerSent, resendWsMessage, singletonSendWsMessage } from '../sync/outbox';
import { machineHash } from './common';
import { handleDmMessage as dm, forwardLogisticsQuery as logistics, resetChannelSessions as reset } from './dmHandler';
import { extractMentionedIds as mentions, handleGroupMention as mention } from './groupHandler';
import { handleMpMessage as mp, type MpMessage } from './mpHandler';
import { AgentRelay } from './relay';

let current: AgentRelay | null = null;

export function currentRelay(): AgentRelay | null {
  const scope = signedInScope();
  if (!scope.userId) return null;
  if (current?.live && current.userId === scope.userId) return current;
  current?.dispose();
  current = new AgentRelay({
    userId: scope.userId,
    scope,
    gateway: localGateway,
    api: apiClient,
    store: useAppStore,
    outbox: { send: singletonSendWsMessage, resend: resendWsMessage, markHandlerSent },
    machineHash,
    localBotIds: readLocalBotIdCache,
  });
  return current;
}

// The previous user's relay ends, and the replies of their sessions reach no handler any more.
onSignedInUserChange(() => {
  current?.dispose();
  current = null;
  localGateway.forgetSessions();
});

export async function handleGroupMention(
  messageId: string,
  channelId: string,
  content: string,
  mentionedBotIds: string[],
  senderId: string,
  mentionedIds: string[] = [],
  channelMemberIds?: string[],
): Promise<void> {
  const relay = currentRelay();
  if (relay) await mention(relay, messageId, channelId, content, mentionedBotIds, senderId, mentionedIds, channelMemberIds);
}

export async function handleDmMessage(channelId: string, content: string, botId: string, senderId: string, messageId?: string): Promise<void> {
  const relay = currentRelay();
  if (relay) await dm(relay, channelId, content, botId, senderId, messageId);
}

export async function handleMpMessage(message: MpMessage): Promise<void> {
  const relay = currentRelay();
  if (relay) await mp(relay, message);
}

// A message handed to the agents that the chat service stored under another id: that id is not
// handed over again (its echo, a catch-up).
export function markHandled(messageId: string): void {
  currentRelay()?.handled.add(messageId);
}

// Nobody signed in has no sessions to reset.
export async function resetChannelSessions(channelId: string): Promise<boolean> {
  const relay = currentRelay();
  return relay ? reset(relay, channelId) : false;
}

export async function forwardLogisticsQuery(botId: string, botName: string, queryText: string, originChannelId: string): Promise<void> {
  const relay = currentRelay();
  if (relay) await logistics(relay, botId, botName, queryText, originChannelId);
}

export function extractMentionedIds(text: string, channelId: string) {
  return mentions({ api: apiClient }, text, channelId);
}
