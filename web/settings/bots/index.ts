export { BotsSection, BotsSection as BotManager, type BotsSectionProps } from './BotsSection';
export { BotContextMenu, placeBotMenu } from './BotContextMenu';
export { CreateBotDialog } from './CreateBotDialog';
export { TemplateBotDialog } from './TemplateBotDialog';
export { BindDialog, agentListError } from './BindDialog';
export { TemplateAvatarGrid } from './TemplateAvatarGrid';
export { agentIdFromName, composeIdentity, extractIdentityName, isValidAgentId } from './botRules';
export type { AgentBotBindings, BotDevice, UserBot } from './types';
