// Records of the chat service and of the local gateway that the bot screens read.

export interface UserBot {
  bot_id: string;
  name?: string;
  avatar_url?: string;
  avatar?: string;
  token?: string;
  status?: string;
  create_time?: string;
}

export interface BotDevice {
  device_id?: string;
  device_name?: string;
  machine_status?: string;
  bots?: UserBot[];
}

export interface BotsAnswer {
  devices?: BotDevice[];
}

export interface BotBinding {
  bound?: boolean;
  agent_id?: string;
  agent_name?: string;
  device_id?: string;
}

export interface DeviceGroup {
  deviceId: string;
  deviceName: string;
  isCurrent: boolean;
  machineStatus?: string;
  bots: UserBot[];
}

export interface BoundBot {
  bot_id: string;
  bot_name: string;
  bot_avatar?: string;
}

// Agent account ("openclaw/<agent id>") to the bot bound to it on this machine.
export type AgentBotBindings = Record<string, BoundBot>;

export interface AgentInfo {
  id: string;
  name: string;
  identityName?: string;
  identityEmoji?: string;
  // Recorded on this machine as bound to another account's bot (list_agents with `account`).
  boundElsewhere?: boolean;
}

export interface BotTemplate {
  id?: string | number;
  name: string;
  category?: string;
  avatar_path?: string;
  soul_content?: string;
}

export interface KnowledgeCategory {
  name: string;
  category: string;
}

export interface KnowledgeDoc {
  code?: string;
  content?: string;
}

// The official accounts of the account hub.
export interface MpAccount {
  slug: string;
  name?: string;
  status?: string;
  appid?: string;
  bot_id?: string;
  callback_url?: string;
}

export interface MpCreation {
  callback_url?: string;
  token?: string;
  encoding_aes_key?: string;
}

export type { BindAgentBody, CreateBotBody, CreateMpAccountBody, WecomAccount } from '../../core/api';
