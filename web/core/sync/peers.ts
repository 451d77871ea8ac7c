// The chat-service calls the sync modules make, by the client's endpoint names. Everything here
// goes through the API client's endpoint methods.
import { apiClient } from '../api/client';
import type { ChannelEntry, Conversation } from '../store';

export interface DeviceBot {
  bot_id: string | number;
  name?: string;
  [field: string]: unknown;
}

export interface DeviceList {
  devices?: { device_id?: string; device_name?: string; machine_status?: string; bots?: DeviceBot[] }[];
}

export interface BotBinding {
  bound?: boolean;
  agent_id?: string;
  agent_name?: string;
  device_id?: string;
}

export interface ChannelMemberRow {
  member_id?: string | number;
  user_id?: string | number;
  [field: string]: unknown;
}

export interface CommunityRow {
  id: string;
  name: string;
  avatar?: string;
  owner_id: string;
  role: string;
  permission_level?: number;
  [field: string]: unknown;
}

interface SyncEndpoints {
  getBots(userId: string, machineHash?: string): Promise<DeviceList>;
  getBotAgentBinding(botId: string, machineHash?: string): Promise<BotBinding>;
  heartbeat(userId: string, status?: string): Promise<unknown>;
  batchGetOnlineStatus(userIds: string[], botIds?: string[]): Promise<Record<string, string>>;
  syncBotStatus(machineHash: string, uid: string, botIds: string[]): Promise<unknown>;
  botOffline(machineHash: string, uid: string): Promise<unknown>;
  updateReadStatus(conversationId: string, lastReadMsgId: string): Promise<unknown>;
  updateChannelReadStatus(channelId: string, lastReadMsgId: string): Promise<unknown>;
  getChannelMembers(channelId: string): Promise<ChannelMemberRow[]>;
  getCommunitiesWithPermission(userId: string): Promise<CommunityRow[]>;
  getChannels(communityId: string): Promise<ChannelEntry[]>;
  getGroups(userId: string): Promise<Conversation[]>;
  getDMs(userId: string): Promise<Conversation[]>;
}

export const api = apiClient as unknown as SyncEndpoints;
