import type { ReactNode } from 'react';
import { useAppStore } from '../../core/store';
import { CategoryRow } from './CategoryRow';
import { ChannelRow } from './ChannelRow';
import { buildTreeRows } from './sidebarModel';

// The open community's channels: top-level ones, then each category with its channels unless
// it is folded.
export function ChannelTree() {
  const server = useAppStore((s) => (s.viewMode === 'channels' ? s.servers.find((c) => c.id === s.currentServerId) : undefined));
  const collapsed = useAppStore((s) => s.collapsedCategories);
  const out: ReactNode[] = [<div key="gap" className="sb-tree-gap" />];
  buildTreeRows(server).forEach((row, index) => {
    if (row.kind === 'category') {
      if (index > 0) out.push(<div key={`sep-${row.id}`} className="sb-tree-separator" />);
      out.push(<CategoryRow key={`cat-${row.id}`} id={row.id} name={row.name} />);
    } else if (!row.parentId || !collapsed.includes(row.parentId)) {
      out.push(<ChannelRow key={`ch-${row.id}`} channel={row} />);
    }
  });
  return (
    <div className="sb-tree" data-testid="channel-tree">
      {out}
    </div>
  );
}
