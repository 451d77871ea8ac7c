// The window's one tooltip: the `title` of what the pointer rests on, drawn by the page (the
// native side never shows the web view's own tooltip window, which stayed over whatever the page
// showed next and took the click meant for it). It never takes a click, and it closes on a
// press, a key or a scroll, when the pointer leaves its trigger, when something covers the
// trigger and when a dialog opens; a trigger closed so shows nothing until the pointer comes
// back to it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Z_ORDER } from './zOrder';

export const TOOLTIP_DELAY_MS = 500;
// Below and right of the pointer, clear of its arrow.
const OFFSET = { x: 8, y: 20 };

const closers = new Set<() => void>();

/** Closes the tooltip shown or about to show (a dialog opening calls it). */
export function closeTooltip(): void {
  for (const close of closers) close();
}

interface Tip {
  text: string;
  x: number;
  y: number;
}

function triggerOf(target: EventTarget | null): Element | null {
  return target instanceof Element ? target.closest('[title]:not([title=""])') : null;
}

// Whether the pointer at x,y still meets the trigger itself, nothing laid over it.
function uncovered(trigger: Element, x: number, y: number): boolean {
  if (!trigger.isConnected) return false;
  const hit = document.elementFromPoint(x, y);
  return hit !== null && triggerOf(hit) === trigger;
}

export function TooltipHost() {
  const [tip, setTip] = useState<Tip | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let trigger: Element | null = null;
    // A trigger whose tooltip was closed by a press, a key or a dialog: it waits for the pointer
    // to leave it.
    let spent: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let at = { x: 0, y: 0 };
    let observer: MutationObserver | null = null;

    const close = () => {
      clearTimeout(timer);
      timer = undefined;
      observer?.disconnect();
      observer = null;
      setTip(null);
    };
    const spend = () => {
      close();
      spent = trigger;
    };
    // Anything the page changes may cover the trigger.
    const watch = () => {
      observer = new MutationObserver(() => {
        if (trigger && !uncovered(trigger, at.x, at.y)) spend();
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
    };
    const show = () => {
      timer = undefined;
      if (!trigger || !uncovered(trigger, at.x, at.y)) return;
      setTip({ text: trigger.getAttribute('title') ?? '', x: at.x, y: at.y });
    };
    const rest = (next: Element | null) => {
      if (next === trigger) return;
      close();
      trigger = next;
      if (next !== spent) spent = null;
      if (!next || next === spent) return;
      timer = setTimeout(show, TOOLTIP_DELAY_MS);
      watch();
    };

    const onOver = (e: PointerEvent) => {
      at = { x: e.clientX, y: e.clientY };
      rest(triggerOf(e.target));
    };
    const onMove = (e: PointerEvent) => {
      at = { x: e.clientX, y: e.clientY };
    };
    const onOut = (e: PointerEvent) => {
      if (e.relatedTarget === null) rest(null);
    };
    const events: [EventTarget, string, EventListener][] = [
      [document, 'pointerover', onOver as EventListener],
      [document, 'pointermove', onMove as EventListener],
      [document, 'pointerout', onOut as EventListener],
      [document, 'pointerdown', spend],
      [document, 'keydown', spend],
      [document, 'wheel', spend],
      [document, 'scroll', spend],
      [window, 'blur', spend],
    ];
    for (const [target, name, listener] of events) target.addEventListener(name, listener, true);
    closers.add(spend);
    return () => {
      close();
      closers.delete(spend);
      for (const [target, name, listener] of events) target.removeEventListener(name, listener, true);
    };
  }, []);

  // Kept inside the window: flipped above the pointer at the bottom, moved left at the right.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !tip) return;
    const { width, height } = el.getBoundingClientRect();
    const left = Math.max(4, Math.min(tip.x + OFFSET.x, window.innerWidth - width - 4));
    const top = tip.y + OFFSET.y + height > window.innerHeight - 4 ? Math.max(4, tip.y - height - 8) : tip.y + OFFSET.y;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  }, [tip]);

  if (!tip) return null;
  return (
    <div ref={ref} className="ui-tooltip" role="tooltip" data-testid="tooltip" style={{ left: tip.x + OFFSET.x, top: tip.y + OFFSET.y, zIndex: Z_ORDER.tooltip }}>
      {tip.text}
    </div>
  );
}
