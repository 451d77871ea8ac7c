// One bot's detail calls: the agent it is bound to, a rename (which its conversation shows too),
// a token reset and the saved changes.
import { apiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import { absoluteUrl } from '../../core/absoluteUrl';
import type { UserBot } from './types';

export interface BoundAgent {
  id: string;
  name: string;
}

// The agent the bot is bound to; null when it is bound to none or that cannot be told.
export async function boundAgentOf(botId: string): Promise<BoundAgent | null> {
  try {
    const binding = await apiClient.getBotAgentBinding(botId);
    return binding?.bound === true && binding.agent_id && binding.agent_name ? { id: binding.agent_id, name: binding.agent_name } : null;
  } catch {
    return null;
  }
}

// The name the service then holds.
export async function renameBot(botId: string, name: string): Promise<string> {
  const answer = await apiClient.updateBot(botId, { name });
  const newName = answer?.name ?? name;
  const store = useAppStore.getState();
  store.setDMChannels(store.dmChannels.map((c) => (c.friendId === botId ? { ...c, friendName: newName } : c)));
  return newName;
}

export async function resetBotToken(botId: string): Promise<string> {
  return (await apiClient.resetBotToken(botId)).token;
}

// The bot's fields as the service holds them after the change.
export async function saveBot(bot: UserBot, patch: { name?: string; avatar_url?: string }): Promise<Partial<UserBot>> {
  const answer = await apiClient.updateBot(bot.bot_id, patch);
  return { name: answer?.name ?? bot.name, avatar_url: absoluteUrl(answer?.avatar_url) };
}
