// The members tab's state: the list, the open menu, the removal, the invitation and the bot
// picker. The community settings dialog keeps one store per community (and sign-in), so what the
// tab shows survives switching tabs and closing the dialog, and what is loaded or removed for one
// community never lands in or acts on another's; each piece selects the few values it draws.
import { useMemo } from 'react';
import { createStore, type StoreApi } from 'zustand';
import { signedInUserId, useCurrentSession } from '../../core/session';
import { apiClient } from '../../core/api';
import { failureText } from '../../core/failure';
import { scopedStore } from '../sidebar/scopedStore';
import { MAX_BOTS_AT_ONCE, displayName, type CommunityMember } from './members';

export type SubPanel = 'addChannel' | 'identityGroup' | 'permission' | null;

export interface Device {
  deviceId: string;
  deviceName: string;
  bots: { bot_id: string; name?: string; avatar_url?: string }[];
}

export interface InviteState {
  open: boolean;
  text: string;
  error: string;
  result: { code: string; expireAt: string } | null;
}

export interface BotPickerState {
  open: boolean;
  loading: boolean;
  devices: Device[];
  selected: string[];
}

export interface MembersTabData {
  members: CommunityMember[];
  loading: boolean;
  error: string;
  search: string;
  menu: { member: CommunityMember; x: number; y: number } | null;
  subPanel: SubPanel;
  removal: { userId: string; username: string } | null;
  invite: InviteState;
  bots: BotPickerState;
}

export interface MembersTabActions {
  load(serverId: string): Promise<void>;
  setSearch(search: string): void;
  openMenu(member: CommunityMember, x: number, y: number): void;
  closeMenu(): void;
  openSubPanel(panel: SubPanel): void;
  askRemoval(member: CommunityMember): void;
  cancelRemoval(): void;
  confirmRemoval(serverId: string): Promise<void>;
  openInvite(): void;
  closeInvite(): void;
  setInviteText(text: string): void;
  submitInvite(serverId: string): Promise<void>;
  openBots(): Promise<void>;
  closeBots(): void;
  toggleBot(id: string): void;
  addBots(serverId: string): Promise<void>;
}

export type MembersTabState = MembersTabData & MembersTabActions;
export type MembersTabStore = StoreApi<MembersTabState>;

const CLOSED_INVITE: InviteState = { open: false, text: '', error: '', result: null };
const CLOSED_BOTS: BotPickerState = { open: false, loading: false, devices: [], selected: [] };

function readDevices(answer: { devices?: unknown } | undefined): Device[] {
  const list = Array.isArray(answer?.devices) ? answer.devices : [];
  return list.map((d: Record<string, any>) => ({
    deviceId: d.device_id,
    deviceName: d.device_name || '未命名设备',
    bots: (Array.isArray(d.bots) ? d.bots : []).map((b: Record<string, any>) => ({
      bot_id: b.bot_id,
      name: b.name,
      avatar_url: b.avatar_url,
    })),
  }));
}

export function createMembersTabStore(): MembersTabStore {
  return createStore<MembersTabState>()((set, get) => {
    const patchInvite = (patch: Partial<InviteState>) => set((s) => ({ invite: { ...s.invite, ...patch } }));
    const patchBots = (patch: Partial<BotPickerState>) => set((s) => ({ bots: { ...s.bots, ...patch } }));
    return {
      members: [],
      loading: false,
      error: '',
      search: '',
      menu: null,
      subPanel: null,
      removal: null,
      invite: CLOSED_INVITE,
      bots: CLOSED_BOTS,

      load: async (serverId) => {
        set({ loading: true, error: '' });
        try {
          const list = await apiClient.getMembers(serverId);
          set({ members: Array.isArray(list) ? list : [] });
        } catch (e) {
          console.error('Failed to load members:', e);
          set({ error: failureText(e, '加载成员失败') });
        }
        set({ loading: false });
      },
      setSearch: (search) => set({ search }),
      openMenu: (member, x, y) => set({ subPanel: null, menu: { member, x, y } }),
      closeMenu: () => set({ subPanel: null, menu: null }),
      openSubPanel: (subPanel) => set({ subPanel }),
      askRemoval: (member) => set({ removal: { userId: member.user_id, username: displayName(member) } }),
      cancelRemoval: () => set({ removal: null }),
      confirmRemoval: async (serverId) => {
        const removal = get().removal;
        if (!removal) return;
        try {
          await apiClient.removeMember(serverId, removal.userId);
          set((s) => ({ members: s.members.filter((m) => m.user_id !== removal.userId) }));
        } catch (e) {
          console.error('Failed to remove member:', e);
        }
        set({ removal: null });
      },
      openInvite: () => patchInvite({ open: true }),
      closeInvite: () => patchInvite({ open: false, text: '', error: '', result: null }),
      setInviteText: (text) => patchInvite({ text, error: '', result: null }),
      submitInvite: async (serverId) => {
        const text = get().invite.text.trim();
        if (!text || !serverId) return;
        patchInvite({ error: '', result: null });
        try {
          const answer = await apiClient.inviteMember(serverId, text);
          patchInvite({ result: { code: answer?.invite_code, expireAt: answer?.expire_at }, text: '' });
          void get().load(serverId);
        } catch (e) {
          patchInvite({ error: failureText(e, '邀请失败') });
        }
      },
      openBots: async () => {
        patchBots({ open: true, loading: true, selected: [] });
        try {
          patchBots({ devices: readDevices(await apiClient.getBots(signedInUserId() ?? '')) });
        } catch (e) {
          console.error('Failed to load bots:', e);
        }
        patchBots({ loading: false });
      },
      closeBots: () => patchBots({ open: false }),
      toggleBot: (id) => {
        const { selected } = get().bots;
        if (selected.includes(id)) patchBots({ selected: selected.filter((b) => b !== id) });
        else if (selected.length < MAX_BOTS_AT_ONCE) patchBots({ selected: [...selected, id] });
      },
      addBots: async (serverId) => {
        try {
          for (const botId of get().bots.selected) await apiClient.addBotToCommunity(serverId, botId);
          patchBots({ open: false });
          void get().load(serverId);
        } catch (e) {
          console.error('Failed to add bots:', e);
        }
      },
    };
  });
}

// The members tab of `serverId`, kept while the component lives and its user is signed in.
export function useMembersTabStore(serverId: string): MembersTabStore {
  const session = useCurrentSession();
  const stores = useMemo(() => new Map<string, MembersTabStore>(), [session]);
  let store = stores.get(serverId);
  if (!store) {
    store = createMembersTabStore();
    stores.set(serverId, store);
  }
  return store;
}

const scoped = scopedStore<MembersTabState, MembersTabActions>('community settings');
export const MembersTabProvider = scoped.Provider;
export const useMembersTab = scoped.useValue;
export const useMembersTabActions = scoped.useActions;
