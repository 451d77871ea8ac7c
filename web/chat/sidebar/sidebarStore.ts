// The sidebar's own view state: the open menu, dialog and confirmation, the tree dialog's form,
// the categories the dialogs offer and what is being dragged. Each sidebar makes one store, so a
// new sidebar starts with everything closed, and each piece selects the few values it draws.
import type { DragEvent } from 'react';
import { createStore, type StoreApi } from 'zustand';
import { apiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import type { Confirmation } from './ConfirmDialog';
import type { TreeDialogKind } from './TreeDialog';
import { scopedStore } from './scopedStore';
import { moveChannel, moveCommunity } from './treeEdits';

export type MenuKind = 'server' | 'category' | 'channel' | 'user';

export interface MenuTarget {
  x: number;
  y: number;
  id: string;
  kind: MenuKind;
}

export type DialogKind = TreeDialogKind | 'addCommunity' | 'serverSettings' | 'channelSettings' | 'addFriend';

export interface DialogState {
  kind: DialogKind;
  channelId?: string;
  channelType?: 'category' | 'channel';
  categoryId?: string;
}

export interface CategoryItem {
  id: string;
  name: string;
}

export interface ExportTarget {
  channelId: string;
  channelName: string;
}

export interface SidebarData {
  menu: MenuTarget | null;
  dialog: DialogState | null;
  confirmation: Confirmation | null;
  exportTarget: ExportTarget | null;
  categories: CategoryItem[];
  treeName: string;
  treeCategory: string;
  draggedServer: string | null;
  dragOverServer: string | null;
  // The last community a drag passed over, where a drag released outside the rail lands.
  lastServerOver: string | null;
  draggedChannel: string | null;
  dragOverChannel: string | null;
}

export interface SidebarActions {
  openMenu(target: MenuTarget): void;
  closeMenu(): void;
  openDialog(dialog: DialogState): void;
  closeDialog(): void;
  openTreeDialog(kind: TreeDialogKind, fields?: Omit<DialogState, 'kind'>): void;
  openRename(id: string, channelType: 'category' | 'channel', name: string): void;
  closeTreeDialog(): void;
  setTreeName(name: string): void;
  setTreeCategory(id: string): void;
  confirm(confirmation: Confirmation | null): void;
  setExportTarget(target: ExportTarget | null): void;
  loadCategories(serverId: string | null): Promise<void>;
  addCategory(category: CategoryItem): void;
  removeCategory(id: string): void;

  startServerDrag(id: string): void;
  overServer(id: string): void;
  leaveServer(id: string): void;
  dropOnServer(id: string): void;
  endServerDrag(): void;
  startChannelDrag(id: string): void;
  overChannel(id: string): void;
  leaveChannel(id: string): void;
  dropOnChannel(id: string): void;
  endChannelDrag(): void;
}

export type SidebarState = SidebarData & SidebarActions;

export type SidebarStore = StoreApi<SidebarState>;

export function createSidebarStore(): SidebarStore {
  return createStore<SidebarState>()((set, get) => {
    const moveServer = (draggedId: string, targetId: string) => {
      set({ draggedServer: null, lastServerOver: null });
      moveCommunity(draggedId, targetId);
    };
    return {
      menu: null,
      dialog: null,
      confirmation: null,
      exportTarget: null,
      categories: [],
      treeName: '',
      treeCategory: '',
      draggedServer: null,
      dragOverServer: null,
      lastServerOver: null,
      draggedChannel: null,
      dragOverChannel: null,

      openMenu: (menu) => set({ menu }),
      closeMenu: () => set({ menu: null }),
      openDialog: (dialog) => set({ dialog }),
      closeDialog: () => set({ dialog: null }),
      openTreeDialog: (kind, fields = {}) => {
        set({ dialog: { kind, ...fields } });
        if (kind === 'addChannel' || kind === 'changeCategory') {
          set({ treeCategory: fields.categoryId ?? '' });
          void get().loadCategories(useAppStore.getState().currentServerId);
        }
      },
      openRename: (id, channelType, name) => set({ treeName: name, dialog: { kind: 'rename', channelId: id, channelType } }),
      closeTreeDialog: () => set({ dialog: null, treeName: '', treeCategory: '' }),
      setTreeName: (treeName) => set({ treeName }),
      setTreeCategory: (treeCategory) => set({ treeCategory }),
      confirm: (confirmation) => set({ confirmation }),
      setExportTarget: (exportTarget) => set({ exportTarget }),
      loadCategories: async (serverId) => {
        if (!serverId) {
          set({ categories: [] });
          return;
        }
        try {
          const answer = await apiClient.getCategories(serverId);
          set({ categories: Array.isArray(answer) ? answer : [] });
        } catch (e) {
          console.error('[loadCategories]', e);
          set({ categories: [] });
        }
      },
      addCategory: (category) => set((s) => ({ categories: [...s.categories, category] })),
      removeCategory: (id) => set((s) => ({ categories: s.categories.filter((c) => c.id !== id) })),

      startServerDrag: (id) => set({ draggedServer: id }),
      overServer: (id) => {
        const dragged = get().draggedServer;
        if (dragged && id !== dragged) set({ dragOverServer: id, lastServerOver: id });
      },
      leaveServer: (id) => set((s) => (s.dragOverServer === id ? { dragOverServer: null } : s)),
      dropOnServer: (id) => {
        const dragged = get().draggedServer;
        set({ dragOverServer: null });
        if (!dragged || dragged === id) {
          set({ draggedServer: null, lastServerOver: null });
          return;
        }
        moveServer(dragged, id);
      },
      endServerDrag: () => {
        const { draggedServer, lastServerOver } = get();
        if (draggedServer && lastServerOver && lastServerOver !== draggedServer) moveServer(draggedServer, lastServerOver);
        set({ draggedServer: null, dragOverServer: null, lastServerOver: null });
      },
      startChannelDrag: (id) => set({ draggedChannel: id }),
      overChannel: (id) => {
        if (id !== get().draggedChannel) set({ dragOverChannel: id });
      },
      leaveChannel: (id) => set((s) => (s.dragOverChannel === id ? { dragOverChannel: null } : s)),
      dropOnChannel: (id) => {
        const dragged = get().draggedChannel;
        set({ dragOverChannel: null, draggedChannel: null });
        if (dragged) moveChannel(dragged, id);
      },
      // A drag released anywhere, on a row or not, ends here.
      endChannelDrag: () => set({ draggedChannel: null, dragOverChannel: null }),
    };
  });
}

const scoped = scopedStore<SidebarState, SidebarActions>('sidebar');
export const SidebarStoreProvider = scoped.Provider;
export const useSidebarStore = scoped.useApi;
export const useSidebar = scoped.useValue;
export const useSidebarActions = scoped.useActions;

/** Starts a drag of the entry `id` as a move. */
export function carryInDrag(e: DragEvent, id: string): void {
  if (!e.dataTransfer) return;
  e.dataTransfer.effectAllowed = 'move';
  e.dataTransfer.setData('text/plain', id);
}
