// The friends/bots picker's state: the tab shown, the two filters and the chosen ids. A dialog
// keeps one store for its life, so what it keeps stays across openings.
import { createStore, type StoreApi } from 'zustand';
import { scopedStore } from '../sidebar/scopedStore';
import type { DeviceGroup, FriendRow } from './memberSources';

export type PickerTab = 'friends' | 'bots';

export interface PickerData {
  tab: PickerTab;
  friendFilter: string;
  botFilter: string;
  friends: string[];
  bots: string[];
}

export interface PickerActions {
  show(tab: PickerTab): void;
  setFilter(tab: PickerTab, text: string): void;
  toggle(tab: PickerTab, id: string): void;
  unchoose(): void;
  // Empties the filters and the choice; the tab stays.
  clear(): void;
}

export type PickerState = PickerData & PickerActions;
export type PickerStore = StoreApi<PickerState>;

// Those already in what the dialog adds to: listed first, never chosen.
export interface PickerMembers {
  users: ReadonlySet<string>;
  bots: ReadonlySet<string>;
}

export const NO_MEMBERS: PickerMembers = { users: new Set(), bots: new Set() };

const toggled = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

export function createPickerStore(): PickerStore {
  return createStore<PickerState>()((set) => ({
    tab: 'friends',
    friendFilter: '',
    botFilter: '',
    friends: [],
    bots: [],
    show: (tab) => set({ tab }),
    setFilter: (tab, text) => set(tab === 'friends' ? { friendFilter: text } : { botFilter: text }),
    toggle: (tab, id) => set((s) => (tab === 'friends' ? { friends: toggled(s.friends, id) } : { bots: toggled(s.bots, id) })),
    unchoose: () => set({ friends: [], bots: [] }),
    clear: () => set({ friendFilter: '', botFilter: '', friends: [], bots: [] }),
  }));
}

/** The friends whose name holds the filter (any case): members first, then by name. */
export function shownFriends(rows: readonly FriendRow[], filter: string, members: ReadonlySet<string>): FriendRow[] {
  const needle = filter.toLowerCase();
  const rank = (f: FriendRow) => (members.has(f.userId) ? 0 : 1);
  return rows
    .filter((f) => (f.username ?? '').toLowerCase().includes(needle))
    .sort((a, b) => rank(a) - rank(b) || (a.username ?? '').localeCompare(b.username ?? ''));
}

/** The devices with the bots whose name holds the filter; a device left with none is left out. */
export function shownDevices(devices: readonly DeviceGroup[], filter: string): DeviceGroup[] {
  const needle = filter.toLowerCase();
  return devices
    .map((d) => ({ ...d, bots: d.bots.filter((b) => (b.name ?? '').toLowerCase().includes(needle)) }))
    .filter((d) => d.bots.length > 0);
}

const scoped = scopedStore<PickerState, PickerActions>('member picker');
export const PickerProvider = scoped.Provider;
export const usePicker = scoped.useValue;
export const usePickerActions = scoped.useActions;
