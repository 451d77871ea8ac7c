import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useDismiss } from './useDismiss';
import { Z_ORDER } from './zOrder';
import './ui.css';

export interface ContextMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children?: ReactNode;
}

const MARGIN = 8;

/** Where a menu of size w×h opened at the pointer (x, y) goes inside a W×H window. */
export function placeMenu(x: number, y: number, w: number, h: number, W: number, H: number) {
  let left = x;
  let top = y;
  if (x + w + MARGIN > W) left = Math.max(MARGIN, x - w);
  left = Math.max(MARGIN, Math.min(left, W - w - MARGIN));
  if (y + h + MARGIN > H) top = Math.max(MARGIN, y - h);
  top = Math.max(MARGIN, Math.min(top, H - h - MARGIN));
  return { left, top };
}

export function ContextMenu({ x, y, onClose, children }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos(placeMenu(x, y, width, height, window.innerWidth, window.innerHeight));
  }, [x, y, children]);

  useDismiss(ref, onClose);

  // Every position keeps its spacer, even one whose child renders nothing.
  const items = Array.isArray(children) ? children : [children];
  return (
    <div
      ref={ref}
      className="ui-context-menu"
      role="menu"
      data-testid="context-menu"
      style={{ left: pos.left, top: pos.top, zIndex: Z_ORDER.contextMenu }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="ui-context-menu-column">
        <div className="ui-menu-spacer" />
        {items.map((child, i) => (
          <Fragment key={i}>
            {child}
            <div className="ui-menu-spacer" />
          </Fragment>
        ))}
      </div>
    </div>
  );
}
