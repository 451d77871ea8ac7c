// What the conversation list and its menu share: the entries, the menu's place and the store
// edits of the menu's actions.
import type { Conversation } from '../../core/store';
import { useAppStore } from '../../core/store';
import type { Confirmation } from '../sidebar/ConfirmDialog';

export type Kind = 'dm' | 'group';
export type Entry = Conversation & { kind: Kind };

export interface MenuState {
  x: number;
  y: number;
  id: string;
  name: string | undefined;
  kind: Kind;
}

export interface Rename {
  groupId: string;
  name: string;
}

export interface ExportTarget {
  channelId: string;
  channelName: string;
}

// Asks with `confirmation`, then runs `action`; a failure is logged under `failure` and told.
export type Ask = (confirmation: Omit<Confirmation, 'onConfirm'>, action: () => Promise<void>, failure: string) => void;

export const MENU_W = 220;
export const MENU_H = 350;

export function createdByOther(conversation: Conversation, userId: string | undefined): boolean {
  if (!userId || !conversation.id) return false;
  if (conversation.creator_id) return conversation.creator_id !== userId;
  return !conversation.id.startsWith(userId);
}

function without(list: Conversation[], id: string): Conversation[] {
  return list.filter((c) => c.id !== id);
}

export function dropGroup(id: string): void {
  const store = useAppStore.getState();
  store.setGroupChannels(without(store.groupChannels, id));
  if (store.currentChannelId === id) store.setCurrentChannel('');
}

export function dropEverywhere(id: string): void {
  const store = useAppStore.getState();
  store.setDMChannels(without(store.dmChannels, id));
  store.setGroupChannels(without(store.groupChannels, id));
}
