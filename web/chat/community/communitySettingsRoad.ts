// The community settings' service calls: the saved profile, which the store then shows, and
// dissolving the community.
import { apiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import { dropCommunity } from '../sidebar/treeEdits';

export async function saveCommunity(serverId: string, profile: { name: string; avatar: string; description: string }): Promise<void> {
  await apiClient.updateCommunity(serverId, { name: profile.name, avatar: profile.avatar || undefined, description: profile.description });
  const store = useAppStore.getState();
  store.setServerName(serverId, profile.name);
  store.setServerDescription(serverId, profile.description);
  if (profile.avatar) store.setServerIcon(serverId, profile.avatar);
}

export async function dissolveCommunity(serverId: string): Promise<void> {
  await apiClient.deleteCommunity(serverId);
  dropCommunity(serverId);
}
