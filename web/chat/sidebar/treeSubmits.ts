// What the tree dialog's button does for each kind: create a channel or a category, move a
// channel to another category, or rename an entry. A failure is shown as a notice.
import { apiClient } from '../../core/api';
import { useAppStore, type ChannelEntry } from '../../core/store';
import { toast } from '../ui';
import { failureText } from '../../core/failure';
import { moveToCategory } from './sidebarModel';
import type { SidebarStore } from './sidebarStore';
import { editChannels } from './treeEdits';

// Creates an entry; an answer without an id keeps the dialog open, as does a failure.
async function createEntry<T extends { id?: string }>(
  ui: SidebarStore,
  what: string,
  logTag: string,
  create: () => Promise<T>,
  keep: (entry: T) => void,
): Promise<void> {
  try {
    const entry = await create();
    if (!entry?.id) {
      console.error(`[${logTag}] Invalid response:`, entry);
      toast(`创建${what}失败：服务器返回数据异常`);
      return;
    }
    keep(entry);
    ui.getState().closeTreeDialog();
    ui.getState().closeMenu();
  } catch (e) {
    console.error(`[${logTag}] Failed:`, e);
    toast(`创建${what}失败：` + failureText(e, '请重试'));
  }
}

async function addChannel(ui: SidebarStore, serverId: string, name: string): Promise<void> {
  const categoryId = ui.getState().treeCategory;
  if (!categoryId) {
    toast('请先创建分类');
    return;
  }
  await createEntry(
    ui,
    '频道',
    'handleAddChannel',
    () => apiClient.createChannel(serverId, name, 'group', categoryId),
    (channel) => useAppStore.getState().addChannel(serverId, channel as ChannelEntry),
  );
}

async function addCategory(ui: SidebarStore, serverId: string, name: string): Promise<void> {
  await createEntry(
    ui,
    '分类',
    'handleAddCategory',
    () => apiClient.createCategory(serverId, name),
    (category) => {
      ui.getState().addCategory(category);
      const entry: ChannelEntry = { ...category, channels: [], type: 'category' };
      delete entry.category_id;
      useAppStore.getState().addCategory(serverId, entry);
    },
  );
}

async function changeCategory(ui: SidebarStore): Promise<void> {
  const serverId = useAppStore.getState().currentServerId;
  const { dialog, treeCategory } = ui.getState();
  const channelId = dialog?.channelId;
  if (!serverId) {
    toast('修改分类失败：未选择社团');
    return;
  }
  if (!channelId) {
    toast('修改分类失败：频道ID丢失');
    return;
  }
  try {
    await apiClient.updateChannel(channelId, { category_id: treeCategory });
    editChannels(serverId, (s) => moveToCategory(s, channelId, treeCategory));
    ui.getState().closeTreeDialog();
    ui.getState().closeMenu();
  } catch (e) {
    console.error('[handleChangeCategory] Error:', e);
    toast('修改分类失败：' + failureText(e, '未知错误'));
  }
}

// A rename closes the dialog whether or not the service took it.
async function rename(ui: SidebarStore, name: string): Promise<void> {
  const { dialog } = ui.getState();
  const id = dialog?.channelId;
  if (!id) return;
  const serverId = useAppStore.getState().currentServerId ?? '';
  try {
    if (dialog?.channelType === 'category') {
      await apiClient.updateCategory(id, { name });
      useAppStore.getState().renameCategory(serverId, id, name);
    } else {
      await apiClient.updateChannel(id, { name });
      useAppStore.getState().renameChannel(serverId, id, name);
    }
  } catch (e) {
    toast(failureText(e, '重命名失败'));
  }
  ui.getState().closeTreeDialog();
}

// Answers when the request (if any) has ended, so the dialog's button is busy until then.
export async function submitTreeDialog(ui: SidebarStore): Promise<void> {
  const { dialog, treeName } = ui.getState();
  const name = treeName.trim();
  const serverId = useAppStore.getState().currentServerId;
  switch (dialog?.kind) {
    case 'addChannel':
      if (serverId && name) await addChannel(ui, serverId, name);
      return;
    case 'addCategory':
      if (serverId && name) await addCategory(ui, serverId, name);
      return;
    case 'changeCategory':
      return changeCategory(ui);
    case 'rename':
      if (name) await rename(ui, name);
      return;
  }
}
