import { demoMessages, demoServers } from './seed';
import type {
  AddMembersModal,
  AppNotification,
  BotOnlineStatus,
  ChannelBotRule,
  ChannelEntry,
  ChatMessage,
  Conversation,
  DeviceInfo,
  Member,
  MemberAvatarSource,
  MessageStatus,
  Server,
  ServerUser,
  TitleBarColor,
  UserStatus,
} from './types';

export interface AppData {
  connected: boolean;
  connecting: boolean;
  servers: Server[];
  currentServerId: string | null;
  currentChannelId: string | null;
  messages: Record<string, ChatMessage[]>;
  members: Member[];
  membersVersion: number;
  memberSidebarOpen: boolean;
  botOnlineStatuses: Record<string, BotOnlineStatus>;
  drafts: Record<string, string>;
  addMembersModal: AddMembersModal;
  quotedMessage: ChatMessage | null;
  viewMode: string;
  lastDMChannelId: string | null;
  lastCommunityChannelId: string | null;
  dmMode: boolean;
  userSettingsOpen: boolean;
  userSettingsDefaultSection: string;
  serverToken: string | null;
  serverUser: ServerUser | null;
  userStatus: UserStatus;
  collapsedCategories: string[];
  channelBotRules: Record<string, ChannelBotRule>;
  totalExp: number;
  titleBarColor: TitleBarColor | null;
  serverCommunities: Server[];
  serverChannels: Record<string, ChannelEntry[]>;
  serverMessages: Record<string, ChatMessage[]>;
  dmChannels: Conversation[];
  groupChannels: Conversation[];
  memberAvatars: Record<string, Record<string, string>>;
  notifications: AppNotification[];
  botThinkingChannels: Record<string, boolean>;
  botThinkingBots: Record<string, string[]>;
  botSessionMap: Record<string, string>;
  channelEventFeedbacks: Record<string, number>;
  syncLoadingMore: boolean;
  syncHasMoreOld: boolean;
  channelUnreadCounts: Record<string, number>;
  deviceInfo: DeviceInfo | null;
  // The user whose data the store holds; a sign-in of anyone else starts from a clean state.
  dataOwnerId: string | null;
}

export interface AppActions {
  // gateway flags and selection
  setConnected(connected: boolean): void;
  setConnecting(connecting: boolean): void;
  setServers(servers: Server[]): void;
  setCurrentServer(id: string | null): void;
  setCurrentChannel(id: string | null): void;
  setServerName(serverId: string, name: string): void;
  setServerIcon(serverId: string, icon: string): void;
  setServerDescription(serverId: string, description: string): void;
  setViewMode(mode: string): void;
  setLastDMChannelId(id: string | null): void;
  setLastCommunityChannelId(id: string | null): void;
  setDmMode(on: boolean): void;
  toggleMemberSidebar(): void;
  setUserSettingsOpen(open: boolean, section?: string): void;
  setAddMembersModal(modal: AddMembersModal): void;
  setQuotedMessage(message: ChatMessage | null): void;
  clearQuotedMessage(): void;
  setDraft(channelId: string, text: string): void;

  // community tree
  addChannel(serverId: string, channel: ChannelEntry): void;
  deleteChannel(serverId: string, channelId: string): void;
  renameChannel(serverId: string, id: string, name: string): void;
  renameCategory(serverId: string, id: string, name: string): void;
  setChannelDescription(serverId: string, channelId: string, description: string): void;
  addCategory(serverId: string, category: ChannelEntry): void;
  deleteCategory(serverId: string, categoryId: string): void;
  toggleCategoryCollapse(categoryId: string): void;
  setChannelBotRule(channelId: string, rule: Partial<ChannelBotRule>): void;

  // session, members and presence
  setServerAuth(token: string, user: ServerUser): void;
  clearServerAuth(): void;
  logout(): void;
  setUserStatus(status: UserStatus): void;
  setMembers(members: Member[]): void;
  refreshMembers(): void;
  setMemberAvatars(channelId: string, members: MemberAvatarSource[]): void;
  setBotOnlineStatuses(statuses: Record<string, BotOnlineStatus>): void;
  setDeviceInfo(info: DeviceInfo | null): void;
  setTotalExp(exp: number): void;
  setTitleBarColor(color: TitleBarColor | null): void;
  setServerCommunities(communities: Server[]): void;
  setServerChannels(serverId: string, channels: ChannelEntry[]): void;
  setDMChannels(conversations: Conversation[]): void;
  setGroupChannels(conversations: Conversation[]): void;

  // messages
  addServerMessage(channelId: string, message: ChatMessage): void;
  batchAddServerMessages(channelId: string, messages: ChatMessage[]): void;
  updateServerMessageStatus(channelId: string, id: string, status: MessageStatus, error?: string): void;
  updateServerMessageId(channelId: string, tempId: string, serverId: string): void;
  removeServerMessage(channelId: string, id: string): void;
  updateServerMessage(channelId: string, id: string, patch: Partial<ChatMessage>): void;

  // unread counts and notifications
  setChannelUnreadCounts(counts: Record<string, number>): void;
  clearChannelUnread(channelId: string): void;
  addNotification(notification: AppNotification): void;
  removeNotification(id: string): void;
  markAllNotificationsAsRead(): void;
  clearNotifications(): void;

  // bot work indicators and sessions
  setBotThinking(channelId: string, on: boolean): void;
  setBotThinkingBots(channelId: string, botIds: string[]): void;
  removeBotThinking(channelId: string, botId: string): void;
  setBotSession(botId: string, sessionKey: string): void;
  removeBotSessions(botIds: string[]): void;
  resetChannelEventFeedback(channelId: string): void;
  addChannelEventFeedback(channelId: string): void;
  clearChannelEventFeedback(channelId: string): void;
  setSyncLoadingMore(on: boolean): void;
  setSyncHasMoreOld(on: boolean): void;
}

export type AppState = AppData & AppActions;

export function initialAppData(now: number = Date.now()): AppData {
  return {
    connected: false,
    connecting: false,
    servers: demoServers(),
    currentServerId: 'server-1',
    currentChannelId: null,
    messages: demoMessages(now),
    members: [],
    membersVersion: 0,
    memberSidebarOpen: true,
    botOnlineStatuses: {},
    drafts: {},
    addMembersModal: { open: false, channelId: '', channelName: '' },
    quotedMessage: null,
    viewMode: 'channels',
    lastDMChannelId: null,
    lastCommunityChannelId: null,
    dmMode: false,
    userSettingsOpen: false,
    userSettingsDefaultSection: 'profile',
    serverToken: null,
    serverUser: null,
    userStatus: 'online',
    collapsedCategories: [],
    channelBotRules: {},
    totalExp: 0,
    titleBarColor: null,
    serverCommunities: [],
    serverChannels: {},
    serverMessages: {},
    dmChannels: [],
    groupChannels: [],
    memberAvatars: {},
    notifications: [],
    botThinkingChannels: {},
    botThinkingBots: {},
    botSessionMap: {},
    channelEventFeedbacks: {},
    syncLoadingMore: false,
    syncHasMoreOld: false,
    channelUnreadCounts: {},
    deviceInfo: null,
    dataOwnerId: null,
  };
}

// What stays when a user's data goes: the machine's and the window's own settings. Everything
// else (history, conversations, notifications, drafts, unread counts, working bots, selection,
// experience, per-channel rules) belonged to the user. The tree is empty, not the demo.
export function signedOutData(state: AppData): AppData {
  return {
    ...initialAppData(),
    servers: [],
    currentServerId: null,
    messages: {},
    connecting: state.connecting,
    memberSidebarOpen: state.memberSidebarOpen,
    titleBarColor: state.titleBarColor,
    deviceInfo: state.deviceInfo,
  };
}
