// Actions on one bot that both the bot manager and the bot's menu offer.
import { toast } from '../../chat/ui';
import { useAppStore } from '../../core/store';
import { failureText } from '../../core/failure';
import { singleFlight } from '../../core/busy';
import { openDirectConversation } from '../../chat/directConversation';
import { stripAgentPrefix } from './botRules';
import { apiClient } from '../../core/api';
import { invoke } from '../../core/native';
import { currentScope, isSessionEnded, signedInUserId } from '../../core/session';
import type { AgentBotBindings, UserBot } from './types';

// Records on this machine that the agent is bound to a bot of `account`. Rejects with the native
// side's text when another account's bot holds it (nothing is recorded then).
export async function claimAgent(agentId: string, account: string, botId: string): Promise<void> {
  await invoke('claim_openclaw_agent', { agentId, account, botId });
}

// Tells this machine which agents the account's bots are bound to here, as the chat service
// answered: bindings made by an older version are recorded, those of deleted bots released.
export async function syncAgentOwners(account: string, bindings: AgentBotBindings): Promise<void> {
  if (!account) return;
  const list = Object.entries(bindings).map(([agentAccount, bot]) => ({ agentId: stripAgentPrefix(agentAccount), botId: bot.bot_id }));
  try {
    await invoke('sync_openclaw_agent_owners', { account, bindings: list });
  } catch (error) {
    if (!isSessionEnded(error)) console.error('Failed to record agent bindings:', error);
  }
}

// The local agent a deletion may take along: the bound agent's id without the prefix, or null.
export async function agentToDelete(botId: string, machineHash?: string): Promise<string | null> {
  try {
    const binding = machineHash === undefined ? await apiClient.getBotAgentBinding(botId) : await apiClient.getBotAgentBinding(botId, machineHash);
    return binding?.bound === true && binding.agent_id ? stripAgentPrefix(binding.agent_id) : null;
  } catch {
    return null;
  }
}

export type Deletion = { deleted: false } | { deleted: true; agentError?: string };

// Deletes the bot on the service, then (when asked) its local agent, then reloads the store's
// conversations. Each failure is told to the user. Answers deleted false, having changed
// nothing, when the bot itself could not be deleted. The native side refuses to delete an agent
// of another account than the deleting user's.
export async function deleteBotAndAgent(botId: string, agentId: string | null): Promise<Deletion> {
  // Every step is the deleting user's: once that sign-in ended, none of them is made or answered.
  const api = apiClient.in(currentScope());
  const userId = signedInUserId();
  try {
    await api.deleteBot(botId);
  } catch (error) {
    const text = failureText(error, '请重试', '删除机器人失败：');
    if (text) console.error('Failed to delete bot:', error);
    toast(text);
    return { deleted: false };
  }
  let agentError: string | undefined;
  if (agentId) {
    try {
      await api.invoke('delete_openclaw_agent', { agentId, account: userId ?? '' });
    } catch (error) {
      agentError = failureText(error, '未知错误', `机器人已删除，但本机 agent ${agentId} 未能删除：`) || undefined;
      if (agentError) console.error('Failed to delete OpenClaw agent:', error);
      toast(agentError ?? '');
    }
  }
  if (userId) {
    try {
      useAppStore.getState().setDMChannels(await api.getDMs(userId));
    } catch (error) {
      if (!isSessionEnded(error)) console.error('Failed to refresh DM channels:', error);
    }
  }
  return agentError ? { deleted: true, agentError } : { deleted: true };
}

// "恢复初始化": ends the sessions of the bot's local agent; the outcome, also a failed lookup or a
// bot without an agent, is told to the user. Rejects when the lookup or the clearing failed (the
// native side refuses an agent of another account than the signed-in one).
export async function resetBotAgent(botId: string): Promise<void> {
  let binding;
  try {
    binding = await apiClient.getBotAgentBinding(botId);
  } catch (error) {
    toast(`恢复初始化失败：${failureText(error, '无法查询机器人的 agent 绑定')}`);
    throw error;
  }
  if (binding?.bound !== true || !binding.agent_id) {
    toast('恢复初始化失败：该机器人未绑定 agent');
    return;
  }
  const agentId = stripAgentPrefix(binding.agent_id);
  try {
    await apiClient.invoke('clear_agent_sessions', { agentId, account: signedInUserId() ?? '' });
  } catch (error) {
    toast(`恢复初始化失败：${failureText(error, '未知错误')}`);
    throw error;
  }
  toast(`已重置 agent ${agentId} 的会话`, 'success');
}

// Opens the conversation with the bot, creating it when there is none. Answers whether it opened;
// false without a signed-in user or when the conversation could not be created (told to the user).
// A second call while one for the same bot runs joins it, so one conversation is created.
export function openBotConversation(bot: UserBot, beforeLeave?: () => void): Promise<boolean> {
  return singleFlight(`bot-conversation:${bot.bot_id}`, () => openOrCreate(bot, beforeLeave));
}

async function openOrCreate(bot: UserBot, beforeLeave?: () => void): Promise<boolean> {
  try {
    return await openDirectConversation({ id: bot.bot_id, name: bot.name || bot.bot_id, avatar: bot.avatar_url }, beforeLeave);
  } catch (error) {
    console.error('Failed to create DM:', error);
    toast(`发送私信失败：${failureText(error, '请重试')}`);
    return false;
  }
}
