// The relay of whoever is signed in: a part of the session, made on first use and disposed when
// the session ends. The handlers' entry points below hand their work to it; with nobody signed
// in nothing reaches an agent.
import { apiClient } from '../api';
import { localGateway } from '../gateway';
import { invokeIn } from '../native';
import { currentSession, SessionPart } from '../session';
import { readLocalBotIdCache, useAppStore } from '../store';
import { markHandlerSent, resendWsMessage, singletonSendWsMessage } from '../sync/outbox';
import { machineHash } from './common';
import { directMessages, type DirectMessage } from './dmHandler';
import { channelMentions, type ChannelMention } from './groupHandler';
import { officialAccounts, type MpMessage } from './mpHandler';
import { AgentRelay, type AgentOwnerRecord } from './relay';

const relayPart = new SessionPart('agent relay', (session) => new AgentRelay({
  userId: session.userId,
  scope: session,
  gateway: localGateway,
  api: apiClient.in(session),
  store: useAppStore,
  outbox: { send: singletonSendWsMessage, resend: resendWsMessage, markHandlerSent },
  machineHash,
  localBotIds: readLocalBotIdCache,
  ownerRecord: (agentId) => invokeIn<AgentOwnerRecord | null>(session, 'get_openclaw_agent_owner', { agentId }),
  guestAgent: (agentId) => invokeIn<string | null>(session, 'get_openclaw_guest_agent', { agentId }),
}));

export function currentRelay(): AgentRelay | null {
  return relayPart.of(currentSession());
}

// The page's entries of the relay: each hands a message of its kind to the signed-in user's relay.
export async function handleGroupMention(mention: ChannelMention): Promise<void> {
  await currentRelay()?.hand(channelMentions, mention);
}

export async function handleDmMessage(message: DirectMessage): Promise<void> {
  await currentRelay()?.hand(directMessages, message);
}

export async function handleMpMessage(message: MpMessage): Promise<void> {
  await currentRelay()?.hand(officialAccounts, message);
}

// A message handed to the agents that the chat service stored under another id: that id is not
// handed over again (its echo, a catch-up).
export function markHandled(messageId: string): void {
  currentRelay()?.handled.add(messageId);
}

// A deleted message's questions are withdrawn from the lanes (nothing of them is posted).
export function withdrawQuestions(messageId: string): void {
  currentRelay()?.lanes.withdraw(messageId);
}

// Nobody signed in has no sessions to reset.
export async function resetChannelSessions(channelId: string): Promise<boolean> {
  const dms = currentRelay()?.kind(directMessages);
  return dms ? dms.resetChannelSessions(channelId) : false;
}
