import { Copy, Download, FolderInput, Hash, Pencil, Plus, Settings, Trash2, UserPlus } from 'lucide-react';
import { ContextMenu, MenuItem, MenuSeparator } from '../ui';
import { canManageChannel, canManageCommunity } from '../../core/community';
import { MenuHeader } from './MenuHeader';

export interface ChannelMenuProps {
  x: number;
  y: number;
  id: string;
  name: string | undefined;
  level: number;
  onClose: () => void;
  onCopyId: () => void;
  onRename: () => void;
  onSettings: () => void;
  onAddMembers: () => void;
  onAddChannel: () => void;
  onChangeCategory: () => void;
  onExport: () => void;
  onDelete: () => void;
}

export function ChannelMenu(p: ChannelMenuProps) {
  const manage = canManageCommunity(p.level);
  const manageChannel = canManageChannel(p.level);
  return (
    <ContextMenu x={p.x} y={p.y} onClose={p.onClose}>
      <MenuHeader icon={<Hash size={16} />} name={p.name || '频道'} id={p.id} />
      <MenuSeparator />
      <MenuItem onClick={p.onCopyId}>
        <Copy size={16} />
        复制频道ID
      </MenuItem>
      <MenuItem disabled={!manage} onClick={p.onRename}>
        <Pencil size={16} />
        重命名
      </MenuItem>
      <MenuItem disabled={!manageChannel} onClick={p.onSettings}>
        <Settings size={16} />
        频道设置
      </MenuItem>
      <MenuSeparator />
      <MenuItem disabled={!manageChannel} onClick={p.onAddMembers}>
        <UserPlus size={16} />
        添加成员
      </MenuItem>
      <MenuItem disabled={!manage} onClick={p.onAddChannel}>
        <Plus size={16} />
        添加频道
      </MenuItem>
      <MenuItem disabled={!manage} onClick={p.onChangeCategory}>
        <FolderInput size={16} />
        关联分类
      </MenuItem>
      <MenuSeparator />
      <MenuItem disabled={!manageChannel} onClick={p.onExport}>
        <Download size={16} />
        导出聊天记录
      </MenuItem>
      <MenuSeparator />
      <MenuItem danger disabled={!manage} onClick={p.onDelete}>
        <Trash2 size={16} />
        删除
      </MenuItem>
    </ContextMenu>
  );
}
