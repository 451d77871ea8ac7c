// The root of the page: chooses what fills the window (the AI-provider wizard, or the workspace
// with the sign-in screens over it), and starts the background work of a start and of a
// signed-in user.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Users } from 'lucide-react';
import { useAppStore } from '../core/store';
import { useCurrentSession } from '../core/session';
import type { Conversation, Server } from '../core/store';
import { GatewayStatusIndicator } from '../chat/GatewayStatusIndicator';
import { ToastHost, TooltipHost } from '../chat/ui';
import { AiProviderWizard } from '../settings/AiProviderWizard';
import { LoginScreen } from '../settings/LoginScreen';
import { Registration } from '../settings/Registration';
import { MemberList } from '../chat/MemberList';
import { MessageInput } from '../chat/MessageInput';
import { MessageList } from '../chat/MessageList';
import { NotificationBell } from '../chat/NotificationBell';
import { Sidebar } from '../chat/Sidebar';
import { TitleBar } from '../chat/TitleBar';
import { UserSettingsModal } from '../settings/UserSettingsModal';
import { useBotPresence, useHeartbeat, useServerSync } from '../core/sync';
import { UpdateDialog, useUpdateChecker } from '../settings/update';
import { connectLocalGateway, providerReady, signOutOnNewVersion, signOutWhenRefused, startSignedInWork } from './startRoad';
import './App.css';

export { APP_VERSION_KEY } from './startRoad';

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

export function App() {
  const [wizardOpen, setWizardOpen] = useState(true);
  const [registerOpen, setRegisterOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const updateShown = useRef(false);

  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const setCurrentChannel = useAppStore((s) => s.setCurrentChannel);
  const servers = useAppStore((s) => s.servers);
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

  // The wizard stays unless the gateway has a token and a provider with a key; a new version of
  // the program signs the user out.
  useEffect(() => {
    let live = true;
    void providerReady(() => live).then((ready) => {
      if (ready && live) setWizardOpen(false);
    });
    void signOutOnNewVersion(() => live);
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

  useEffect(signOutWhenRefused, []);

  // The signed-in user's background work, which ends with the sign-in.
  useEffect(() => (session ? startSignedInWork(session, connect) : undefined), [session, connect]);

  // Once at start and once more when the wizard closes, since it may have written a provider.
  // The connect starts as soon as the token of openclaw.json is known.
  useEffect(() => {
    void connectLocalGateway();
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
          <WorkspaceHeader title={headerTitle} />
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

// The open channel's or conversation's title, the member column's switch, the notices and the
// gateway's state.
function WorkspaceHeader({ title }: { title: string }) {
  const memberSidebarOpen = useAppStore((s) => s.memberSidebarOpen);
  const toggleMemberSidebar = useAppStore((s) => s.toggleMemberSidebar);
  return (
    <header className="app-header">
      <div className="app-header-left">
        <h1 className="app-header-title" data-testid="header-title">
          {title}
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
  );
}
