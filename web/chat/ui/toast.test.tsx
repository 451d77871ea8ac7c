import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { toast } from './toast';
import { ToastHost } from './ToastHost';

const shown = () => screen.queryAllByTestId('toast').map((n) => n.textContent);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('toast', () => {
  it('is dropped without a mounted host, also for a host mounted later', () => {
    expect(() => toast('lost')).not.toThrow();
    render(<ToastHost />);
    expect(screen.queryByTestId('toast-host')).toBeNull();
  });

  it('keeps the five newest notices and expires each 4 s after its own arrival', () => {
    render(<ToastHost />);
    for (let i = 1; i <= 6; i++) {
      act(() => toast(`n${i}`));
      if (i < 6) act(() => vi.advanceTimersByTime(100));
    }
    // The sixth pushed out the first at once; now 500 ms after the first arrived.
    expect(shown()).toEqual(['n2', 'n3', 'n4', 'n5', 'n6']);
    act(() => vi.advanceTimersByTime(3599));
    expect(shown()).toEqual(['n2', 'n3', 'n4', 'n5', 'n6']);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual(['n3', 'n4', 'n5', 'n6']);
    act(() => vi.advanceTimersByTime(300));
    expect(shown()).toEqual(['n6']);
    act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByTestId('toast-host')).toBeNull();
  });

  it('times each notice from its own arrival', () => {
    render(<ToastHost />);
    act(() => toast('first'));
    act(() => vi.advanceTimersByTime(3000));
    act(() => toast('second'));
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toEqual(['second']);
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByTestId('toast-host')).toBeNull();
  });

  it('gives two notices for the same text sent twice', () => {
    render(<ToastHost />);
    act(() => {
      toast('same', 'info');
      toast('same', 'info');
    });
    expect(shown()).toEqual(['same', 'same']);
  });

  it.each([
    ['error', undefined],
    ['error', 'error'],
    ['success', 'success'],
    ['info', 'info'],
  ] as const)('shows the %s style for type %s', (style, type) => {
    render(<ToastHost />);
    act(() => (type ? toast('m', type) : toast('m')));
    const notice = screen.getByTestId('toast');
    expect(notice.className).toContain(`ui-toast-${style}`);
    expect(screen.getByTestId('toast-icon')).toBeTruthy();
  });

  it('shows neither icon nor tint for an unknown type', () => {
    render(<ToastHost />);
    act(() => toast('m', 'warning' as never));
    expect(screen.getByTestId('toast').className).toBe('ui-toast');
    expect(screen.queryByTestId('toast-icon')).toBeNull();
  });

  it('removes a notice at once by its close button, and its timer later finds nothing', () => {
    render(<ToastHost />);
    act(() => toast('a'));
    act(() => vi.advanceTimersByTime(1000));
    act(() => toast('b'));
    fireEvent.click(screen.getAllByTestId('toast-close')[0]);
    expect(shown()).toEqual(['b']);
    act(() => vi.advanceTimersByTime(3000));
    expect(shown()).toEqual(['b']);
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toEqual([]);
  });

  it('renders the message as text, never as markup', () => {
    render(<ToastHost />);
    act(() => toast('<img src=x onerror=alert(1)>'));
    expect(screen.getByTestId('toast').querySelector('img')).toBeNull();
    expect(shown()).toEqual(['<img src=x onerror=alert(1)>']);
  });

  it('stops taking notices once unmounted', () => {
    const { unmount } = render(<ToastHost />);
    unmount();
    render(<ToastHost />);
    act(() => toast('after'));
    expect(shown()).toEqual(['after']);
    cleanup();
    act(() => toast('dropped'));
    render(<ToastHost />);
    expect(shown()).toEqual([]);
  });

  it('shows each notice once under the strict mode double mount', () => {
    render(
      <StrictMode>
        <ToastHost />
      </StrictMode>,
    );
    act(() => toast('once'));
    expect(shown()).toEqual(['once']);
  });

  it('lets pointer events pass through the column at the top layer', () => {
    render(<ToastHost />);
    act(() => toast('m'));
    const host = screen.getByTestId('toast-host');
    expect(host.className).toBe('ui-toasts');
    expect(host.style.zIndex).toBe('300');
  });
});
