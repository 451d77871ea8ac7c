import { Copy, Folder, FolderPlus, Pencil, Plus, Trash2 } from 'lucide-react';
import { ContextMenu, MenuItem, MenuSeparator } from '../ui';
import { canManageCommunity } from '../../core/community';
import { MenuHeader } from './MenuHeader';

export interface CategoryMenuProps {
  x: number;
  y: number;
  id: string;
  name: string | undefined;
  level: number;
  onClose: () => void;
  onCopyId: () => void;
  onRename: () => void;
  onAddCategory: () => void;
  onAddChannel: () => void;
  onDelete: () => void;
}

export function CategoryMenu(p: CategoryMenuProps) {
  const manage = canManageCommunity(p.level);
  return (
    <ContextMenu x={p.x} y={p.y} onClose={p.onClose}>
      <MenuHeader icon={<Folder size={16} />} name={p.name || '分类'} id={p.id} />
      <MenuSeparator />
      <MenuItem onClick={p.onCopyId}>
        <Copy size={16} />
        复制分类ID
      </MenuItem>
      <MenuItem disabled={!manage} onClick={p.onRename}>
        <Pencil size={16} />
        重命名
      </MenuItem>
      <MenuSeparator />
      <MenuItem disabled={!manage} onClick={p.onAddCategory}>
        <FolderPlus size={16} />
        添加分类
      </MenuItem>
      <MenuItem disabled={!manage} onClick={p.onAddChannel}>
        <Plus size={16} />
        添加频道
      </MenuItem>
      <MenuSeparator />
      <MenuItem danger disabled={!manage} onClick={p.onDelete}>
        <Trash2 size={16} />
        删除
      </MenuItem>
    </ContextMenu>
  );
}
