import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ContextMenu, placeMenu } from './ContextMenu';
import { MenuItem } from './MenuItem';
import { MenuSeparator } from './MenuSeparator';

function setWindow(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
}

function menuSize(width: number, height: number) {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const w = this.classList.contains('ui-context-menu') ? width : 0;
    const h = this.classList.contains('ui-context-menu') ? height : 0;
    return { x: 0, y: 0, left: 0, top: 0, right: w, bottom: h, width: w, height: h, toJSON: () => ({}) };
  });
}

const box = () => screen.getByTestId('context-menu');

beforeEach(() => setWindow(1000, 800));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('placeMenu', () => {
  it.each([
    // x, y, w, h, W, H -> left, top
    ['fits at the pointer', 100, 100, 200, 150, 1000, 800, 100, 100],
    ['bottom-right corner: above and left', 995, 795, 200, 150, 1000, 800, 792, 642],
    ['100 px from the right edge, 200 wide: left of the pointer', 900, 100, 200, 150, 1000, 800, 700, 100],
    ['just fits with the 8 px margin', 792, 642, 200, 150, 1000, 800, 792, 642],
    ['one pixel too far: flips', 793, 643, 200, 150, 1000, 800, 593, 493],
    ['near the left edge flipping: kept 8 px in', 150, 100, 200, 150, 300, 800, 8, 100],
    ['wider and taller than the window: sticks to left and top', 50, 50, 500, 400, 300, 200, 8, 8],
  ])('%s', (_name, x, y, w, h, W, H, left, top) => {
    expect(placeMenu(x, y, w, h, W, H)).toEqual({ left, top });
  });
});

describe('ContextMenu', () => {
  it('is placed inside the window before it is seen', () => {
    menuSize(200, 150);
    render(
      <ContextMenu x={995} y={795} onClose={() => {}}>
        <MenuItem>one</MenuItem>
      </ContextMenu>,
    );
    expect(box().style.left).toBe('792px');
    expect(box().style.top).toBe('642px');
    expect(box().style.zIndex).toBe('50');
  });

  it('is placed again when the pointer position changes', () => {
    menuSize(200, 150);
    const { rerender } = render(
      <ContextMenu x={10} y={20} onClose={() => {}}>
        <MenuItem>one</MenuItem>
      </ContextMenu>,
    );
    expect([box().style.left, box().style.top]).toEqual(['10px', '20px']);
    rerender(
      <ContextMenu x={900} y={20} onClose={() => {}}>
        <MenuItem>one</MenuItem>
      </ContextMenu>,
    );
    expect([box().style.left, box().style.top]).toEqual(['700px', '20px']);
  });

  it('asks to close on a mouse-down outside, not inside', () => {
    const onClose = vi.fn();
    render(
      <div>
        <p data-testid="outside">outside</p>
        <ContextMenu x={0} y={0} onClose={onClose}>
          <MenuItem>one</MenuItem>
        </ContextMenu>
      </div>,
    );
    fireEvent.mouseDown(box());
    fireEvent.mouseDown(screen.getByText('one'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('sees an outside mouse-down even when the target stops it', () => {
    const onClose = vi.fn();
    render(
      <div>
        <button data-testid="greedy" onMouseDown={(e) => e.stopPropagation()} />
        <ContextMenu x={0} y={0} onClose={onClose} />
      </div>,
    );
    fireEvent.mouseDown(screen.getByTestId('greedy'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape while a text field elsewhere has the focus', () => {
    const onClose = vi.fn();
    render(
      <div>
        <input data-testid="field" onKeyDown={(e) => e.stopPropagation()} />
        <ContextMenu x={0} y={0} onClose={onClose} />
      </div>,
    );
    const field = screen.getByTestId('field');
    field.focus();
    fireEvent.keyDown(field, { key: 'a' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('removes its listeners when unmounted', () => {
    const onClose = vi.fn();
    const { unmount } = render(<ContextMenu x={0} y={0} onClose={onClose} />);
    unmount();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps mouse-downs inside from the elements beneath', () => {
    const beneath = vi.fn();
    render(
      <div onMouseDown={beneath}>
        <ContextMenu x={0} y={0} onClose={() => {}}>
          <p>label</p>
        </ContextMenu>
      </div>,
    );
    fireEvent.mouseDown(screen.getByText('label'));
    expect(beneath).not.toHaveBeenCalled();
  });

  it('keeps a spacer for every position, also for a child that renders nothing', () => {
    const show = false;
    render(
      <ContextMenu x={0} y={0} onClose={() => {}}>
        <MenuItem>a</MenuItem>
        {show && <MenuItem>hidden</MenuItem>}
        <MenuSeparator />
        <MenuItem>b</MenuItem>
      </ContextMenu>,
    );
    // One above the first and one after each of the four positions.
    expect(box().querySelectorAll('.ui-menu-spacer')).toHaveLength(5);
    expect(screen.queryByText('hidden')).toBeNull();
    expect(screen.getByRole('separator')).toBeTruthy();
  });

  it('takes a single child', () => {
    render(
      <ContextMenu x={0} y={0} onClose={() => {}}>
        <MenuItem>only</MenuItem>
      </ContextMenu>,
    );
    expect(screen.getByText('only')).toBeTruthy();
    expect(box().querySelectorAll('.ui-menu-spacer')).toHaveLength(2);
  });
});

describe('MenuItem', () => {
  // An owner that drops its menu on close, as every menu owner does.
  function Owner({ action, disabled }: { action: () => void; disabled?: boolean }) {
    const [open, setOpen] = useState(true);
    return open ? (
      <ContextMenu x={0} y={0} onClose={() => setOpen(false)}>
        <MenuItem
          disabled={disabled}
          onClick={() => {
            action();
            setOpen(false);
          }}
        >
          act
        </MenuItem>
      </ContextMenu>
    ) : null;
  }

  it('runs its action on a click, which does not reach the elements beneath', () => {
    const action = vi.fn();
    const beneath = vi.fn();
    render(
      <div onClick={beneath} onMouseDown={beneath}>
        <Owner action={action} />
      </div>,
    );
    const button = screen.getByRole('button', { name: 'act' });
    fireEvent.mouseDown(button);
    fireEvent.click(button);
    expect(action).toHaveBeenCalledTimes(1);
    expect(beneath).not.toHaveBeenCalled();
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });

  it('when disabled, neither acts nor closes the menu nor reaches the elements beneath', () => {
    const action = vi.fn();
    const beneath = vi.fn();
    render(
      <div onClick={beneath} onMouseDown={beneath}>
        <Owner action={action} disabled />
      </div>,
    );
    const button = screen.getByRole('button', { name: 'act' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.mouseDown(button);
    fireEvent.click(button);
    expect(action).not.toHaveBeenCalled();
    expect(beneath).not.toHaveBeenCalled();
    expect(screen.getByTestId('context-menu')).toBeTruthy();
  });

  it('marks danger entries', () => {
    render(
      <>
        <MenuItem danger>delete</MenuItem>
        <MenuItem>plain</MenuItem>
      </>,
    );
    expect(screen.getByRole('button', { name: 'delete' }).className).toContain('ui-menu-item-danger');
    expect(screen.getByRole('button', { name: 'plain' }).className).not.toContain('ui-menu-item-danger');
  });
});
