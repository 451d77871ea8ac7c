// The named calls of the chat service's HTTP API and the native commands the client carries.
// They become methods of ApiClient (client.ts installs them), so callers write
// `apiClient.getDMs(userId)`; the record types and the pure mapping helpers are exported here.
import { accountEndpoints } from './endpoints/account';
import { botEndpoints } from './endpoints/bots';
import { communityEndpoints } from './endpoints/communities';
import { conversationEndpoints } from './endpoints/conversations';
import { fileEndpoints } from './endpoints/files';
import { friendEndpoints } from './endpoints/friends';
import { messageEndpoints } from './endpoints/messages';

export const endpointMethods = {
  ...accountEndpoints,
  ...communityEndpoints,
  ...messageEndpoints,
  ...conversationEndpoints,
  ...friendEndpoints,
  ...botEndpoints,
  ...fileEndpoints,
};

export type EndpointMethods = typeof endpointMethods;

export * from './endpoints/types';
export { loginTypeOf, relativeAvatar } from './endpoints/account';
export { mergeCommunityPermissions, type ChannelMembersSelection } from './endpoints/communities';
export { toSyncMessage } from './endpoints/messages';
export { dmRowToConversation, groupRowToConversation } from './endpoints/conversations';
export { isPendingRequestError } from './endpoints/friends';
export { TRANSFER_TIMEOUT_MS } from './endpoints/files';
