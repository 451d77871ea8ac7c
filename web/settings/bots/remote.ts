// The chat-service calls (and the native WeCom wrappers) of the bot screens and the account hub,
// typed with the fields these screens read.
import { api } from '../sections/settingsApi';
import type { Conversation } from '../../core/store';
import type { BindAgentBody, CreateBotBody, CreateMpAccountBody, TemplateCategory, WecomAccount } from '../../core/api';
import type {
  BotBinding,
  BotsAnswer,
  BotTemplate,
  KnowledgeCategory,
  KnowledgeDoc,
  UserBot,
} from './types';

export type { BindAgentBody, CreateBotBody, CreateMpAccountBody, WecomAccount };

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

export interface BotApi {
  getBots(userId: string, machineHash?: string): Promise<BotsAnswer>;
  getBatchBotBindings(botIds: string[], machineHash?: string): Promise<Record<string, BotBinding>>;
  getBotAgentBinding(botId: string, machineHash?: string): Promise<BotBinding>;
  createBot(body: CreateBotBody): Promise<UserBot>;
  updateBot(botId: string, patch: { name?: string; avatar_url?: string }): Promise<UserBot>;
  resetBotToken(botId: string): Promise<{ token: string }>;
  deleteBot(botId: string): Promise<unknown>;
  bindOpenClawAgent(body: BindAgentBody): Promise<unknown>;
  createDM(initiatorId: string, participantIds: string[], name?: string, dmType?: string): Promise<{ id?: string; data?: { id?: string } }>;
  getDMs(userId: string): Promise<Conversation[]>;
  uploadBotAvatar(file: Blob): Promise<{ url?: string }>;
  getBotTemplates(category?: string): Promise<{ templates?: BotTemplate[] }>;
  getBotTemplateCategories(): Promise<TemplateCategory[]>;
  getKnowledgeCategories(): Promise<KnowledgeCategory[]>;
  getKnowledgeDocs(category: string): Promise<KnowledgeDoc[]>;
  getWecomAccounts(): Promise<WecomAccount[]>;
  saveWecomAccounts(accounts: WecomAccount[]): Promise<unknown>;
  getWecomStatus(): Promise<unknown>;
  getMpAccounts(userId: string): Promise<MpAccount[]>;
  createMpAccount(body: CreateMpAccountBody): Promise<MpCreation>;
  deleteMpAccount(slug: string): Promise<unknown>;
}

export const botApi: BotApi = api;
