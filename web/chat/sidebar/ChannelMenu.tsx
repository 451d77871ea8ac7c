import { Copy, Download, FolderInput, Hash, Pencil, Plus, Settings, Trash2, UserPlus } from 'lucide-react';
import { canManageChannel, canManageCommunity } from '../../core/community';
import { useAppStore } from '../../core/store';
import { askDeleteChannel } from './confirmations';
import { parentCategoryId } from './sidebarModel';
import { useSidebarActions, type MenuTarget } from './sidebarStore';
import { useTreeEntry } from './selection';
import { copyText } from '../../core/clipboard';
import { SidebarMenu } from './SidebarMenu';

export function ChannelMenu({ target }: { target: MenuTarget }) {
  const ui = useSidebarActions();
  const { id } = target;
  const { server, name, level } = useTreeEntry(id);
  const manage = canManageCommunity(level);
  const manageChannel = canManageChannel(level);
  return (
    <SidebarMenu
      target={target}
      icon={<Hash size={16} />}
      name={name || '频道'}
      sections={[
        [
          { icon: Copy, label: '复制频道ID', onClick: () => void copyText(id) },
          { icon: Pencil, label: '重命名', disabled: !manage, keepsMenu: true, onClick: () => ui.openRename(id, 'channel', name ?? '') },
          { icon: Settings, label: '频道设置', disabled: !manageChannel, onClick: () => ui.openDialog({ kind: 'channelSettings', channelId: id }) },
        ],
        [
          {
            icon: UserPlus,
            label: '添加成员',
            disabled: !manageChannel,
            onClick: () => useAppStore.getState().setAddMembersModal({ open: true, channelId: id, channelName: name || '' }),
          },
          { icon: Plus, label: '添加频道', disabled: !manage, onClick: () => ui.openTreeDialog('addChannel', { categoryId: '' }) },
          {
            icon: FolderInput,
            label: '关联分类',
            disabled: !manage,
            onClick: () =>
              ui.openTreeDialog('changeCategory', { channelId: id, channelType: 'channel', categoryId: parentCategoryId(server, id) }),
          },
        ],
        [
          {
            icon: Download,
            label: '导出聊天记录',
            disabled: !manageChannel,
            onClick: () => ui.setExportTarget({ channelId: id, channelName: name || '聊天记录' }),
          },
        ],
        [
          {
            icon: Trash2,
            label: '删除',
            danger: true,
            disabled: !manage,
            keepsMenu: true,
            onClick: () => askDeleteChannel(ui, useAppStore.getState().currentServerId, id, name),
          },
        ],
      ]}
    />
  );
}
