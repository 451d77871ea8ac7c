export {
  currentRelay,
  handleGroupMention,
  handleDmMessage,
  handleMpMessage,
  markHandled,
  withdrawQuestions,
  resetChannelSessions,
} from './signedInRelay';
export { AgentRelay, HANDLED_ID_LIMIT, RelayKind } from './relay';
export { channelMentions, type ChannelMention } from './groupHandler';
export { directMessages, type DirectMessage } from './dmHandler';
export { officialAccounts } from './mpHandler';
export type { RelayDeps, RelayGateway, RelayApi, RelayOutbox, AgentOwnerRecord, Speaker, RelayKindInstance } from './relay';
export { stripContinueMarker, MSG_CONTINUE_MARKER, GUEST_SESSION_SUFFIX } from './groupHandler';
export { formatImageMessage } from './dmHandler';
export { LOGISTICS_ACCOUNT_ID, RUN_FAILED_HINT } from './texts';
export { WORKING_LIMIT_MS } from './working';
export { formatQuestions, mapAnswers } from './agentQuestions';
export type { AgentQuestion, PendingQuestion } from './agentQuestions';
export { MP_ANSWER_LIMIT_MS } from './mpHandler';
export type { MpMessage } from './mpHandler';
export type { SessionMeta } from './common';
export { errorText } from './errors';
