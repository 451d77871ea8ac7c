import type { KeyboardEvent, ReactNode } from 'react';
import { FolderInput, FolderPlus, Hash, Pencil } from 'lucide-react';
import { Z_ORDER } from '../ui';

export type TreeDialogKind = 'addChannel' | 'addCategory' | 'changeCategory' | 'rename';

export interface TreeDialogProps {
  kind: TreeDialogKind;
  channelLabel: string; // the channel's name, for the change-category line
  name: string;
  onNameChange: (name: string) => void;
  categoryId: string;
  onCategoryChange: (id: string) => void;
  categories: { id: string; name: string }[];
  onCancel: () => void;
  onSubmit: () => void;
}

const TITLES: Record<TreeDialogKind, { title: string; icon: ReactNode }> = {
  addChannel: { title: '创建频道', icon: <Hash size={18} /> },
  addCategory: { title: '创建分类', icon: <FolderPlus size={18} /> },
  changeCategory: { title: '关联分类', icon: <FolderInput size={18} /> },
  rename: { title: '重命名', icon: <Pencil size={18} /> },
};

// The frame shared by the dialogs that create, move and rename entries of the tree.
export function TreeDialog(p: TreeDialogProps) {
  const trimmed = p.name.trim();
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') p.onSubmit();
  };
  let line: string;
  let body: ReactNode;
  let action: string;
  let disabled: boolean;
  switch (p.kind) {
    case 'addChannel':
      line = '建立一个新的聊天频道，开始团队协作';
      action = '创建';
      disabled = !trimmed || !p.categoryId;
      body = (
        <>
          <input
            className="sb-input"
            placeholder="输入频道名称"
            autoFocus
            value={p.name}
            onChange={(e) => p.onNameChange(e.target.value)}
            onKeyDown={onEnter}
          />
          <label className="sb-label">关联分类</label>
          {p.categories.length > 0 ? (
            <select className="sb-input" value={p.categoryId} onChange={(e) => p.onCategoryChange(e.target.value)}>
              <option value="">请选择分类</option>
              {p.categories.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          ) : (
            <div className="sb-empty-box">请先创建分类</div>
          )}
        </>
      );
      break;
    case 'addCategory':
      line = '将频道分组管理，提高组织效率';
      action = '创建';
      disabled = !trimmed;
      body = (
        <input
          className="sb-input"
          placeholder="输入分类名称"
          autoFocus
          value={p.name}
          onChange={(e) => p.onNameChange(e.target.value)}
          onKeyDown={onEnter}
        />
      );
      break;
    case 'changeCategory':
      line = `为「${p.channelLabel || '此频道'}」选择归属分类`;
      action = '确定';
      disabled = false;
      body = (
        <>
          <label className="sb-label">分类</label>
          {p.categories.length > 0 ? (
            <select className="sb-input" value={p.categoryId} onChange={(e) => p.onCategoryChange(e.target.value)}>
              <option value="">无分类</option>
              {p.categories.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          ) : (
            <div className="sb-empty-box">暂无可用分类</div>
          )}
        </>
      );
      break;
    case 'rename':
      line = '输入新的名称';
      action = '确认';
      disabled = !trimmed;
      body = (
        <input
          className="sb-input"
          placeholder="输入新名称"
          autoFocus
          value={p.name}
          onChange={(e) => p.onNameChange(e.target.value)}
          onKeyDown={onEnter}
        />
      );
      break;
  }
  const { title, icon } = TITLES[p.kind];
  return (
    <div className="sb-overlay" style={{ zIndex: Z_ORDER.dialog }} data-testid="tree-dialog-overlay" onClick={p.onCancel}>
      <div className="sb-tree-dialog" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="sb-dialog-title">
          {icon}
          <span>{title}</span>
        </div>
        <p className="sb-dialog-line">{line}</p>
        <div className="sb-dialog-body">{body}</div>
        <hr className="sb-rule" />
        <div className="sb-dialog-buttons">
          <button type="button" className="sb-button" onClick={p.onCancel}>
            取消
          </button>
          <button type="button" className="sb-button sb-button-primary" disabled={disabled} onClick={p.onSubmit}>
            {action}
          </button>
        </div>
      </div>
    </div>
  );
}
