export {
  handleGroupMention,
  handleGroupAgentReply,
  extractMentionedIds,
  stripContinueMarker,
  groupSessionMeta,
  MSG_CONTINUE_MARKER,
} from './groupHandler';
export {
  handleDmMessage,
  handleDmAgentReply,
  formatImageMessage,
  forwardLogisticsQuery,
  resetChannelSessions,
  dmSessionMeta,
  clearDmWorking,
  startDmWorking,
  LOGISTICS_ACCOUNT_ID,
  RUN_FAILED_HINT,
  DM_WORKING_LIMIT_MS,
} from './dmHandler';
export { takePendingQuestion, mapAnswers, formatQuestions, pendingQuestions } from './agentQuestions';
export type { AgentQuestion, PendingQuestion } from './agentQuestions';
export { handleMpMessage, handleMpAgentReply, sendMpReply, MP_ANSWER_LIMIT_MS } from './mpHandler';
export type { MpMessage } from './mpHandler';
export type { SessionMeta } from './common';
