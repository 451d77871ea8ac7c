import type { ReactNode } from 'react';

// The head of every sidebar menu: a round icon, the target's name and its id.
export function MenuHeader({ icon, name, id }: { icon: ReactNode; name: string; id: string }) {
  return (
    <div className="sb-menu-header">
      <div className="sb-menu-icon">{icon}</div>
      <div className="sb-menu-title">
        <div className="sb-menu-name">{name}</div>
        <div className="sb-menu-id">{id}</div>
      </div>
    </div>
  );
}
