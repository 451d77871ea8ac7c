// Bots and their agent bindings, avatars, templates and knowledge, official accounts, and the
// native commands the client carries for the WeCom hub and the bind dialog.
import { dataOr, del, encoded, field, isRecord, listIn, listOf, post, put, type RequestCore } from './shared';
import { avatarPath } from '../../absoluteUrl';
import type {
  BindAgentBody,
  BotBinding,
  BotTemplate,
  TemplateCategory,
  CreateBotBody,
  CreateMpAccountBody,
  DeviceList,
  MpAccount,
  TeamAvatar,
  UserBot,
  WecomAccount,
  WecomStatus,
} from './types';

const AGENT_PREFIX = 'openclaw/';

function trimmedOrAbsent(value: string | undefined): string | undefined {
  return value === undefined ? undefined : value.trim();
}

export const botEndpoints = {
  async getBots(this: RequestCore, userId: string, machineHash?: string): Promise<DeviceList> {
    const hash = machineHash ? `&machine_hash=${encoded(machineHash)}` : '';
    const answer = await this.request(`/api/user/bots?uid=${userId}${hash}`);
    const source = isRecord(answer) && Array.isArray(answer.devices) ? answer : dataOr(answer);
    const devices = listOf<Record<string, unknown>>(field(source, 'devices'));
    return { devices: devices.map((device) => ({ ...device, bots: listOf(device.bots) })) as DeviceList['devices'] };
  },

  // The bots of every device of the user in one list, in device order.
  async getAllBots(this: RequestCore & { getBots(userId: string): Promise<DeviceList> }, userId: string): Promise<UserBot[]> {
    const { devices } = await this.getBots(userId);
    return devices.flatMap((device) => device.bots);
  },

  createBot(this: RequestCore, body: CreateBotBody): Promise<UserBot> {
    return this.request('/api/user/bots', post({
      user_id: body.user_id,
      name: body.name.trim(),
      avatar_url: body.avatar_url ? avatarPath(body.avatar_url) : undefined,
      soul: trimmedOrAbsent(body.soul),
      machine_hash: body.machine_hash || undefined,
      device_name: body.device_name || undefined,
      knowledge_category: body.knowledge_category || undefined,
    }));
  },

  updateBot(this: RequestCore, botId: string, patch: { name?: string; avatar_url?: string }): Promise<UserBot> {
    return this.request(`/api/user/bots/${botId}`, put({
      name: patch.name,
      avatar_url: patch.avatar_url ? avatarPath(patch.avatar_url) : patch.avatar_url,
    }));
  },

  resetBotToken(this: RequestCore, botId: string): Promise<{ token: string }> {
    return this.request(`/api/user/bots/${botId}/token`, put());
  },

  deleteBot(this: RequestCore, botId: string): Promise<unknown> {
    return this.request(`/api/user/bots/${botId}`, del);
  },

  // agent_id is "openclaw/" followed by the gateway agent's id; a bare id gets the prefix.
  bindOpenClawAgent(this: RequestCore, body: BindAgentBody): Promise<unknown> {
    const agentId = body.agent_id.startsWith(AGENT_PREFIX) ? body.agent_id : AGENT_PREFIX + body.agent_id;
    return this.request('/api/openclaw-agents/bind', post({
      agent_id: agentId,
      bot_id: body.bot_id,
      uid: body.uid,
      machine_hash: body.machine_hash ?? '',
      device_name: body.device_name,
    }));
  },

  getBotAgentBinding(this: RequestCore, botId: string, machineHash?: string): Promise<BotBinding> {
    const hash = machineHash ? `?machine_hash=${encoded(machineHash)}` : '';
    return this.request(`/api/openclaw-agents/bot/${botId}${hash}`);
  },

  async getBatchBotBindings(this: RequestCore, botIds: string[], machineHash?: string): Promise<Record<string, BotBinding>> {
    const answer = await this.request('/api/openclaw-agents/bots/bindings', post({ bot_ids: botIds, machine_hash: machineHash || undefined }));
    const map = dataOr(answer);
    return isRecord(map) ? (map as Record<string, BotBinding>) : {};
  },

  async getTeamAvatars(this: RequestCore): Promise<TeamAvatar[]> {
    return listIn(await this.request('/api/upload/team_avatars'), 'data');
  },

  async getBotTemplates(this: RequestCore, category?: string): Promise<{ templates: BotTemplate[] }> {
    const query = category ? `?category=${encoded(category)}` : '';
    return { templates: listOf(field(await this.request(`/api/bot-templates${query}`), 'templates')) };
  },

  async getBotTemplateCategories(this: RequestCore): Promise<TemplateCategory[]> {
    return listOf(field(await this.request('/api/bot-templates/categories'), 'categories'));
  },

  async getKnowledgeCategories(this: RequestCore): Promise<{ name: string; category: string }[]> {
    return listOf(field(await this.request('/api/pelmar/knowledge/categories'), 'data'));
  },

  async getKnowledgeDocs(this: RequestCore, category: string): Promise<{ code: string; content: string }[]> {
    return listOf(field(await this.request(`/api/pelmar/knowledge?category=${encoded(category)}`), 'data'));
  },

  async getMpAccounts(this: RequestCore, userId: string): Promise<MpAccount[]> {
    return listOf(field(await this.request(`/api/mp/accounts?uid=${encoded(userId)}`), 'items'));
  },

  createMpAccount(this: RequestCore, body: CreateMpAccountBody): Promise<MpAccount & { token: string; encoding_aes_key: string }> {
    const t = (value: string | undefined) => (value ?? '').trim();
    return this.request('/api/mp/accounts', post({
      uid: t(body.uid),
      name: t(body.name),
      appid: t(body.appid),
      app_secret: t(body.app_secret),
      token: t(body.token),
      encoding_aes_key: t(body.encoding_aes_key),
      bot_id: t(body.bot_id),
    }));
  },

  deleteMpAccount(this: RequestCore, slug: string): Promise<unknown> {
    return this.request(`/api/mp/accounts/${encoded(slug)}`, del);
  },

  saveWecomAccounts(this: RequestCore, accounts: WecomAccount[]): Promise<unknown> {
    return this.invoke('save_wecom_accounts', { accounts });
  },

  getWecomAccounts(this: RequestCore): Promise<WecomAccount[]> {
    return this.invoke<WecomAccount[]>('get_wecom_accounts');
  },

  getWecomStatus(this: RequestCore): Promise<WecomStatus> {
    return this.invoke<WecomStatus>('get_wecom_status');
  },

  // Writes a workspace file of the account's agent; the id may carry the service's "openclaw/" prefix.
  async updateOpenClawAgentFile(this: RequestCore, agentId: string, fileType: string, content: string, account: string): Promise<{ ok: true }> {
    const id = agentId.startsWith(AGENT_PREFIX) ? agentId.slice(AGENT_PREFIX.length) : agentId;
    await this.invoke('write_openclaw_agent_file', { agentId: id, fileType, content, account });
    return { ok: true };
  },
};
