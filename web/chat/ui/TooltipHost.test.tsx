import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './Modal';
import { TOOLTIP_DELAY_MS, TooltipHost } from './TooltipHost';

// What the pointer meets: jsdom lays nothing out, so the test says which element is on top.
let onTop: Element | null = null;

function Page() {
  const [dialog, setDialog] = useState(false);
  return (
    <>
      <button type="button" title="打开一个对话框" data-testid="trigger" onClick={() => setDialog(true)}>
        <span data-testid="inside">打开</span>
      </button>
      <p data-testid="plain">正文</p>
      <div data-testid="slot" />
      <Modal isOpen={dialog} onClose={() => setDialog(false)} title="对话框" />
      <TooltipHost />
    </>
  );
}

const tip = () => screen.queryByTestId('tooltip')?.textContent ?? null;
const rest = (el: Element) => {
  onTop = el;
  fireEvent.pointerOver(el, { clientX: 10, clientY: 10 });
};
const wait = (ms = TOOLTIP_DELAY_MS) => act(() => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  document.elementFromPoint = () => onTop;
  render(<Page />);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  onTop = null;
});

describe('the tooltip', () => {
  it("shows a trigger's title once the pointer rests on it, also from inside it, and closes when the pointer leaves", () => {
    rest(screen.getByTestId('inside'));
    wait(TOOLTIP_DELAY_MS - 1);
    expect(tip()).toBeNull();
    wait(1);
    expect(tip()).toBe('打开一个对话框');
    rest(screen.getByTestId('plain'));
    expect(tip()).toBeNull();
  });

  it('closes on a press and stays closed over the dialog it opened until the pointer comes back', () => {
    const trigger = screen.getByTestId('trigger');
    rest(trigger);
    wait();
    expect(tip()).not.toBeNull();
    fireEvent.pointerDown(trigger);
    fireEvent.click(trigger);
    expect(screen.getByRole('dialog')).toBeTruthy();
    wait(5 * TOOLTIP_DELAY_MS);
    expect(tip()).toBeNull();
  });

  it('closes when a dialog opens, however it was opened', () => {
    rest(screen.getByTestId('trigger'));
    wait();
    act(() => screen.getByTestId('trigger').click());
    expect(tip()).toBeNull();
    wait();
    expect(tip()).toBeNull();
  });

  it.each([
    ['shown', TOOLTIP_DELAY_MS],
    ['about to show', TOOLTIP_DELAY_MS / 2],
  ])('closes when something covers its trigger while %s', async (_, before) => {
    rest(screen.getByTestId('trigger'));
    wait(before);
    const cover = document.createElement('div');
    onTop = cover;
    await act(async () => void screen.getByTestId('slot').appendChild(cover));
    expect(tip()).toBeNull();
    wait();
    expect(tip()).toBeNull();
  });

  it.each(['keyDown', 'wheel'] as const)('closes on %s', (event) => {
    rest(screen.getByTestId('trigger'));
    wait();
    act(() => void fireEvent[event](document.body));
    expect(tip()).toBeNull();
  });
});
