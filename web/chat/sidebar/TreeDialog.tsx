// The dialogs that create, move and rename entries of the tree: one frame, drawn per kind from
// the table below, with its form in the sidebar's store.
import type { ReactNode } from 'react';
import { FolderInput, FolderPlus, Hash, Pencil } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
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
  // Enter in the name field and the button start the one submit.
  const request = useBusy();
  const disabled = (look.placeholder !== undefined && !name.trim()) || (!!look.category?.required && !categoryId);
  const submit = () => submitTreeDialog(ui);
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={closeTreeDialog}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" busy={request} disabled={disabled} onPress={submit}>
        {look.action}
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen
      onClose={closeTreeDialog}
      layer={Z_ORDER.dialog}
      testId="tree-dialog-overlay"
      title={
        <>
          {look.icon}
          <span>{look.title}</span>
        </>
      }
      footer={footer}
    >
      <p className="ui-muted">{look.line(lookupName(server, channelId) ?? '')}</p>
      {look.placeholder !== undefined && (
        <TextField placeholder={look.placeholder} value={name} onChange={setTreeName} onEnter={() => request.press(submit)} />
      )}
      {look.category && (
        <label className="ui-label">
          {look.category.label}
          <CategoryField
            categories={categories}
            value={categoryId}
            onChange={setTreeCategory}
            noneOption={look.category.noneOption}
            emptyText={look.category.emptyText}
          />
        </label>
      )}
    </Modal>
  );
}
