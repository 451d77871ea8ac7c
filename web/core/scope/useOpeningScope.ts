// One scope per opening of a dialog (or life of a form): it begins when `open` turns true and
// ends when the dialog closes, unmounts or its user signs out. Uploads and look-ups started in an
// opening apply their answers through it, so a late answer never reaches a later opening.
import { useEffect, useRef } from 'react';
import { Scope } from './scope';
import { signedInScope } from './signedInScope';

let openings = 0;
// What work started while the dialog is closed belongs to: nothing it answers is applied.
const closed = new Scope('closed dialog', 0);
closed.end();

function openScope(name: string): Scope {
  openings += 1;
  return new Scope(name, openings, signedInScope());
}

export function useOpeningScope(open: boolean, name = 'dialog opening'): () => Scope {
  const scope = useRef<Scope | null>(null);
  if (open && (scope.current === null || !scope.current.live)) scope.current = openScope(name);
  if (!open && scope.current?.live) scope.current.end();

  useEffect(() => {
    if (!open) return;
    if (scope.current === null || !scope.current.live) scope.current = openScope(name);
    const opening = scope.current;
    return () => opening.end();
  }, [open, name]);

  // Read when the work starts: the opening it belongs to.
  const current = useRef(() => scope.current ?? closed);
  return current.current;
}
