export {
  handleGroupMention,
  handleGroupAgentReply,
  extractMentionedIds,
  stripContinueMarker,
  groupSessionMeta,
  MSG_CONTINUE_MARKER,
} from './groupHandler';
