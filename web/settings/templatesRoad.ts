// The bot templates the service offers, which the template creation and the avatar choices show:
// the templates, their categories and the knowledge categories a template's bot may learn.
import { apiClient, type BotTemplate, type TemplateCategory } from '../core/api';

export async function loadBotTemplates(): Promise<BotTemplate[]> {
  const answer = await apiClient.getBotTemplates();
  return Array.isArray(answer?.templates) ? answer.templates : [];
}

export async function loadTemplateCategories(): Promise<TemplateCategory[]> {
  const list = await apiClient.getBotTemplateCategories();
  return Array.isArray(list) ? list : [];
}

export async function loadKnowledgeCategories(): Promise<{ name: string; category: string }[]> {
  const list = await apiClient.getKnowledgeCategories();
  return Array.isArray(list) ? list : [];
}
