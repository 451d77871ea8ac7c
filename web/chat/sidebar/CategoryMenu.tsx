import { Copy, Folder, FolderPlus, Pencil, Plus, Trash2 } from 'lucide-react';
import { canManageCommunity } from '../../core/community';
import { useAppStore } from '../../core/store';
import { askDeleteCategory } from './confirmations';
import { useSidebarActions, type MenuTarget } from './sidebarStore';
import { useTreeEntry } from './selection';
import { copyText } from '../../core/clipboard';
import { SidebarMenu } from './SidebarMenu';

export function CategoryMenu({ target }: { target: MenuTarget }) {
  const ui = useSidebarActions();
  const { id } = target;
  const { name, level } = useTreeEntry(id);
  const manage = canManageCommunity(level);
  return (
    <SidebarMenu
      target={target}
      icon={<Folder size={16} />}
      name={name || '分类'}
      sections={[
        [
          { icon: Copy, label: '复制分类ID', onClick: () => void copyText(id) },
          { icon: Pencil, label: '重命名', disabled: !manage, keepsMenu: true, onClick: () => ui.openRename(id, 'category', name ?? '') },
        ],
        [
          { icon: FolderPlus, label: '添加分类', disabled: !manage, onClick: () => ui.openTreeDialog('addCategory') },
          { icon: Plus, label: '添加频道', disabled: !manage, onClick: () => ui.openTreeDialog('addChannel', { categoryId: id }) },
        ],
        [
          {
            icon: Trash2,
            label: '删除',
            danger: true,
            disabled: !manage,
            keepsMenu: true,
            onClick: () => askDeleteCategory(ui, useAppStore.getState().currentServerId, id, name),
          },
        ],
      ]}
    />
  );
}
