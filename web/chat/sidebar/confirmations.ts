// The confirmations the sidebar's menus ask before they dissolve, leave or delete something.
import { apiClient } from '../../core/api';
import type { Server } from '../../core/store';
import { toast } from '../ui';
import { failureText } from '../../core/failure';
import type { SidebarActions } from './sidebarStore';
import { dropChannel, dropCommunity, editChannels } from './treeEdits';
import { withoutCategory } from './sidebarModel';

interface Ask {
  title: string;
  message: string;
  confirmText: string;
  run: () => Promise<void>;
  logText: string;
  notice: (e: unknown) => string;
  // A failed dissolve or leave keeps the confirmation up, so it can be pressed again.
  keepsOnFailure?: boolean;
}

// Runs the confirmed action; menu and confirmation close after it, unless it failed and the
// confirmation is kept. A failure is logged and shown as a notice.
function ask(ui: SidebarActions, { run, logText, notice, keepsOnFailure, ...texts }: Ask): void {
  const close = () => {
    ui.closeMenu();
    ui.confirm(null);
  };
  ui.confirm({
    ...texts,
    onConfirm: async () => {
      try {
        await run();
      } catch (e) {
        console.error(logText, e);
        toast(notice(e));
        if (keepsOnFailure) return;
      }
      close();
    },
  });
}

export function askDissolve(ui: SidebarActions, server: Server): void {
  ask(ui, {
    title: '确认解散社团',
    message: `确定要解散 "${server.name}" 吗？此操作不可逆！`,
    confirmText: '解散',
    run: async () => {
      await apiClient.deleteCommunity(server.id);
      dropCommunity(server.id);
    },
    logText: '[diag] Failed to delete community:',
    notice: (e) => '解散失败：' + failureText(e, String(e)),
    keepsOnFailure: true,
  });
}

export function askLeave(ui: SidebarActions, server: Server, userId: string): void {
  ask(ui, {
    title: '确认退出社团',
    message: `确定要退出 "${server.name}" 吗？`,
    confirmText: '退出',
    run: async () => {
      await apiClient.leaveCommunity(server.id, userId);
      dropCommunity(server.id);
    },
    logText: 'Failed to leave community:',
    notice: () => '退出失败，请重试',
    keepsOnFailure: true,
  });
}

export function askDeleteCategory(ui: SidebarActions, serverId: string | null, id: string, name: string | undefined): void {
  ask(ui, {
    title: '确认删除分类',
    message: `确定要删除分类 "${name || '此频道'}" 吗？分类下的频道不会被删除。`,
    confirmText: '删除',
    run: async () => {
      await apiClient.deleteCategory(id);
      if (serverId) editChannels(serverId, (s) => withoutCategory(s, id));
      ui.removeCategory(id);
    },
    logText: 'Failed to delete category:',
    notice: () => '删除失败，请重试',
  });
}

export function askDeleteChannel(ui: SidebarActions, serverId: string | null, id: string, name: string | undefined): void {
  ask(ui, {
    title: '确认删除频道',
    message: `确定要删除频道 "${name || '此频道'}" 吗？此操作不可逆！`,
    confirmText: '删除',
    run: async () => {
      await apiClient.deleteChannel(id);
      if (serverId) dropChannel(serverId, id);
    },
    logText: 'Failed to delete channel:',
    notice: () => '删除失败，请重试',
  });
}
