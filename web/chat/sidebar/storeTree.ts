// Stores an edited community list without touching the selection: the store's `setServers`
// also makes the first community current and clears the channel, which a reorder or a move
// must not do to the conversation the user is reading.
import { useAppStore, type Server } from '../../core/store';

export function storeTree(servers: Server[]): void {
  useAppStore.setState({ servers });
}
