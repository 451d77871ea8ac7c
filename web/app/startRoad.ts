// The page's background work: at each start (whether the AI-provider wizard is needed, a new
// version's sign-out, the local gateway's connection, the sign-out on a refused sign-in) and for
// each signed-in user (the realtime socket, the notification poll and this machine's bots).
import { apiClient } from '../core/api/client';
import { localGateway } from '../core/gateway';
import { invokeForPage } from '../core/native';
import { adoptConfigGatewayToken, restoreGatewayConfigFromFile, saveGatewayConfigToFile } from '../core/service/config';
import { dropSignIn, isSessionEnded, type Session } from '../core/session';
import type { AppNotification } from '../core/store';
import { receiveNotifications } from '../chat/notificationInbox';
import { refreshLocalBotIds, setLocalBotIds } from '../core/sync';
import { withTimeLimit } from '../settings/timeLimit';
import { isDetectedGatewayToken } from '../core/gateway/gatewayToken';

export const APP_VERSION_KEY = 'pelmar-app-version';
const TOKEN_CHECK_MS = 3000;
const PROVIDER_CHECK_MS = 5000;
const VERSION_CHECK_MS = 5000;
const NOTIFICATION_POLL_MS = 30_000;
const LOCAL_BOTS_POLL_MS = 300_000;

// True when the gateway has a token and a provider with a key, so the wizard need not stay;
// nothing is told once `live` says the page went.
export async function providerReady(live: () => boolean): Promise<boolean> {
  let token: unknown;
  try {
    token = await withTimeLimit(invokeForPage<string>('get_openclaw_token'), TOKEN_CHECK_MS);
  } catch {
    if (live()) console.log('[App] Token check failed, showing wizard');
    return false;
  }
  if (!live() || !isDetectedGatewayToken(token)) return false;
  try {
    const configured = await withTimeLimit(invokeForPage<boolean>('has_ai_provider'), PROVIDER_CHECK_MS);
    if (!live() || configured !== true) return false;
    console.log('[App] AI provider configured, skipping wizard');
    return true;
  } catch {
    if (live()) console.log('[App] has_ai_provider failed, showing wizard');
    return false;
  }
}

// A new version of the program signs the user out.
export async function signOutOnNewVersion(live: () => boolean): Promise<void> {
  let version: string;
  try {
    version = await withTimeLimit(invokeForPage<string>('get_app_version'), VERSION_CHECK_MS);
  } catch (error) {
    if (live()) console.warn('[App] Failed to get app version:', error);
    return;
  }
  if (!live()) return;
  const current = String(version);
  const stored = localStorage.getItem(APP_VERSION_KEY);
  if (stored !== null && stored !== current) {
    console.log(`[App] Version changed: ${stored} -> ${current}, signing out`);
    dropSignIn();
  }
  localStorage.setItem(APP_VERSION_KEY, current);
}

export function signOutWhenRefused(): void {
  apiClient.onUnauthorized(() => {
    console.warn('[App] 401 Unauthorized — clearing auth');
    dropSignIn();
  });
}

// The token of openclaw.json becomes the gateway settings' token, after the saved ones are
// restored. It is not filed in the credential store, which would ask a locked keyring to be
// unlocked at every start before the user did anything.
async function syncGatewayToken(restored: Promise<void>, token: string): Promise<void> {
  adoptConfigGatewayToken(token);
  await restored;
  // A token the restore filed does not replace the one the gateway checks.
  adoptConfigGatewayToken(token);
  saveGatewayConfigToFile();
  console.log('[App] Gateway token synced from openclaw.json');
}

// Restores the gateway settings and connects to the local gateway as soon as the token of
// openclaw.json is known.
export async function connectLocalGateway(): Promise<void> {
  const restored = restoreGatewayConfigFromFile();
  let token: string | null = null;
  try {
    const answer = await invokeForPage<string>('get_openclaw_token');
    if (isDetectedGatewayToken(answer)) token = answer;
  } catch (error) {
    console.warn('[App] Failed to read Gateway token:', error);
  }
  if (token === null) await restored;
  else void syncGatewayToken(restored, token);
  try {
    await localGateway.connect(token === null ? undefined : { token });
  } catch (error) {
    console.error('[App] Gateway WebSocket connect failed:', error);
  }
}

// The signed-in user's background work: the realtime socket (`connect`), the notification poll
// and this machine's bots. Its requests and timers are the session's and end with it; the answer
// stops the polls.
export function startSignedInWork(session: Session, connect: () => unknown): () => void {
  Promise.resolve(connect()).catch((error) => console.warn('[App] Realtime socket connect failed:', error));
  const { userId } = session;
  const api = apiClient.in(session);
  const poll = () => {
    api.getNotifications(userId).then(
      (list) => {
        if (Array.isArray(list)) receiveNotifications(list as AppNotification[]);
      },
      (error) => {
        if (!isSessionEnded(error)) console.warn('[App] getNotifications failed:', error);
      },
    );
  };
  poll();
  const stopPoll = session.setInterval('notification poll', poll, NOTIFICATION_POLL_MS);
  const refresh = () => void refreshLocalBotIds(userId, api);
  refresh();
  const stopRefresh = session.setInterval('local bot refresh', refresh, LOCAL_BOTS_POLL_MS);
  // The bots of a user whose sign-in ended are no bots of this machine's any more, also after a restart.
  const forgetBots = session.onEnd(() => void setLocalBotIds([]));
  return () => {
    stopPoll();
    stopRefresh();
    forgetBots();
  };
}
