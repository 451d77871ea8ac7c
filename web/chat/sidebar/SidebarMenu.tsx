import { Fragment, type MouseEvent, type ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { ContextMenu, MenuItem, MenuSeparator } from '../ui';
import { useSidebarActions, type MenuTarget } from './sidebarStore';
import { imageUrl } from './sidebarModel';

export interface MenuEntry {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  // The menu stays open behind what the entry opens (a confirmation closes it when it is done).
  keepsMenu?: boolean;
}

export interface SidebarMenuProps {
  target: MenuTarget;
  icon: ReactNode;
  name: string;
  sections: MenuEntry[][];
}

// The frame of every sidebar menu: a head with a round icon, the target's name and its id, then
// the sections of entries, each after a separator. An entry closes the menu once it has acted.
export function SidebarMenu({ target, icon, name, sections }: SidebarMenuProps) {
  const { closeMenu } = useSidebarActions();
  return (
    <ContextMenu x={target.x} y={target.y} onClose={closeMenu}>
      <div className="sb-menu-header">
        <div className="sb-menu-icon">{icon}</div>
        <div className="sb-menu-title">
          <div className="sb-menu-name">{name}</div>
          <div className="sb-menu-id">{target.id}</div>
        </div>
      </div>
      {sections.map((entries, index) => (
        <Fragment key={index}>
          <MenuSeparator />
          {entries.map(({ icon: Icon, label, onClick, disabled, danger, keepsMenu }) => (
            <MenuItem
              key={label}
              danger={danger}
              disabled={disabled}
              onClick={() => {
                onClick();
                if (!keepsMenu) closeMenu();
              }}
            >
              <Icon size={16} />
              {label}
            </MenuItem>
          ))}
        </Fragment>
      ))}
    </ContextMenu>
  );
}

/** The head icon of a community or a user: the picture, else the name's first letter. */
export function pictureOrInitial(picture: string | undefined, name: string | undefined, fallback: string): ReactNode {
  return picture ? <img src={imageUrl(picture)} alt="" /> : name?.charAt(0).toUpperCase() || fallback;
}

/** The context-menu handler of a sidebar element: the browser's own menu gives way to the sidebar's. */
export function menuOpener(open: (x: number, y: number) => void) {
  return (e: MouseEvent) => {
    e.preventDefault();
    open(e.clientX, e.clientY);
  };
}
