// The template creation's calls: the choices it offers, each shown as it comes while the dialog's
// opening lives, and the knowledge of a template's category written as skills of the new agent.
import { apiClient } from '../../core/api';
import { invoke } from '../../core/native';
import type { Scope } from '../../core/session';
import type { TemplateCategory } from '../../core/api';
import { loadBotTemplates, loadKnowledgeCategories, loadTemplateCategories } from '../templatesRoad';
import { localAgentIds } from './createBotRoad';
import type { BotTemplate, KnowledgeCategory } from './types';

export interface TemplateChoiceViews {
  templates: (list: BotTemplate[]) => void;
  categories: (list: TemplateCategory[]) => void;
  knowledge: (list: KnowledgeCategory[]) => void;
  // The ids of this machine's agents, which a template's proposed id avoids.
  takenIds: (ids: ReadonlySet<string>) => void;
}

export function loadTemplateChoices(opening: Scope, show: TemplateChoiceViews): void {
  void localAgentIds().then(
    opening.bind('local agent ids', (ids) => {
      if (ids) show.takenIds(ids);
    }),
  );
  loadBotTemplates()
    .then(opening.bind('bot templates', show.templates))
    .catch((error) => console.error('Failed to load templates:', error));
  loadKnowledgeCategories()
    .then(opening.bind('knowledge categories', show.knowledge))
    .catch((error) => console.error('Failed to load knowledge categories:', error));
  loadTemplateCategories()
    .then(opening.bind('template categories', show.categories))
    .catch((error) => console.error('Failed to load template categories:', error));
}

// Writes each knowledge document of the category as a skill of the account's agent, one after the other.
export async function writeKnowledgeSkills(agentId: string, key: string, account: string): Promise<void> {
  let docs;
  try {
    docs = await apiClient.getKnowledgeDocs(key);
  } catch (error) {
    console.warn('[CreateBot] Failed to fetch knowledge docs:', error);
    return;
  }
  for (const doc of docs ?? []) {
    if (!doc.code || !doc.content) continue;
    try {
      await invoke('write_openclaw_agent_skill', { agentId, skillName: doc.code, content: doc.content, account });
    } catch (error) {
      console.warn('[CreateBot] Failed to write skill', doc.code, error);
    }
  }
}
