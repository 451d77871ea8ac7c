import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Modal } from './Modal';

afterEach(cleanup);

describe('Modal', () => {
  it('draws nothing while closed and leaves the page scrollable', () => {
    render(
      <Modal isOpen={false} onClose={() => {}} title="t">
        body
      </Modal>,
    );
    expect(screen.queryByTestId('modal')).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });

  it('shows title and children at layer 50', () => {
    render(
      <Modal isOpen onClose={() => {}} title="标题">
        <p>内容</p>
      </Modal>,
    );
    expect(screen.getByRole('dialog').textContent).toContain('标题');
    expect(screen.getByText('内容')).toBeTruthy();
    expect(screen.getByTestId('modal').style.zIndex).toBe('50');
  });

  it.each([
    ['sm', 'sm'],
    ['md', 'md'],
    ['lg', 'lg'],
    [undefined, 'md'],
  ] as const)('size %s uses the %s width limit', (size, cls) => {
    render(<Modal isOpen onClose={() => {}} title="t" size={size} />);
    expect(screen.getByRole('dialog').className).toContain(`ui-modal-${cls}`);
  });

  it('closes by backdrop, close button and Escape, not by a click in the panel', () => {
    const onClose = vi.fn();
    render(
      <Modal isOpen onClose={onClose} title="t">
        <button>inside</button>
      </Modal>,
    );
    fireEvent.click(screen.getByText('inside'));
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.keyDown(document, { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('modal-backdrop'));
    fireEvent.click(screen.getByTestId('modal-close'));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('leaves an Escape that an element inside handles itself to that element', () => {
    const onClose = vi.fn();
    render(
      <Modal isOpen onClose={onClose} title="t">
        <input data-testid="field" onKeyDown={(e) => e.stopPropagation()} />
      </Modal>,
    );
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps the page from scrolling while open and gives scrolling back when closed or unmounted', () => {
    const onClose = vi.fn();
    const { rerender, unmount } = render(<Modal isOpen onClose={onClose} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    rerender(<Modal isOpen={false} onClose={onClose} title="t" />);
    expect(document.body.style.overflow).toBe('');
    act(() => fireEvent.keyDown(document, { key: 'Escape' }));
    expect(onClose).not.toHaveBeenCalled();
    rerender(<Modal isOpen onClose={onClose} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    unmount();
    expect(document.body.style.overflow).toBe('');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('renders a remote title as text', () => {
    render(<Modal isOpen onClose={() => {}} title={'<b>x</b>'} />);
    expect(screen.getByRole('dialog').querySelector('b')).toBeNull();
    expect(screen.getByText('<b>x</b>')).toBeTruthy();
  });
});
