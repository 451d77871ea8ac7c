import { useEffect, useRef, type RefObject } from 'react';

/**
 * Calls onClose on a mouse press outside the element or on Escape, while `held` (when given)
 * says false. Both are read at the event, so the latest values count.
 */
export function useDismiss(ref: RefObject<HTMLElement | null>, onClose: () => void, held?: () => boolean): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const heldRef = useRef(held);
  heldRef.current = held;

  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      if (heldRef.current?.()) return;
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    document.addEventListener('mousedown', onMouseDown, true);
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('mousedown', onMouseDown, true);
      document.removeEventListener('keydown', onKeyDown, true);
    };
  }, [ref]);
}
