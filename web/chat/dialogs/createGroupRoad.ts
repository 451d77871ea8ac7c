// Starting a group chat: the service makes it with the chosen friends and bots, and the new group
// goes first in the list and opens.
import { apiClient } from '../../core/api';
import type { Scope } from '../../core/session';
import { useAppStore, type Conversation, type ServerUser } from '../../core/store';
import type { PickerSources } from './memberSources';

export const GROUP_NAME_LIMIT = 30;

/** "群聊（a、b、c）", with " 等" after the third of more names. */
export function defaultGroupName(names: string[]): string {
  return `群聊（${names.slice(0, 3).join('、')}${names.length > 3 ? ' 等' : ''}）`;
}

export interface NewGroup {
  friends: string[];
  bots: string[];
  name: string; // '' for the default name
}

// In the dialog opening's scope.
export async function startGroupChat(opening: Scope, user: ServerUser, group: NewGroup, sources: PickerSources): Promise<void> {
  const participants = [...group.friends, ...group.bots];
  const answer = await apiClient.in(opening).createGroup(user.id, participants, group.name === '' ? undefined : group.name);
  const record = answer as { id?: string; data?: { id?: string } } | undefined;
  const id = (record?.id ?? record?.data?.id) as string;
  const names = [
    ...sources.friends.filter((f) => group.friends.includes(f.userId)).map((f) => f.username),
    ...sources.devices.flatMap((d) => d.bots).filter((b) => group.bots.includes(b.bot_id)).map((b) => b.name),
  ];
  const conversation: Conversation = {
    id,
    friendId: id,
    friendName: group.name !== '' ? group.name : defaultGroupName(names),
    lastMessageAt: Date.now(),
    unreadCount: 0,
    member_count: participants.length + 1,
    creator_id: user.id,
  };
  const store = useAppStore.getState();
  store.setGroupChannels([conversation, ...store.groupChannels]);
  store.setCurrentChannel(id);
  store.setDmMode(true);
}
