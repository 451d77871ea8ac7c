// Who is online, as the chat service hears it from this page: the signed-in user's own heartbeat,
// and the bots of this machine that are bound to an agent (online while the gateway is connected,
// offline after it disconnects or fails, when the bridge stops reconnecting or the window closes).
import { useCallback, useEffect, useRef } from 'react';
import { apiClient } from '../api/client';
import { localGateway } from '../gateway';
import { getMachineHash } from '../identity';
import { listen } from '../native';
import { API_BASE_URL } from '../service/config';
import { signedInScope } from '../scope';
import { useAppStore, type BotOnlineStatus } from '../store';

export const HEARTBEAT_INTERVAL_MS = 30_000;
export const BOT_PRESENCE_INTERVAL_MS = 60_000;

const NINE_DIGITS = /^\d{9}$/;

export function useHeartbeat() {
  const token = useAppStore((s) => s.serverToken);
  const userId = useAppStore((s) => s.serverUser?.id);
  const status = useAppStore((s) => s.userStatus);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const sendHeartbeat = useCallback(async () => {
    const { serverToken, serverUser, userStatus } = useAppStore.getState();
    if (!serverToken || !serverUser) return;
    try {
      await apiClient.heartbeat(serverUser.id, userStatus);
      console.log('[useHeartbeat] Heartbeat sent for user:', serverUser.id);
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
    if (!token || !userId) return;
    startHeartbeat();
    return stopHeartbeat;
  }, [token, userId, status, startHeartbeat, stopHeartbeat]);

  return { sendHeartbeat, startHeartbeat, stopHeartbeat };
}

function statusesOf(ids: string[], status: BotOnlineStatus): Record<string, BotOnlineStatus> {
  return Object.fromEntries(ids.map((id) => [id, status]));
}

// The presence state of one mounted hook.
class BotPresence {
  private timer: ReturnType<typeof setInterval> | null = null;
  machineHash = '';
  synced = false;
  // Set by a gateway error, a disconnect or the bridge giving up, until the gateway connects:
  // no agent of this machine answers then, so its bots are not reported online.
  gatewayDown = false;

  private async hash(): Promise<string> {
    if (!this.machineHash) this.machineHash = await getMachineHash();
    return this.machineHash;
  }

  // This machine's bots that are bound to an agent.
  private async getLocalBotIds(): Promise<string[]> {
    const user = useAppStore.getState().serverUser;
    if (!user) return [];
    try {
      const hash = await this.hash();
      const answer = await apiClient.getBots(user.id);
      const bots = (answer?.devices?.find((d) => d.device_id === hash)?.bots ?? []).map((b) => String(b.bot_id));
      if (bots.length === 0) {
        console.log('[useBotPresence] No local bots for machine:', hash);
        return [];
      }
      const bindings = await Promise.allSettled(bots.map((id) => apiClient.getBotAgentBinding(id)));
      const kept = bots.filter((_, i) => {
        const result = bindings[i];
        return result.status === 'fulfilled' && result.value?.bound === true && typeof result.value.agent_id === 'string' && result.value.agent_id !== '';
      });
      console.log(`[useBotPresence] Local bots with agent binding: ${kept.length} / ${bots.length}`);
      return kept;
    } catch (error) {
      console.error('[useBotPresence] getLocalBotIds failed:', error);
      return [];
    }
  }

  // The online state of every bot the user can see.
  async refreshAllBotStatuses(): Promise<void> {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    const scope = signedInScope();
    try {
      const ids = new Set<string>();
      try {
        const answer = await apiClient.getBots(user.id);
        for (const device of answer?.devices ?? []) for (const bot of device.bots ?? []) ids.add(String(bot.bot_id));
      } catch {
        // the user's own bots are then left out of this pass
      }
      const { dmChannels, members } = useAppStore.getState();
      for (const conversation of dmChannels) if (NINE_DIGITS.test(conversation.friendId)) ids.add(conversation.friendId);
      for (const member of members) if (member.memberType === 'bot' || NINE_DIGITS.test(member.id)) ids.add(member.id);
      if (ids.size === 0) return;
      const answer = await apiClient.batchGetOnlineStatus([], [...ids]);
      const statuses: Record<string, BotOnlineStatus> = {};
      for (const id of ids) statuses[id] = answer?.[id] === 'online' ? 'online' : 'offline';
      if (!scope.holds('bot statuses')) return;
      useAppStore.getState().setBotOnlineStatuses(statuses);
      console.log(`[useBotPresence] Refreshed ${ids.size} bot statuses from server`);
    } catch (error) {
      console.error('[useBotPresence] refreshAllBotStatuses failed:', error);
    }
  }

  async syncToServer(): Promise<void> {
    const user = useAppStore.getState().serverUser;
    if (!user || this.synced) return;
    try {
      const hash = await this.hash();
      await this.refreshAllBotStatuses();
      if (this.gatewayDown) {
        console.log('[useBotPresence] Gateway down, local bots not reported online');
        return;
      }
      const ids = await this.getLocalBotIds();
      // The gateway may have failed during the lookups.
      if (this.gatewayDown) {
        console.log('[useBotPresence] Gateway down, local bots not reported online');
        return;
      }
      useAppStore.getState().setBotOnlineStatuses(statusesOf(ids, 'online'));
      if (ids.length > 0) await apiClient.syncBotStatus(hash, user.id, ids);
      this.synced = true;
      console.log(`[useBotPresence] Sync complete: ${ids.length} local bots online`);
    } catch (error) {
      console.error('[useBotPresence] Sync failed:', error);
    }
  }

  async reportOffline(): Promise<void> {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    try {
      const hash = await this.hash();
      const ids = await this.getLocalBotIds();
      useAppStore.getState().setBotOnlineStatuses(statusesOf(ids, 'offline'));
      await apiClient.botOffline(hash, user.id);
      this.synced = false;
      console.log(`[useBotPresence] Reported offline, ${ids.length} bots`);
    } catch (error) {
      console.error('[useBotPresence] Offline report failed:', error);
    }
  }

  private async tick(): Promise<void> {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    try {
      await this.refreshAllBotStatuses();
      if (this.gatewayDown) return;
      const ids = await this.getLocalBotIds();
      if (this.gatewayDown) return;
      useAppStore.getState().setBotOnlineStatuses(statusesOf(ids, 'online'));
      if (ids.length > 0) await apiClient.syncBotStatus(await this.hash(), user.id, ids);
    } catch (error) {
      console.error('[useBotPresence] Heartbeat failed:', error);
    }
  }

  startTimer(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => void this.tick(), BOT_PRESENCE_INTERVAL_MS);
  }

  stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  // Fire-and-forget while the page closes; it carries no login token.
  sendUnloadBeacon(): void {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    const body = JSON.stringify({ machine_hash: this.machineHash, uid: user.id });
    try {
      navigator.sendBeacon(`${API_BASE_URL}/api/bot/offline`, body);
    } catch (error) {
      console.error('[useBotPresence] Offline beacon failed:', error);
    }
  }
}

// The mounted hook's presence, so that a bot made or bound here is reported online at once.
let mounted: BotPresence | null = null;

/** Reports this machine's bound bots online now rather than at the next presence tick. */
export function announceLocalBots(): Promise<void> {
  const p = mounted;
  if (!p) return Promise.resolve();
  p.synced = false;
  return p.syncToServer();
}

export function useBotPresence() {
  const presence = useRef<BotPresence | null>(null);
  presence.current ??= new BotPresence();
  const userId = useAppStore((s) => s.serverUser?.id);
  const previousUser = useRef<string | undefined>(undefined);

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
      p.synced = false;
      void p.syncToServer();
      p.startTimer();
      useAppStore.getState().setConnected(true);
    });
    on('gateway:disconnected', () => {
      p.gatewayDown = true;
      p.stopTimer();
      void p.reportOffline();
      useAppStore.getState().setConnected(false);
    });
    // An error or a bridge that stopped reconnecting leaves no agent to answer either.
    const gatewayLost = () => {
      p.gatewayDown = true;
      void p.reportOffline();
    };
    on('gateway:error', gatewayLost);
    const stopGiveUp = localGateway.onGiveUp(gatewayLost);
    on('gateway:presence', (payload) => console.log('[useBotPresence] gateway:presence', payload));
    const onUnload = () => p.sendUnloadBeacon();
    window.addEventListener('beforeunload', onUnload);
    return () => {
      live = false;
      if (mounted === p) mounted = null;
      stopGiveUp();
      window.removeEventListener('beforeunload', onUnload);
      p.stopTimer();
      for (const unlisten of unlisteners) void unlisten().catch(() => {});
    };
  }, []);

  useEffect(() => {
    const p = presence.current!;
    const before = previousUser.current;
    previousUser.current = userId;
    if (userId && !before) {
      p.synced = false;
      p.stopTimer();
      void p.syncToServer();
      p.startTimer();
    } else if (!userId && before) {
      p.stopTimer();
      p.synced = false;
    }
  }, [userId]);

  const syncToServer = useCallback(() => presence.current!.syncToServer(), []);
  const reportOffline = useCallback(() => presence.current!.reportOffline(), []);
  return { syncToServer, reportOffline };
}
