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
    ['xl', 'xl'],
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

  it('gives Escape to the top dialog only, and to the one below once the top one closed', () => {
    const closes: string[] = [];
    const view = render(
      <>
        <Modal isOpen onClose={() => closes.push('below')} title="below" testId="below" />
        <Modal isOpen onClose={() => closes.push('top')} title="top" testId="top" />
      </>,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closes).toEqual(['top']);
    view.rerender(
      <>
        <Modal isOpen onClose={() => closes.push('below')} title="below" testId="below" />
        <Modal isOpen={false} onClose={() => closes.push('top')} title="top" testId="top" />
      </>,
    );
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closes).toEqual(['top', 'below']);
  });

  it('takes the focus when it opens, keeps Tab inside and gives the focus back when it closes', () => {
    const Page = ({ open }: { open: boolean }) => (
      <>
        <button>opener</button>
        <Modal isOpen={open} onClose={() => {}} title="t">
          <input data-testid="first" />
          <button data-testid="last">last</button>
        </Modal>
      </>
    );
    const view = render(<Page open={false} />);
    const opener = screen.getByText('opener');
    opener.focus();
    view.rerender(<Page open />);
    expect(screen.getByRole('dialog')).toBe(document.activeElement);
    // the close button comes first in the panel, the last button last
    screen.getByTestId('last').focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByTestId('modal-close'));
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByTestId('last'));
    view.rerender(<Page open={false} />);
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus to a field that takes it itself', () => {
    render(
      <Modal isOpen onClose={() => {}} title="t">
        <input data-testid="field" autoFocus />
      </Modal>,
    );
    expect(document.activeElement).toBe(screen.getByTestId('field'));
  });

  it('cannot be dismissed while not dismissible: no close button, backdrop and Escape inert', () => {
    const onClose = vi.fn();
    render(
      <Modal isOpen onClose={onClose} title="t" dismissible={false} testId="busy" footer={<button>ok</button>}>
        body
      </Modal>,
    );
    expect(screen.queryByTestId('busy-close')).toBeNull();
    fireEvent.click(screen.getByTestId('busy-backdrop'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('ok').closest('.ui-modal-footer')).toBeTruthy();
  });

  it('takes a width of its own and a layer above the dialogs', () => {
    render(<Modal isOpen onClose={() => {}} title="t" width={700} layer={100} />);
    const panel = screen.getByRole('dialog');
    expect(panel.style.maxWidth).toBe('700px');
    expect(panel.className).not.toContain('ui-modal-md');
    expect(screen.getByTestId('modal').style.zIndex).toBe('100');
  });

  it('without a title keeps its close button in the corner', () => {
    const onClose = vi.fn();
    render(<Modal isOpen onClose={onClose} />);
    expect(screen.getByRole('dialog').querySelector('.ui-modal-header')).toBeNull();
    fireEvent.click(screen.getByTestId('modal-close'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
