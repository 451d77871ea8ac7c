// The agent binding's calls: this machine's agents as rows, an agent's IDENTITY.md, and the bot
// made for an agent and bound to it on the chat service.
import { apiClient } from '../../core/api';
import { failureText } from '../../core/failure';
import { getMachineHash } from '../../core/identity';
import { invoke, invokeIn } from '../../core/native';
import { currentScope, type Scope } from '../../core/session';
import { avatarPath } from '../../core/absoluteUrl';
import { agentAccountOf, stripAgentPrefix } from './botRules';
import { claimAgent } from './botActions';
import type { AgentBotBindings, AgentInfo, BoundBot, UserBot } from './types';

export interface AgentRow {
  id: string;
  agentAccount: string;
  name: string;
  identityName?: string;
  identityEmoji?: string;
  binding?: BoundBot;
  // This machine recorded the agent as bound to another account's bot: it is not offered.
  boundElsewhere?: boolean;
}

// A bot an earlier press made for an agent whose binding then failed: the next press binds it.
export interface MadeBot {
  agentAccount: string;
  bot: UserBot;
}

// What the user is told when the agents cannot be listed.
export function agentListError(error: unknown): string {
  const text = failureText(error, '未知错误');
  if (text.includes('openclaw') && (text.includes('not found') || text.includes('No such file'))) {
    return '未检测到 OpenClaw。请先安装 OpenClaw，再创建澜贝机器人。';
  }
  if (text.includes('openclaw agents list')) return '执行 openclaw agents list 失败，请确认 OpenClaw 已安装并正常运行。';
  return `获取 agent 列表失败：${text}`;
}

export async function listAgentRows(userId: string, bindings: () => AgentBotBindings): Promise<AgentRow[]> {
  const agents = await invoke<AgentInfo[]>('list_agents', { account: userId });
  return (agents ?? []).map((agent) => {
    const agentAccount = agentAccountOf(agent.id);
    return {
      id: agent.id,
      agentAccount,
      name: agent.name,
      identityName: agent.identityName,
      identityEmoji: agent.identityEmoji,
      binding: bindings()[agentAccount],
      boundElsewhere: agent.boundElsewhere === true,
    };
  });
}

// The agent's IDENTITY.md as text ('' when it is no text), read in `view`.
export async function readAgentIdentity(view: Scope, row: AgentRow): Promise<string> {
  const text = await invokeIn<string>(view, 'read_openclaw_agent_file', { agentId: stripAgentPrefix(row.id), fileType: 'identity' });
  return typeof text === 'string' ? text : '';
}

export function deleteMadeBot(made: MadeBot): void {
  void apiClient.deleteBot(made.bot.bot_id).catch((e) => console.error('Failed to delete bot:', e));
}

export interface AgentBinding {
  userId: string;
  row: AgentRow;
  name: string; // trimmed
  avatarUrl: string;
  soul: string;
  machineHash?: string;
  deviceName?: string;
  // The bot an earlier press made, if any.
  made: MadeBot | null;
  // Told the bot once it exists, before the binding is asked for.
  onMade: (made: MadeBot) => void;
}

// Claims the agent for the account, makes its bot (or renames the one an earlier press made) and
// binds the two. Rejects with the failure of the first step that failed.
export async function bindAgentBot(input: AgentBinding): Promise<{ bot: UserBot; binding: BoundBot }> {
  const { userId, row, name, deviceName } = input;
  // Every step is the signed-in user's, also the ones after waiting for this machine's hash.
  const api = apiClient.in(currentScope());
  // The agent is recorded as this account's first: another account's agent is refused here.
  await claimAgent(stripAgentPrefix(row.id), userId, input.made?.bot.bot_id ?? '');
  const hash = input.machineHash || (await getMachineHash());
  const path = avatarPath(input.avatarUrl);
  const soul = input.soul.trim();
  const earlier = input.made?.agentAccount === row.agentAccount ? input.made.bot : null;
  // A bot kept from a failed binding takes the name and avatar given now.
  const bot = earlier
    ? { ...earlier, ...(await api.updateBot(earlier.bot_id, { name, ...(path ? { avatar_url: path } : {}) })) }
    : await api.createBot({
      user_id: userId,
      name,
      ...(path ? { avatar_url: path } : {}),
      ...(soul ? { soul } : {}),
      ...(hash ? { machine_hash: hash } : {}),
      ...(deviceName ? { device_name: deviceName } : {}),
    });
  input.onMade({ agentAccount: row.agentAccount, bot });
  await api.bindOpenClawAgent({
    agent_id: row.agentAccount,
    bot_id: bot.bot_id,
    uid: userId,
    machine_hash: hash ?? '',
    device_name: deviceName ?? '',
  });
  return { bot, binding: { bot_id: bot.bot_id, bot_name: bot.name ?? name, bot_avatar: bot.avatar_url || bot.avatar } };
}
