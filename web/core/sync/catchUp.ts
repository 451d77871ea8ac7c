// After the realtime socket came back: what the chat service delivered while it was down is read
// from the history of the conversations where this machine's bots can be asked, and handled as if
// it had just arrived (a message id already handed to an agent is not asked again). Replies of the
// bots that the service may not have got are confirmed from the same history, or sent again.
import { apiClient, type ApiClient } from '../api/client';
import type { SyncMessage } from '../api';
import { currentRelay, errorText } from '../handlers';
import { isSessionEnded, type Scope } from '../session';
import { isCategory, useAppStore, type ChannelEntry } from '../store';
import { handleChatFrame, resolveDmBotId } from './incoming';
import { localBotIds } from './localBots';

// Only messages of the last 10 minutes are caught up, at most this many per conversation, in at
// most this many conversations (those with the relay's latest work first).
export const CATCH_UP_WINDOW_MS = 10 * 60_000;
export const CATCH_UP_PER_CONVERSATION = 50;
export const CATCH_UP_CONVERSATIONS = 50;

function channelIds(entries: ChannelEntry[]): string[] {
  return entries.flatMap((entry) => (isCategory(entry) ? channelIds(entry.channels ?? []) : [entry.id]));
}

// The DMs of this machine's bots with anybody, active since `from` as far as the list tells.
async function botDms(api: ApiClient, from: number): Promise<string[]> {
  const lists = await Promise.all(
    localBotIds.map((botId) =>
      api.getDMs(botId).catch((error: unknown) => {
        if (isSessionEnded(error)) throw error;
        console.warn('[ServerSync] Catch-up: the DMs of a bot could not be listed:', botId, errorText(error));
        return [];
      }),
    ),
  );
  return lists.flat().filter((c) => c.lastMessageAt === undefined || c.lastMessageAt >= from).map((c) => c.id);
}

// The conversations holding unconfirmed replies and the relay's, newest first, then the DMs of
// this machine's bots, then the channels of the user's communities and groups.
async function catchUpConversations(from: number, api: ApiClient): Promise<string[]> {
  const relay = currentRelay();
  const store = useAppStore.getState();
  const ids = [
    ...(relay?.unconfirmedChannels() ?? []),
    ...(relay?.conversationIds() ?? []).reverse(),
    ...store.dmChannels.filter((c) => localBotIds.includes(resolveDmBotId(c.id) ?? '')).map((c) => c.id),
    ...(await botDms(api, from)),
    ...store.servers.flatMap((server) => channelIds(server.channels ?? [])),
    ...store.groupChannels.map((c) => c.id),
  ];
  return [...new Set(ids.filter((id) => id !== ''))].slice(0, CATCH_UP_CONVERSATIONS);
}

function timeOf(message: SyncMessage): number {
  const time = typeof message.timestamp === 'number' ? message.timestamp : Date.parse(String(message.timestamp));
  return Number.isFinite(time) ? time : 0;
}

// A history message as the realtime socket would have delivered it.
function frameOf(channelId: string, message: SyncMessage): Record<string, unknown> {
  return {
    type: 'message',
    message_id: message.id,
    channel_id: channelId,
    sender_id: message.senderId,
    sender_name: message.senderName,
    sender_avatar: message.senderAvatar,
    sender_type: message.senderType,
    content: message.content,
    timestamp: timeOf(message),
    mentioned_ids: message.mentionedIds ?? [],
    mentions: (message.mentions ?? []).map((m) => ({ user_id: m.userId, name: m.name, offset: m.offset, length: m.length })),
  };
}

async function catchUpConversation(api: ApiClient, channelId: string, since: number, scope: Scope): Promise<void> {
  const answer = await api.syncMessages({ channel_id: channelId, limit: CATCH_UP_PER_CONVERSATION });
  const messages = (answer?.messages ?? []).filter((m) => timeOf(m) >= since).sort((a, b) => timeOf(a) - timeOf(b));
  for (const message of messages) {
    if (!scope.live) return;
    const stored = useAppStore.getState().serverMessages[channelId]?.find((m) => m.id === message.id);
    if (stored) {
      // The service has it: a reply still pending (or shown failed) is confirmed, anything else was seen already.
      if (stored.status === 'pending' || stored.status === 'failed') {
        useAppStore.getState().updateServerMessageStatus(channelId, message.id, 'confirmed');
      }
      continue;
    }
    await handleChatFrame(frameOf(channelId, message));
  }
}

interface CatchUp {
  // The latest socket opening it catches up for.
  opening: number;
  // A reconnect came while it ran: one more pass follows.
  again: boolean;
  done: Promise<void>;
}

// The catch-up of each sign-in, while one runs.
const running = new WeakMap<Scope, CatchUp>();

// `since`: the oldest time worth reading (the socket's first opening for this sign-in); never
// more than 10 minutes back; `opening`: which opening of the socket (counted per sign-in) it is
// for. One catch-up runs at a time per sign-in: a reconnect meanwhile joins the running one,
// which reads everything once more after its pass. Never rejects.
export function catchUpAfterReconnect(since: number, scope: Scope, opening: number): Promise<void> {
  const current = running.get(scope);
  if (current) {
    console.log('[ServerSync] Reconnected during a catch-up: it reads once more after this pass');
    current.opening = Math.max(current.opening, opening);
    current.again = true;
    return current.done;
  }
  const run: CatchUp = { opening, again: false, done: Promise.resolve() };
  running.set(scope, run);
  run.done = (async () => {
    try {
      do {
        run.again = false;
        await catchUpOnce(since, scope, run);
      } while (run.again && scope.live);
    } finally {
      running.delete(scope);
    }
  })();
  return run.done;
}

async function catchUpOnce(since: number, scope: Scope, run: CatchUp): Promise<void> {
  try {
    const api = apiClient.in(scope);
    const from = Math.max(since, Date.now() - CATCH_UP_WINDOW_MS);
    const conversations = await catchUpConversations(from, api);
    console.log(`[ServerSync] Catching up ${conversations.length} conversations after the reconnect`);
    for (const channelId of conversations) {
      try {
        await catchUpConversation(api, channelId, from, scope);
      } catch (error) {
        if (isSessionEnded(error)) return;
        console.warn('[ServerSync] Catch-up failed for', channelId, errorText(error));
      }
      if (!scope.live) return;
    }
    currentRelay()?.resendUnconfirmed(run.opening);
    console.log('[ServerSync] Caught up after the reconnect');
  } catch (error) {
    if (isSessionEnded(error)) return;
    console.error('[ServerSync] Catch-up after the reconnect failed:', errorText(error));
  }
}
