// Who is online, as the chat service hears it from this page: the signed-in user's own heartbeat,
// and the bots of this machine that are bound to an agent (online while the gateway is connected,
// offline after it disconnects or fails, when the bridge stops reconnecting or the window closes).
import { useCallback, useEffect, useRef } from 'react';
import { apiClient, type ApiClient } from '../api/client';
import { localGateway } from '../gateway';
import { getMachineHash } from '../identity';
import { listen } from '../native';
import { API_BASE_URL } from '../service/config';
import { currentSession, isSessionEnded, signedInUserId, useCurrentSession, type Session, type SessionEnd } from '../session';
import { useAppStore, type BotOnlineStatus } from '../store';

export const HEARTBEAT_INTERVAL_MS = 30_000;
export const BOT_PRESENCE_INTERVAL_MS = 60_000;

const NINE_DIGITS = /^\d{9}$/;

export function useHeartbeat() {
  const token = useAppStore((s) => s.serverToken);
  const session = useCurrentSession();
  const status = useAppStore((s) => s.userStatus);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const sendHeartbeat = useCallback(async () => {
    const { serverToken, userStatus } = useAppStore.getState();
    const userId = currentSession()?.userId;
    if (!serverToken || !userId) return;
    try {
      await apiClient.heartbeat(userId, userStatus);
      console.log('[useHeartbeat] Heartbeat sent for user:', userId);
    } catch (error) {
      console.error('[useHeartbeat] Heartbeat failed:', error);
    }
  }, []);

  const stopHeartbeat = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const startHeartbeat = useCallback(() => {
    stopHeartbeat();
    void sendHeartbeat();
    timer.current = setInterval(() => void sendHeartbeat(), HEARTBEAT_INTERVAL_MS);
  }, [sendHeartbeat, stopHeartbeat]);

  useEffect(() => {
    if (!token || !session) return;
    startHeartbeat();
    return stopHeartbeat;
  }, [token, session, status, startHeartbeat, stopHeartbeat]);

  return { sendHeartbeat, startHeartbeat, stopHeartbeat };
}

function statusesOf(ids: string[], status: BotOnlineStatus): Record<string, BotOnlineStatus> {
  return Object.fromEntries(ids.map((id) => [id, status]));
}

// What the mounted hook knows of this page: the gateway's state and the machine hash.
class PagePresence {
  machineHash = '';
  // Set by a gateway error, a disconnect or the bridge giving up, until the gateway connects:
  // no agent of this machine answers then, so its bots are not reported online.
  gatewayDown = false;
  // The presence of the session signed in now, while the hook is mounted.
  session: SessionPresence | null = null;

  async hash(): Promise<string> {
    if (!this.machineHash) this.machineHash = await getMachineHash();
    return this.machineHash;
  }

  // Fire-and-forget while the page closes; it carries no login token.
  sendOfflineBeacon(uid: string): void {
    const body = JSON.stringify({ machine_hash: this.machineHash, uid });
    try {
      navigator.sendBeacon(`${API_BASE_URL}/api/bot/offline`, body);
    } catch (error) {
      console.error('[useBotPresence] Offline beacon failed:', error);
    }
  }
}

// The presence reports of one session: every request goes with its token and settles through it,
// so nothing of it is reported once it ended. As it ends, this machine's bots of its user are
// reported offline, since nobody here answers them any more.
class SessionPresence {
  private readonly api: ApiClient;
  private stopTimer: (() => void) | null = null;
  private readonly stopLeaving: () => void;
  synced = false;

  constructor(
    private readonly session: Session,
    private readonly page: PagePresence,
  ) {
    this.api = apiClient.in(session);
    this.stopLeaving = session.onLeaving((why) => this.leaving(why));
  }

  private get userId(): string {
    return this.session.userId;
  }

  // This machine's bots that are bound to an agent.
  private async getLocalBotIds(): Promise<string[]> {
    try {
      const hash = await this.page.hash();
      const answer = await this.api.getBots(this.userId);
      const bots = (answer?.devices?.find((d) => d.device_id === hash)?.bots ?? []).map((b) => String(b.bot_id));
      if (bots.length === 0) {
        console.log('[useBotPresence] No local bots for machine:', hash);
        return [];
      }
      const bindings = await Promise.allSettled(bots.map((id) => this.api.getBotAgentBinding(id)));
      const kept = bots.filter((_, i) => {
        const result = bindings[i];
        return result.status === 'fulfilled' && result.value?.bound === true && typeof result.value.agent_id === 'string' && result.value.agent_id !== '';
      });
      console.log(`[useBotPresence] Local bots with agent binding: ${kept.length} / ${bots.length}`);
      return kept;
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useBotPresence] getLocalBotIds failed:', error);
      return [];
    }
  }

  // The online state of every bot the user can see.
  async refreshAllBotStatuses(): Promise<void> {
    try {
      const ids = new Set<string>();
      try {
        const answer = await this.api.getBots(this.userId);
        for (const device of answer?.devices ?? []) for (const bot of device.bots ?? []) ids.add(String(bot.bot_id));
      } catch (error) {
        // the user's own bots are then left out of this pass
        if (isSessionEnded(error)) throw error;
      }
      const { dmChannels, members } = useAppStore.getState();
      for (const conversation of dmChannels) if (NINE_DIGITS.test(conversation.friendId)) ids.add(conversation.friendId);
      for (const member of members) if (member.memberType === 'bot' || NINE_DIGITS.test(member.id)) ids.add(member.id);
      if (ids.size === 0) return;
      const answer = await this.api.batchGetOnlineStatus([], [...ids]);
      const statuses: Record<string, BotOnlineStatus> = {};
      for (const id of ids) statuses[id] = answer?.[id] === 'online' ? 'online' : 'offline';
      useAppStore.getState().setBotOnlineStatuses(statuses);
      console.log(`[useBotPresence] Refreshed ${ids.size} bot statuses from server`);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useBotPresence] refreshAllBotStatuses failed:', error);
    }
  }

  // The local bots, while the gateway is up and the session lives; null when they must not be
  // reported online.
  private async onlineBots(): Promise<string[] | null> {
    await this.refreshAllBotStatuses();
    if (this.page.gatewayDown) return null;
    const ids = await this.getLocalBotIds();
    // The gateway may have failed, or the session ended, during the lookups.
    if (this.page.gatewayDown || !this.session.live) return null;
    useAppStore.getState().setBotOnlineStatuses(statusesOf(ids, 'online'));
    return ids;
  }

  async syncToServer(): Promise<void> {
    if (this.synced || !this.session.live) return;
    try {
      const hash = await this.page.hash();
      const ids = await this.onlineBots();
      if (ids === null) {
        if (this.session.live) console.log('[useBotPresence] Gateway down, local bots not reported online');
        return;
      }
      if (ids.length > 0) await this.api.syncBotStatus(hash, this.userId, ids);
      this.synced = true;
      console.log(`[useBotPresence] Sync complete: ${ids.length} local bots online`);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useBotPresence] Sync failed:', error);
    }
  }

  async reportOffline(): Promise<void> {
    if (!this.session.live) return;
    try {
      const hash = await this.page.hash();
      const ids = await this.getLocalBotIds();
      useAppStore.getState().setBotOnlineStatuses(statusesOf(ids, 'offline'));
      await this.api.botOffline(hash, this.userId);
      this.synced = false;
      console.log(`[useBotPresence] Reported offline, ${ids.length} bots`);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useBotPresence] Offline report failed:', error);
    }
  }

  private async tick(): Promise<void> {
    try {
      const ids = await this.onlineBots();
      if (ids && ids.length > 0) await this.api.syncBotStatus(await this.page.hash(), this.userId, ids);
    } catch (error) {
      if (!isSessionEnded(error)) console.error('[useBotPresence] Heartbeat failed:', error);
    }
  }

  startTimer(): void {
    this.stopTimer ??= this.session.setInterval('bot presence', () => void this.tick(), BOT_PRESENCE_INTERVAL_MS);
  }

  stop(): void {
    this.stopTimer?.();
    this.stopTimer = null;
  }

  // The session ends: its bots of this machine go offline before its token does. A refused token
  // can't carry the report, so then it goes the way the closing window's does.
  private leaving(why: SessionEnd): void {
    this.stop();
    const uid = this.userId;
    if (why === 'expired' || !this.page.machineHash) {
      void this.page.hash().then(() => this.page.sendOfflineBeacon(uid), () => {});
    } else {
      this.api.botOffline(this.page.machineHash, uid).catch(() => {});
    }
    console.log(`[useBotPresence] Local bots reported offline as the sign-in ends (${why})`);
  }

  dispose(): void {
    this.stop();
    this.stopLeaving();
  }
}

// The mounted hook's presence, so that a bot made or bound here is reported online at once.
let mounted: PagePresence | null = null;

/** Reports this machine's bound bots online now rather than at the next presence tick. */
export function announceLocalBots(): Promise<void> {
  const p = mounted?.session;
  if (!p) return Promise.resolve();
  p.synced = false;
  return p.syncToServer();
}

export function useBotPresence() {
  const presence = useRef<PagePresence | null>(null);
  presence.current ??= new PagePresence();
  const session = useCurrentSession();

  useEffect(() => {
    const p = presence.current!;
    mounted = p;
    let live = true;
    const unlisteners: (() => Promise<void>)[] = [];
    const on = (event: string, handler: (payload: unknown) => void) => {
      listen(event, (e) => {
        if (live) handler(e.payload);
      })
        .then((unlisten) => {
          if (live) unlisteners.push(unlisten);
          else void unlisten().catch(() => {});
        })
        .catch((error) => console.error(`[useBotPresence] listen ${event} failed:`, error));
    };
    on('gateway:connected', () => {
      p.gatewayDown = false;
      if (p.session) {
        p.session.synced = false;
        void p.session.syncToServer();
        p.session.startTimer();
      }
      useAppStore.getState().setConnected(true);
    });
    on('gateway:disconnected', () => {
      p.gatewayDown = true;
      p.session?.stop();
      void p.session?.reportOffline();
      useAppStore.getState().setConnected(false);
    });
    // An error or a bridge that stopped reconnecting leaves no agent to answer either.
    const gatewayLost = () => {
      p.gatewayDown = true;
      void p.session?.reportOffline();
    };
    on('gateway:error', gatewayLost);
    const stopGiveUp = localGateway.onGiveUp(gatewayLost);
    on('gateway:presence', (payload) => console.log('[useBotPresence] gateway:presence', payload));
    const onUnload = () => {
      const userId = signedInUserId();
      if (userId) p.sendOfflineBeacon(userId);
    };
    window.addEventListener('beforeunload', onUnload);
    return () => {
      live = false;
      if (mounted === p) mounted = null;
      stopGiveUp();
      window.removeEventListener('beforeunload', onUnload);
      for (const unlisten of unlisteners) void unlisten().catch(() => {});
    };
  }, []);

  // One presence per session while mounted: reported online at sign-in, then every 60 s.
  useEffect(() => {
    if (!session) return;
    const p = presence.current!;
    const own = new SessionPresence(session, p);
    p.session = own;
    void own.syncToServer();
    own.startTimer();
    return () => {
      own.dispose();
      if (p.session === own) p.session = null;
    };
  }, [session]);

  const syncToServer = useCallback(() => presence.current!.session?.syncToServer() ?? Promise.resolve(), []);
  const reportOffline = useCallback(() => presence.current!.session?.reportOffline() ?? Promise.resolve(), []);
  return { syncToServer, reportOffline };
}
