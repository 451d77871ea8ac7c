import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, useAppStore } from '../store';
import { signedInScope, useOpeningScope } from '.';

const ALICE = { id: 'u00001', username: 'alice' };
const BOB = { id: 'u00002', username: 'bob' };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  useAppStore.setState({ ...initialAppData() });
  useAppStore.getState().setServerAuth('tok-a', ALICE);
});

afterEach(() => vi.restoreAllMocks());

describe('signed-in scope', () => {
  it.each([
    ['a sign-out', () => useAppStore.getState().logout()],
    ['an expired session', () => useAppStore.getState().clearServerAuth()],
    ['another user signing in', () => useAppStore.getState().setServerAuth('tok-b', BOB)],
  ])('ends at %s, aborting its signal, and the next user has a new one', (_what, leave) => {
    const scope = signedInScope();
    expect(scope.userId).toBe(ALICE.id);
    expect(scope.live).toBe(true);
    leave();
    expect(scope.live).toBe(false);
    expect(scope.signal.aborted).toBe(true);
    expect(signedInScope()).not.toBe(scope);
    expect(signedInScope().epoch).toBeGreaterThan(scope.epoch);
    expect(signedInScope().live).toBe(true);
  });

  it('lasts through a new token of the same user', () => {
    const scope = signedInScope();
    useAppStore.getState().setServerAuth('tok-a2', { ...ALICE });
    expect(signedInScope()).toBe(scope);
    expect(scope.live).toBe(true);
  });

  it('drops what comes after its end with a DEBUG line, and runs bound work only while it lives', () => {
    const scope = signedInScope();
    const applied: string[] = [];
    const apply = scope.bind('late list', (item: string) => applied.push(item));
    apply('before');
    expect(scope.holds('answer')).toBe(true);
    useAppStore.getState().logout();
    useAppStore.getState().setServerAuth('tok-a', ALICE);
    apply('after');
    expect(applied).toEqual(['before']);
    expect(scope.holds('answer')).toBe(false);
    expect(console.debug).toHaveBeenCalledWith('[Scope] answer arrived after its sign-in ended, dropped');
  });
});

describe('opening scope', () => {
  it('is one per opening: closing, unmounting or signing out ends it', () => {
    const view = renderHook(({ open }) => useOpeningScope(open), { initialProps: { open: true } });
    const first = view.result.current();
    expect(first.live).toBe(true);
    view.rerender({ open: false });
    expect(first.live).toBe(false);
    expect(view.result.current().live).toBe(false);
    view.rerender({ open: true });
    const second = view.result.current();
    expect(second.live).toBe(true);
    expect(second).not.toBe(first);

    act(() => useAppStore.getState().logout());
    expect(second.live).toBe(false);

    view.rerender({ open: false });
    view.rerender({ open: true });
    const third = view.result.current();
    view.unmount();
    expect(third.live).toBe(false);
  });

  it('ended by the component (a form the user edits) stays ended while open', () => {
    const view = renderHook(() => useOpeningScope(true, 'form'));
    view.result.current().end();
    view.rerender();
    expect(view.result.current().live).toBe(false);
  });
});
