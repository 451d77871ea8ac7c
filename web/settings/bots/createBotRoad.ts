// The road every new bot takes, in this order and never undone: the bot on the chat service,
// its local gateway agent, the agent's extras (skills), the binding of the two on the service.
import { getMachineHash } from '../../core/identity';
import { invoke } from '../../core/native';
import { AGENT_PREFIX } from './botRules';
import { botApi, type CreateBotBody } from './remote';
import type { UserBot } from './types';
import { failureText } from '../failureText';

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
  // Runs after the agent's registration, before the binding; must not throw.
  afterRegister?: (agentId: string) => Promise<void>;
}

export type NewBotResult =
  | { kind: 'created'; bot: UserBot }
  | { kind: 'bindFailed'; bot: UserBot }
  | { kind: 'createFailed'; error: string };

export async function createBoundBot(input: NewBot): Promise<NewBotResult> {
  const machineHash = input.machineHash || (await getMachineHash());
  const body: CreateBotBody = { user_id: input.userId, name: input.name };
  if (input.avatarPath) body.avatar_url = input.avatarPath;
  if (input.soul) body.soul = input.soul;
  if (machineHash) body.machine_hash = machineHash;
  if (input.deviceName) body.device_name = input.deviceName;
  if (input.knowledgeCategory) body.knowledge_category = input.knowledgeCategory;

  let bot: UserBot;
  try {
    bot = await botApi.createBot(body);
  } catch (error) {
    console.error('Failed to create bot:', error);
    return { kind: 'createFailed', error: failureText(error, '创建失败，请重试') };
  }

  try {
    await invoke('register_openclaw_agent', { agentId: input.agentId, agentName: input.name, identityContent: input.identityContent });
    console.log('[CreateBot] OpenClaw agent registered, agent_id:', input.agentId);
  } catch (error) {
    console.warn('[CreateBot] Failed to create OpenClaw agent:', error);
  }

  if (input.afterRegister) await input.afterRegister(input.agentId);

  try {
    await botApi.bindOpenClawAgent({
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
