import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useAppStore } from '../../core/store';
import { AppearanceSection, TITLE_BAR_SWATCHES } from './AppearanceSection';

const TOP = 151245;
const initial = useAppStore.getState();

beforeEach(() => useAppStore.setState({ ...initial, titleBarColor: null, totalExp: 0 }, true));
afterEach(cleanup);

const swatch = (label: string) => screen.getByLabelText(label);
const chosen = () => TITLE_BAR_SWATCHES.filter((s) => swatch(s.label).getAttribute('aria-pressed') === 'true').map((s) => s.label);

describe('AppearanceSection title-bar colour', () => {
  it.each([
    { exp: TOP - 1, badge: '需要大宗师', tooltip: '金（需要大宗师）', stores: false },
    { exp: TOP, badge: '大宗师', tooltip: '金', stores: true },
  ])('experience $exp', ({ exp, badge, tooltip, stores }) => {
    useAppStore.setState({ totalExp: exp });
    render(<AppearanceSection />);
    expect(screen.getByTestId('title-badge').textContent).toBe(badge);
    expect(swatch('金').getAttribute('title')).toBe(tooltip);
    fireEvent.click(swatch('金'));
    expect(useAppStore.getState().titleBarColor).toEqual(stores ? { start: 'hsl(45, 90%, 55%)', end: 'hsl(45, 90%, 45%)' } : null);
  });

  it('gold, then back to default clears it and marks 默认红 again', () => {
    useAppStore.setState({ totalExp: TOP });
    render(<AppearanceSection />);
    expect(chosen()).toEqual(['默认红']);
    expect(screen.queryByText('恢复默认')).toBeNull();
    fireEvent.click(swatch('金'));
    expect(chosen()).toEqual(['金']);
    expect(screen.getByTestId('titlebar-preview').style.background).toContain('hsl(45, 90%, 55%)');
    fireEvent.click(screen.getByText('恢复默认'));
    expect(useAppStore.getState().titleBarColor).toBeNull();
    expect(chosen()).toEqual(['默认红']);
  });

  it('默认红 stores nothing while nothing is stored, but stores red explicitly over another colour', () => {
    useAppStore.setState({ totalExp: TOP });
    render(<AppearanceSection />);
    fireEvent.click(swatch('默认红'));
    expect(useAppStore.getState().titleBarColor).toBeNull();
    fireEvent.click(swatch('金'));
    fireEvent.click(swatch('默认红'));
    expect(useAppStore.getState().titleBarColor).toEqual({ start: 'hsl(0, 80%, 60%)', end: 'hsl(0, 80%, 45%)' });
    expect(screen.getByText('恢复默认')).toBeTruthy();
  });

  it('a stored colour is not offered for reset to a user without the top title', () => {
    useAppStore.setState({ totalExp: 10, titleBarColor: { start: 'hsl(45, 90%, 55%)', end: 'hsl(45, 90%, 45%)' } });
    render(<AppearanceSection />);
    expect(chosen()).toEqual(['金']);
    expect(screen.queryByText('恢复默认')).toBeNull();
  });

  it('page-only controls start from their defaults', () => {
    render(<AppearanceSection />);
    expect(screen.getByText('深色').closest('button')?.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByLabelText('紧凑模式').getAttribute('aria-checked')).toBe('false');
    expect(screen.getAllByText('100%')).toHaveLength(2);
    fireEvent.change(screen.getByLabelText('消息缩放'), { target: { value: '85' } });
    expect(screen.getByText('85%')).toBeTruthy();
  });
});
