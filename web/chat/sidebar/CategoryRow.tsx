import { ChevronRight, Folder, FolderOpen } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { useSidebarActions } from './sidebarStore';
import { menuOpener } from './SidebarMenu';
import { BaseRow } from './BaseRow';

// A category of the tree: a click folds or unfolds its channels.
export function CategoryRow({ id, name }: { id: string; name: string }) {
  const expanded = useAppStore((s) => !s.collapsedCategories.includes(id));
  const { openMenu, openDialog } = useSidebarActions();
  return (
    <BaseRow
      testId={`category-row-${id}`}
      role="button"
      className="sb-category-row"
      settingsTitle="分类设置"
      onSettings={() => openDialog({ kind: 'channelSettings', channelId: id })}
      onClick={() => useAppStore.getState().toggleCategoryCollapse(id)}
      onContextMenu={menuOpener((x, y) => openMenu({ x, y, id, kind: 'category' }))}
    >
      <ChevronRight size={12} className={expanded ? 'sb-chevron sb-chevron-open' : 'sb-chevron'} />
      {expanded ? <FolderOpen size={14} /> : <Folder size={14} />}
      <span className="sb-category-name">{name}</span>
    </BaseRow>
  );
}
