// The road every new bot takes, in this order: the bot on the chat service, its local gateway
// agent, the agent's extras (skills), the binding of the two on the service. A bot whose agent
// could not be registered is deleted again, so the service keeps no bot bound to nothing.
import { getMachineHash } from '../../core/identity';
import { invoke } from '../../core/native';
import { AGENT_PREFIX, freeAgentId } from './botRules';
import { avatarPath } from '../../core/absoluteUrl';
import { apiClient } from '../../core/api';
import type { CreateBotBody } from './types';
import type { AgentInfo, UserBot } from './types';
import { failureText } from '../../core/failure';
import { withTimeLimit } from '../timeLimit';
import { claimAgent } from './botActions';

// Longer than the native side's own limits (the gateway's answer, the command line's run), so
// their reasons reach the dialog first.
export const REGISTER_LIMIT_MS = 120_000;
export const AGENT_LIST_LIMIT_MS = 20_000;

export interface NewBot {
  userId: string;
  name: string; // trimmed
  agentId: string; // trimmed, already checked
  identityContent: string;
  avatarPath?: string;
  soul?: string;
  knowledgeCategory?: string;
  machineHash?: string;
  deviceName?: string;
  // A bot an earlier try made and could not delete again; it is used instead of a new one.
  leftover?: UserBot;
  // Runs after the agent's registration, before the binding; must not throw.
  afterRegister?: (agentId: string) => Promise<void>;
}

export type NewBotResult =
  | { kind: 'created'; bot: UserBot }
  | { kind: 'bindFailed'; bot: UserBot }
  | { kind: 'createFailed'; error: string; leftover?: UserBot }
  // The agent id is a local agent already; `suggestion` is the next free one.
  | { kind: 'agentTaken'; suggestion: string }
  // The agent was not registered; the bot is gone again unless `leftover` names it.
  | { kind: 'registerFailed'; error: string; leftover?: UserBot };

// The ids of this machine's agents in lower case; null when they cannot be listed.
export async function localAgentIds(): Promise<Set<string> | null> {
  try {
    const agents = await withTimeLimit(invoke<AgentInfo[]>('list_agents'), AGENT_LIST_LIMIT_MS);
    return new Set((agents ?? []).map((a) => String(a.id).toLowerCase()));
  } catch (error) {
    console.warn('[CreateBot] Failed to list local agents:', error);
    return null;
  }
}

function registrationFailure(error: unknown): string {
  if (error instanceof Error && error.message === 'timeout')
    return `本机 agent 创建超时（${REGISTER_LIMIT_MS / 1000} 秒内没有完成），机器人未创建，请稍后重试`;
  return `本机 agent 创建失败：${failureText(error, '未知错误')}`;
}

export async function createBoundBot(input: NewBot): Promise<NewBotResult> {
  const taken = await localAgentIds();
  if (taken?.has(input.agentId.toLowerCase())) return { kind: 'agentTaken', suggestion: freeAgentId(input.agentId, taken) };

  const machineHash = input.machineHash || (await getMachineHash());
  const body: CreateBotBody = { user_id: input.userId, name: input.name };
  const avatar = avatarPath(input.avatarPath ?? '');
  if (avatar) body.avatar_url = avatar;
  if (input.soul) body.soul = input.soul;
  if (machineHash) body.machine_hash = machineHash;
  if (input.deviceName) body.device_name = input.deviceName;
  if (input.knowledgeCategory) body.knowledge_category = input.knowledgeCategory;

  let bot: UserBot;
  if (input.leftover) {
    // The kept bot takes the name and avatar given now.
    try {
      const answer = await apiClient.updateBot(input.leftover.bot_id, { name: input.name, ...(avatar ? { avatar_url: avatar } : {}) });
      bot = { ...input.leftover, name: answer?.name ?? input.name, avatar_url: answer?.avatar_url ?? (avatar || input.leftover.avatar_url) };
    } catch (error) {
      console.error('Failed to update bot:', error);
      return { kind: 'createFailed', error: failureText(error, '创建失败，请重试'), leftover: input.leftover };
    }
  } else {
    try {
      bot = await apiClient.createBot(body);
    } catch (error) {
      console.error('Failed to create bot:', error);
      return { kind: 'createFailed', error: failureText(error, '创建失败，请重试') };
    }
  }

  try {
    await withTimeLimit(
      invoke('register_openclaw_agent', { agentId: input.agentId, agentName: input.name, identityContent: input.identityContent, account: input.userId }),
      REGISTER_LIMIT_MS,
    );
    console.log('[CreateBot] OpenClaw agent registered, agent_id:', input.agentId);
  } catch (error) {
    console.warn('[CreateBot] Failed to create OpenClaw agent:', error);
    const reason = registrationFailure(error);
    try {
      await apiClient.deleteBot(bot.bot_id);
      return { kind: 'registerFailed', error: reason };
    } catch (deleteError) {
      console.error('Failed to delete bot:', deleteError);
      return { kind: 'registerFailed', error: reason, leftover: bot };
    }
  }

  if (input.afterRegister) await input.afterRegister(input.agentId);

  try {
    // This machine records the new agent as this account's before the service binds it.
    await claimAgent(input.agentId, input.userId, bot.bot_id);
    await apiClient.bindOpenClawAgent({
      agent_id: AGENT_PREFIX + input.agentId,
      bot_id: bot.bot_id,
      uid: input.userId,
      machine_hash: machineHash || '',
      ...(input.deviceName ? { device_name: input.deviceName } : {}),
    });
  } catch (error) {
    console.warn('[CreateBot] Agent created but bind failed:', error);
    return { kind: 'bindFailed', bot };
  }
  return { kind: 'created', bot };
}
