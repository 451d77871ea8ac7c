// Store writes the workspace needs that the store's own actions do not offer as one step.
import { useAppStore, type Server } from '../core/store';

/**
 * Stores an edited community list without touching the selection: `setServers` also makes the
 * first community current and clears the channel, which a reorder or a move must not do to the
 * conversation the user is reading.
 */
export function storeTree(servers: Server[]): void {
  useAppStore.setState({ servers });
}

/** Drops a conversation's messages from the shown list and from the kept (persisted) copy. */
export function clearConversationMessages(channelId: string): void {
  useAppStore.setState((s) => {
    const serverMessages = { ...s.serverMessages };
    const messages = { ...s.messages };
    delete serverMessages[channelId];
    delete messages[channelId];
    return { serverMessages, messages };
  });
}
