import type { MouseEvent, ReactNode } from 'react';
import './ui.css';

export interface MenuItemProps {
  onClick?: () => void;
  children?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
}

const stop = (e: MouseEvent) => e.stopPropagation();

export function MenuItem({ onClick, children, danger = false, disabled = false }: MenuItemProps) {
  // The wrapper stops the events a disabled button never hands to its own handlers.
  return (
    <div className="ui-menu-item-slot" onClick={stop} onMouseDown={stop}>
      <button
        type="button"
        className={danger ? 'ui-menu-item ui-menu-item-danger' : 'ui-menu-item'}
        disabled={disabled}
        onMouseDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          if (!disabled) onClick?.();
        }}
      >
        {children}
      </button>
    </div>
  );
}
