// Records held by the app store.

export type MessageStatus = 'pending' | 'confirmed' | 'failed';
export type SenderType = 'user' | 'bot';

export interface Mention {
  userId: string;
  name: string;
  offset: number;
  length: number;
}

export interface ChatMessage {
  id: string;
  senderId: string; // "000000" marks a system notice
  senderName: string;
  senderAvatar?: string;
  senderType?: SenderType; // always set once the store holds the message
  isBot?: boolean; // older bot flag, still honoured beside senderType
  content: string;
  timestamp: number; // ms since the epoch
  status?: MessageStatus; // "confirmed" when absent
  error?: string;
  quotedId?: string;
  // The question a reply of this machine's bot answers (the asking message and the bot).
  answersTo?: string;
  mentionedIds?: string[];
  mentions?: Mention[];
  userXp?: number;
  isPinned?: boolean;
}

// An entry of `dmChannels` or `groupChannels`.
export interface Conversation {
  id: string;
  friendId: string;
  friendName: string;
  avatar?: string;
  lastMessage?: string;
  lastMessageAt?: number; // ms
  unreadCount: number;
  creator_id?: string;
  member_count: number;
}

// An entry of a community's channel tree: a channel, or a category holding channels one level down.
export interface ChannelEntry {
  id: string;
  name: string;
  type: string; // "group", "category", "dm", ...
  description?: string;
  allow_bot_at_members?: boolean;
  category_id?: string | null;
  channel_type?: string;
  unreadCount?: number;
  channels?: ChannelEntry[];
}

export type Channel = ChannelEntry;
export type Category = ChannelEntry & { channels: ChannelEntry[] };

export function isCategory(entry: ChannelEntry): boolean {
  return entry.type === 'category' || entry.channel_type === 'category' || Array.isArray(entry.channels);
}

// A community of `servers`.
export interface Server {
  id: string;
  name: string;
  icon: string;
  owner_id: string;
  role: string;
  permission_level?: number; // 1 to 5
  description?: string;
  channels: ChannelEntry[];
}

export interface AppNotification {
  id: string;
  type: string; // "friend_request" or another kind
  data: { message?: string; from_user_name?: string; from_user_avatar?: string; [key: string]: unknown };
  isRead: boolean;
  createdAt: string | number;
}

export type MemberStatus = 'online' | 'busy' | 'idle' | 'invisible' | 'offline';

// A member of the open conversation.
export interface Member {
  id: string;
  name: string;
  memberType: SenderType;
  status: MemberStatus;
  avatar?: string;
  permissionLevel?: number;
  identityGroupId?: string | number;
  identityGroupName?: string;
  identityGroupColor?: string;
  identityGroupSortOrder?: number;
  deviceName?: string;
}

export interface ServerUser {
  id: string;
  username: string;
  avatar?: string;
  [key: string]: unknown;
}

export type UserStatus = 'online' | 'busy' | 'idle' | 'invisible';
export type BotOnlineStatus = 'online' | 'offline';

export interface AddMembersModal {
  open: boolean;
  channelId: string;
  channelName: string;
}

export interface ChannelBotRule {
  allowBotAtMembers: boolean;
}

export interface TitleBarColor {
  label?: string;
  start: string;
  end: string;
}

export interface DeviceInfo {
  machineHash: string;
  os: string;
  deviceName: string;
}

// What `setMemberAvatars` reads of each member.
export interface MemberAvatarSource {
  user_id: string;
  avatar?: string | null;
}
