import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from './index';

function Exp() {
  const exp = useAppStore((s) => s.totalExp);
  return <span data-testid="exp">{exp}</span>;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('useAppStore', () => {
  it('re-renders a component when its selection changes and writes the change to storage', () => {
    const renders = vi.fn();
    function Counted() {
      renders();
      return <Exp />;
    }
    render(<Counted />);
    expect(screen.getByTestId('exp').textContent).toBe('0');
    act(() => useAppStore.getState().setTotalExp(120));
    expect(screen.getByTestId('exp').textContent).toBe('120');
    expect(JSON.parse(localStorage.getItem('pelmar-state')!).state.totalExp).toBe(120);
    act(() => useAppStore.setState({ servers: [] }));
    expect(renders).toHaveBeenCalledTimes(1);
  });
});
