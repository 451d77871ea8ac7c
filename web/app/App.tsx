// The root of the page: chooses what fills the window (the AI-provider wizard, or the workspace
// with the sign-in screens over it), and starts the background work of a start and of a
// signed-in user.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Users } from 'lucide-react';
import { apiClient } from '../core/api/client';
import { localGateway } from '../core/gateway';
import { invokeForPage } from '../core/native';
import { adoptConfigGatewayToken, restoreGatewayConfigFromFile, saveGatewayConfigToFile } from '../core/service/config';
import { useAppStore } from '../core/store';
import { dropSignIn, isSessionEnded, useCurrentSession } from '../core/session';
import type { AppNotification, Conversation, Server } from '../core/store';
import { GatewayStatusIndicator } from '../chat/GatewayStatusIndicator';
import { ToastHost, TooltipHost } from '../chat/ui';
import { AiProviderWizard } from '../settings/AiProviderWizard';
import { LoginScreen } from '../settings/LoginScreen';
import { Registration } from '../settings/Registration';
import { MemberList } from '../chat/MemberList';
import { MessageInput } from '../chat/MessageInput';
import { MessageList } from '../chat/MessageList';
import { NotificationBell } from '../chat/NotificationBell';
import { receiveNotifications } from '../chat/notificationInbox';
import { Sidebar } from '../chat/Sidebar';
import { TitleBar } from '../chat/TitleBar';
import { UserSettingsModal } from '../settings/UserSettingsModal';
import { refreshLocalBotIds, setLocalBotIds, useBotPresence, useHeartbeat, useServerSync } from '../core/sync';
import { UpdateDialog, useUpdateChecker } from '../settings/update';
import { withTimeLimit } from '../settings/timeLimit';
import { isDetectedGatewayToken } from '../core/gateway/gatewayToken';
import './App.css';

export const APP_VERSION_KEY = 'pelmar-app-version';
const TOKEN_CHECK_MS = 3000;
const PROVIDER_CHECK_MS = 5000;
const VERSION_CHECK_MS = 5000;
const NOTIFICATION_POLL_MS = 30_000;
const LOCAL_BOTS_POLL_MS = 300_000;

// The first channel of a community: its entries in order, each category by its channels.
export function firstChannelId(server: Server | undefined): string | null {
  if (!server) return null;
  for (const entry of server.channels ?? []) {
    const candidates = Array.isArray(entry.channels) ? entry.channels : [entry];
    const found = candidates.find((channel) => channel.type !== 'category');
    if (found) return found.id;
  }
  return null;
}

// The name of the current community channel, "" when none matches.
export function channelName(servers: Server[], channelId: string | null): string {
  if (!channelId) return '';
  for (const server of servers) {
    for (const entry of server.channels ?? []) {
      if (Array.isArray(entry.channels)) {
        const child = entry.channels.find((channel) => channel.id === channelId);
        if (child) return child.name ?? '';
      }
      if (entry.id === channelId) return entry.name ?? '';
    }
  }
  return '';
}

// The name of the open conversation in conversation mode: groups first, then direct ones.
export function conversationName(groups: Conversation[], direct: Conversation[], id: string | null): string {
  if (!id) return '';
  const found = groups.find((c) => c.id === id) ?? direct.find((c) => c.id === id);
  return found?.friendName ?? '';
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

export function App() {
  const [wizardOpen, setWizardOpen] = useState(true);
  const [registerOpen, setRegisterOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const updateShown = useRef(false);

  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const setCurrentChannel = useAppStore((s) => s.setCurrentChannel);
  const servers = useAppStore((s) => s.servers);
  const memberSidebarOpen = useAppStore((s) => s.memberSidebarOpen);
  const toggleMemberSidebar = useAppStore((s) => s.toggleMemberSidebar);
  const userSettingsOpen = useAppStore((s) => s.userSettingsOpen);
  const setUserSettingsOpen = useAppStore((s) => s.setUserSettingsOpen);
  const userSettingsDefaultSection = useAppStore((s) => s.userSettingsDefaultSection);
  const dmChannels = useAppStore((s) => s.dmChannels);
  const groupChannels = useAppStore((s) => s.groupChannels);
  const dmMode = useAppStore((s) => s.dmMode);
  const serverUser = useAppStore((s) => s.serverUser);
  const session = useCurrentSession();
  const setAddMembersModal = useAppStore((s) => s.setAddMembersModal);

  const { updateInfo, platform } = useUpdateChecker(true);
  const { connect, isConnected } = useServerSync();
  useHeartbeat();
  useBotPresence();

  // The wizard stays unless the gateway has a token and a provider with a key.
  useEffect(() => {
    let live = true;
    (async () => {
      let token: unknown;
      try {
        token = await withTimeLimit(invokeForPage<string>('get_openclaw_token'), TOKEN_CHECK_MS);
      } catch {
        if (live) console.log('[App] Token check failed, showing wizard');
        return;
      }
      if (!live || !isDetectedGatewayToken(token)) return;
      try {
        const configured = await withTimeLimit(invokeForPage<boolean>('has_ai_provider'), PROVIDER_CHECK_MS);
        if (!live) return;
        if (configured === true) {
          console.log('[App] AI provider configured, skipping wizard');
          setWizardOpen(false);
        }
      } catch {
        if (live) console.log('[App] has_ai_provider failed, showing wizard');
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  // A new version of the program signs the user out.
  useEffect(() => {
    let live = true;
    withTimeLimit(invokeForPage<string>('get_app_version'), VERSION_CHECK_MS).then(
      (version) => {
        if (!live) return;
        const current = String(version);
        const stored = localStorage.getItem(APP_VERSION_KEY);
        if (stored !== null && stored !== current) {
          console.log(`[App] Version changed: ${stored} -> ${current}, signing out`);
          dropSignIn();
        }
        localStorage.setItem(APP_VERSION_KEY, current);
      },
      (error) => {
        if (live) console.warn('[App] Failed to get app version:', error);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // The update dialog comes up once per start, for the first answer that has an update.
  useEffect(() => {
    if (updateInfo?.has_update && !updateShown.current) {
      updateShown.current = true;
      setUpdateOpen(true);
    }
  }, [updateInfo]);

  useEffect(() => {
    if (currentChannelId || servers.length === 0) return;
    const first = firstChannelId(servers[0]);
    if (first) setCurrentChannel(first);
  }, [currentChannelId, servers, setCurrentChannel]);

  useEffect(() => {
    apiClient.onUnauthorized(() => {
      console.warn('[App] 401 Unauthorized — clearing auth');
      dropSignIn();
    });
  }, []);

  // The signed-in user's background work: the realtime socket, the notification poll and this
  // machine's bots. Its requests and timers are the session's and end with it.
  useEffect(() => {
    if (!session) return;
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
  }, [session, connect]);

  // Once at start and once more when the wizard closes, since it may have written a provider.
  // The connect starts as soon as the token of openclaw.json is known.
  useEffect(() => {
    (async () => {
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
    })();
  }, [wizardOpen]);

  console.log('[App] WebSocket connected:', isConnected);

  const closeWizard = useCallback(() => {
    console.log('[App] AI Wizard completed, reconnecting Gateway...');
    setWizardOpen(false);
  }, []);

  if (wizardOpen) return <AiProviderWizard onComplete={closeWizard} />;

  const currentChannelName = channelName(servers, currentChannelId);
  const currentConversationName = dmMode ? conversationName(groupChannels, dmChannels, currentChannelId) : '';
  const headerTitle = currentConversationName || (currentChannelName ? `# ${currentChannelName}` : '选择一个频道');
  const canAddMembers = !dmMode || (currentChannelId ?? '').includes('95');
  const addMembers = () =>
    setAddMembersModal({ open: true, channelId: currentChannelId ?? '', channelName: currentChannelName });

  return (
    <div className="app" data-testid="app" onContextMenu={(event) => event.preventDefault()}>
      <TitleBar />
      <div className="app-body">
        <Sidebar />
        <main className="app-main">
          <header className="app-header">
            <div className="app-header-left">
              <h1 className="app-header-title" data-testid="header-title">
                {headerTitle}
              </h1>
              <button
                type="button"
                className="app-icon-button"
                data-testid="member-toggle"
                title={memberSidebarOpen ? '隐藏成员' : '显示成员'}
                aria-label={memberSidebarOpen ? '隐藏成员' : '显示成员'}
                onClick={toggleMemberSidebar}
              >
                <Users size={18} aria-hidden="true" />
              </button>
            </div>
            <div className="app-header-right">
              <NotificationBell />
              <GatewayStatusIndicator />
            </div>
          </header>
          <div className="app-content">
            <div className="app-messages">
              <MessageList />
              <MessageInput />
            </div>
            {canAddMembers ? <MemberList onAddMembers={addMembers} /> : <MemberList />}
          </div>
        </main>
      </div>
      <UserSettingsModal
        isOpen={userSettingsOpen}
        defaultSection={userSettingsDefaultSection}
        onClose={() => setUserSettingsOpen(false)}
      />
      {!serverUser && !registerOpen && <LoginScreen onSwitchToRegister={() => setRegisterOpen(true)} />}
      <Registration isOpen={registerOpen} onClose={() => setRegisterOpen(false)} onSwitchToLogin={() => setRegisterOpen(false)} />
      {updateOpen && updateInfo && (
        <UpdateDialog
          updateInfo={updateInfo}
          platform={platform}
          onClose={() => setUpdateOpen(false)}
          onUpdated={() => setUpdateOpen(false)}
        />
      )}
      <ToastHost />
      <TooltipHost />
    </div>
  );
}
