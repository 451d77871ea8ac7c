// The dialogs that create, move and rename entries of the tree: one frame, drawn per kind from
// the table below, with its form in the sidebar's store.
import type { ReactNode } from 'react';
import { FolderInput, FolderPlus, Hash, Pencil } from 'lucide-react';
import { Z_ORDER } from '../ui';
import { CategoryField, TextField } from './fields';
import { lookupName } from './sidebarModel';
import { useSidebar, useSidebarActions, useSidebarStore } from './sidebarStore';
import { useCurrentServer } from './selection';
import { submitTreeDialog } from './treeSubmits';

export type TreeDialogKind = 'addChannel' | 'addCategory' | 'changeCategory' | 'rename';

interface KindLook {
  title: string;
  icon: ReactNode;
  line: (channelName: string) => string;
  action: string;
  // The name input's placeholder, for the kinds that take a name.
  placeholder?: string;
  category?: { label: string; noneOption: string; emptyText: string; required?: boolean };
}

const KINDS: Record<TreeDialogKind, KindLook> = {
  addChannel: {
    title: '创建频道',
    icon: <Hash size={18} />,
    line: () => '建立一个新的聊天频道，开始团队协作',
    action: '创建',
    placeholder: '输入频道名称',
    category: { label: '关联分类', noneOption: '请选择分类', emptyText: '请先创建分类', required: true },
  },
  addCategory: {
    title: '创建分类',
    icon: <FolderPlus size={18} />,
    line: () => '将频道分组管理，提高组织效率',
    action: '创建',
    placeholder: '输入分类名称',
  },
  changeCategory: {
    title: '关联分类',
    icon: <FolderInput size={18} />,
    line: (channelName) => `为「${channelName || '此频道'}」选择归属分类`,
    action: '确定',
    category: { label: '分类', noneOption: '无分类', emptyText: '暂无可用分类' },
  },
  rename: {
    title: '重命名',
    icon: <Pencil size={18} />,
    line: () => '输入新的名称',
    action: '确认',
    placeholder: '输入新名称',
  },
};

export const isTreeDialogKind = (kind: string | undefined): kind is TreeDialogKind => !!kind && kind in KINDS;

export function TreeDialog({ kind }: { kind: TreeDialogKind }) {
  const ui = useSidebarStore();
  const { setTreeName, setTreeCategory, closeTreeDialog } = useSidebarActions();
  const name = useSidebar((s) => s.treeName);
  const categoryId = useSidebar((s) => s.treeCategory);
  const categories = useSidebar((s) => s.categories);
  const channelId = useSidebar((s) => s.dialog?.channelId ?? '');
  const server = useCurrentServer();
  const look = KINDS[kind];
  const submit = () => submitTreeDialog(ui);
  const disabled = (look.placeholder !== undefined && !name.trim()) || (!!look.category?.required && !categoryId);
  return (
    <div className="sb-overlay" style={{ zIndex: Z_ORDER.dialog }} data-testid="tree-dialog-overlay" onClick={closeTreeDialog}>
      <div className="sb-tree-dialog" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="sb-dialog-title">
          {look.icon}
          <span>{look.title}</span>
        </div>
        <p className="sb-dialog-line">{look.line(lookupName(server, channelId) ?? '')}</p>
        <div className="sb-dialog-body">
          {look.placeholder !== undefined && (
            <TextField placeholder={look.placeholder} value={name} onChange={setTreeName} onEnter={submit} />
          )}
          {look.category && (
            <>
              <label className="sb-label">{look.category.label}</label>
              <CategoryField
                categories={categories}
                value={categoryId}
                onChange={setTreeCategory}
                noneOption={look.category.noneOption}
                emptyText={look.category.emptyText}
              />
            </>
          )}
        </div>
        <hr className="sb-rule" />
        <div className="sb-dialog-buttons">
          <button type="button" className="sb-button" onClick={closeTreeDialog}>
            取消
          </button>
          <button type="button" className="sb-button sb-button-primary" disabled={disabled} onClick={submit}>
            {look.action}
          </button>
        </div>
      </div>
    </div>
  );
}
