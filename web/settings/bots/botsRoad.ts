// The bot manager's calls, each in the page's scope: the account's bots with this machine's
// bindings of them, and the conversations after a bot was made.
import { apiClient, type ApiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import { isSessionEnded, type Scope } from '../../core/session';
import { syncAgentOwners } from './botActions';
import { addBinding, bindingCounts, groupDevices, type BotListing } from './botRules';
import type { AgentBotBindings, BotBinding, UserBot } from './types';

// This machine's bindings of the given bots, by agent account; `complete` unless a bot's binding
// stayed unknown.
async function loadBindings(api: ApiClient, bots: UserBot[], key: string): Promise<{ map: AgentBotBindings; complete: boolean }> {
  const map: AgentBotBindings = {};
  const take = (bot: UserBot, binding: BotBinding | undefined) => {
    if (bindingCounts(binding, key)) addBinding(map, bot, binding.agent_id);
  };
  let complete = true;
  try {
    const batch = await api.getBatchBotBindings(bots.map((b) => b.bot_id));
    for (const bot of bots) take(bot, batch?.[bot.bot_id]);
  } catch {
    for (const bot of bots) {
      try {
        take(bot, await api.getBotAgentBinding(bot.bot_id));
      } catch {
        complete = false; // this bot's binding stays unknown
      }
    }
  }
  return { map, complete };
}

// The account's bots grouped by device (`key` names this machine's), handed to `showListing`, then
// this machine's bindings of them, handed to `showBindings`. Rejects when the bots cannot be listed.
export async function loadBots(
  page: Scope,
  userId: string,
  key: string,
  showListing: (listing: BotListing) => void,
  showBindings: (map: AgentBotBindings) => void,
): Promise<void> {
  const api = apiClient.in(page);
  const answer = await api.getBots(userId);
  const listing = groupDevices(answer?.devices ?? [], key);
  showListing(listing);
  const { map, complete } = await loadBindings(api, listing.allBots, key);
  showBindings(map);
  // This machine's record of whose agent is whose follows the service's whole answer.
  if (complete) await syncAgentOwners(userId, map);
}

export async function refreshConversations(page: Scope, userId: string): Promise<void> {
  if (!userId) return;
  try {
    useAppStore.getState().setDMChannels(await apiClient.in(page).getDMs(userId));
  } catch (error) {
    if (!isSessionEnded(error)) console.error('Failed to refresh DM channels:', error);
  }
}
