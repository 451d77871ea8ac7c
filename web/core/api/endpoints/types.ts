// Records of the chat service as the front end reads them. Fields the service may add are kept.
import type { Mention } from '../../store/types';

export type Id = string;

export interface ServiceUser {
  id: string;
  username: string;
  avatar?: string;
  [field: string]: unknown;
}

export interface AuthAnswer {
  token: string;
  user: ServiceUser;
  requires_2fa?: false;
}

export interface ChallengeMethod {
  type: 'phone' | 'email' | string;
  target: string;
  masked_target: string;
}

export interface DeviceChallenge {
  requires_2fa: true;
  challenge_token: string;
  available_methods: ChallengeMethod[];
  default_method?: string;
}

export type LoginType = 'email' | 'phone' | 'id';

export interface LoginBody {
  login_type?: LoginType | string;
  account: string;
  password?: string;
  code?: string;
  machine_hash?: string;
  device_name?: string;
  device_os?: string;
}

export interface RegisterBody {
  phone: string;
  password: string;
  code: string;
  invite_code: string;
  machine_hash?: string;
}

export interface LoginSession {
  id: string;
  device_name?: string;
  device?: string;
  brand?: string;
  model?: string;
  os?: string;
  ip?: string;
  last_active?: string;
  online_status?: string;
  machine_hash?: string;
  is_current?: boolean;
  [field: string]: unknown;
}

export interface SecurityLog {
  id: string | number;
  action: string;
  created_at: string;
  [field: string]: unknown;
}

export interface UserXp {
  exp: number;
  level?: number;
  title?: string;
  xp_in_level?: number;
  xp_for_level?: number;
}

export interface Community {
  id: string;
  name: string;
  avatar?: string;
  owner_id: string;
  role?: string;
  permission_level?: number | string;
  [field: string]: unknown;
}

export interface CommunityWithPermission extends Community {
  role: string;
  permission_level: number | string;
}

export interface ChannelRecord {
  id: string;
  name: string;
  type?: string;
  channel_type?: string;
  channels?: ChannelRecord[];
  allow_bot_at_members?: boolean;
  description?: string;
  category_id?: string | null;
  [field: string]: unknown;
}

export interface CategoryRecord {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface ChannelMemberRecord {
  member_id?: string;
  user_id?: string;
  name: string;
  username?: string;
  member_type?: string;
  user_type?: string;
  online_status?: string;
  avatar?: string;
  permission_level?: number;
  identity_group_id?: string | number | null;
  identity_group_name?: string | null;
  identity_group_color?: string | null;
  identity_group_sort_order?: number | null;
  [field: string]: unknown;
}

export interface CommunityMemberRecord {
  user_id: string;
  username?: string;
  name?: string;
  user_type?: string;
  role: 'owner' | 'admin' | 'member' | 'bot' | string;
  online_status?: string;
  avatar?: string;
  permission_level?: number;
  [field: string]: unknown;
}

export interface ConversationMemberRecord {
  user_id: string;
  member_type?: string;
  name?: string;
  username?: string;
  avatar?: string;
  device_name?: string;
  [field: string]: unknown;
}

export interface IdentityGroup {
  id: string | number;
  name: string;
  color: string;
  [field: string]: unknown;
}

export interface ServiceMention {
  user_id: string;
  name: string;
  offset: number;
  length: number;
}

// One message of the history as the service sends it, mentions as the store keeps them.
export interface SyncMessage {
  id: string;
  senderId: string;
  senderName: string;
  senderAvatar?: string;
  senderType?: string;
  content: string;
  timestamp: number | string;
  quotedId?: string;
  mentionedIds?: string[];
  mentions?: Mention[];
  userXp?: number;
  [field: string]: unknown;
}

export interface SyncMessagesAnswer {
  messages: SyncMessage[];
  has_more: boolean;
}

export interface SyncMessagesQuery {
  channel_id: string;
  limit?: number;
  before?: string;
}

export interface SendMessageInput {
  channelId: string;
  id: string;
  content: string;
  senderId: string;
  senderName: string;
  senderType?: string;
  quotedId?: string;
  mentionedIds?: string[];
  mentions?: (Mention | ServiceMention)[] | null;
}

export interface SentMessage {
  id: string;
  sender_xp?: number;
  sender_level?: number;
  [field: string]: unknown;
}

export interface FriendEntry {
  friendship_id?: string | number;
  user?: { id: string; username: string; avatar?: string; online_status?: string };
  id?: string;
  userId?: string;
  username?: string;
  avatar?: string;
  [field: string]: unknown;
}

export interface BlockedUser {
  id: string;
  username: string;
  avatar?: string;
}

export interface NotificationRecord {
  id: string;
  type: string;
  data: { message?: string; from_user_name?: string; from_user_avatar?: string; request_id?: string; [key: string]: unknown };
  createdAt: string | number;
  isRead: boolean;
  [field: string]: unknown;
}

export interface UserBot {
  bot_id: string;
  name: string;
  avatar_url?: string;
  avatar?: string;
  token?: string;
  [field: string]: unknown;
}

export interface BotDevice {
  device_id: string;
  device_name?: string;
  machine_status?: string;
  bots: UserBot[];
  [field: string]: unknown;
}

export interface DeviceList {
  devices: BotDevice[];
  [field: string]: unknown;
}

export interface BotBinding {
  bound: boolean;
  agent_id?: string;
  agent_name?: string;
  device_id?: string;
  [field: string]: unknown;
}

export interface CreateBotBody {
  user_id: string;
  name: string;
  avatar_url?: string;
  soul?: string;
  machine_hash?: string;
  device_name?: string;
  knowledge_category?: string;
}

export interface BindAgentBody {
  agent_id: string;
  bot_id: string;
  uid: string;
  machine_hash?: string;
  device_name?: string;
}

export interface TeamAvatar {
  filename: string;
  url: string;
}

export interface BotTemplate {
  id: string | number;
  name: string;
  category: string;
  avatar_path?: string;
  soul_content?: string;
  [field: string]: unknown;
}

export interface TemplateCategory {
  category: string;
  tips?: string;
}

export interface MpAccount {
  slug: string;
  name: string;
  status: string;
  appid: string;
  bot_id: string;
  callback_url?: string;
  [field: string]: unknown;
}

export interface CreateMpAccountBody {
  uid: string;
  name: string;
  appid: string;
  app_secret: string;
  token: string;
  encoding_aes_key: string;
  bot_id: string;
}

export interface WecomAccount {
  accountId: string;
  name: string;
  botId: string;
  secret: string;
  boundBotId?: string;
  boundAgentId?: string;
}

export interface WecomChannelAccount {
  accountId: string;
  running?: boolean;
  lifecycle?: string;
  healthState?: string;
  lastError?: string | null;
  [field: string]: unknown;
}

export interface WecomStatus {
  channelAccounts?: { wecom?: WecomChannelAccount[]; [channel: string]: unknown };
  channelOrder?: string[];
  payload?: WecomStatus;
  [field: string]: unknown;
}

// The composer's upload: the file's address is the first entry's `url`, else the top-level one.
export interface UploadedFile {
  files?: { url?: string; name?: string; size?: number }[];
  url?: string;
}

export interface SecurityStatus {
  twofa_bound: boolean;
}
