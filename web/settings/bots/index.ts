export { CreateBotDialog } from './CreateBotDialog';
export { TemplateBotDialog } from './TemplateBotDialog';
export { BindDialog, agentListError } from './BindDialog';
export { TemplateAvatarGrid } from './TemplateAvatarGrid';
export { agentIdFromName, composeIdentity, extractIdentityName, isValidAgentId } from './botRules';
export type { AgentBotBindings, BotDevice, UserBot } from './types';
