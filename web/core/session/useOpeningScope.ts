// One scope per opening of a dialog (or life of a form): it begins when `open` turns true and
// ends when the dialog closes or unmounts, when its session ends, or when the component ends it
// (a form the user has started typing in). Work started in an opening settles through it
// (`apiClient.in(scope)`, `invokeIn(scope, ...)`), so a late answer never reaches a later opening
// or an edited form.
import { useEffect, useRef } from 'react';
import { currentScope } from './current';
import { Scope } from './scope';

// What work started while the dialog is closed belongs to: nothing it answers is delivered.
const closed = Scope.ended('closed dialog');

interface Opening {
  open: boolean;
  scope: Scope;
  unmounted: boolean;
}

// Gives the scope of the current opening; read it when the work starts.
export function useOpeningScope(open: boolean, name = 'dialog opening'): () => Scope {
  const opening = useRef<Opening>({ open: false, scope: closed, unmounted: false });
  const now = opening.current;
  if (open !== now.open) {
    now.scope.end();
    now.open = open;
    now.scope = open ? currentScope().child(name) : closed;
  }
  useEffect(() => {
    const mounted = opening.current;
    // Mounted again after a trial unmount (development's strict mode): a fresh opening.
    if (mounted.unmounted && mounted.open) mounted.scope = currentScope().child(name);
    mounted.unmounted = false;
    return () => {
      mounted.unmounted = true;
      mounted.scope.end();
    };
    // One mount, one cleanup; the name is fixed per component.
  }, []);
  const current = useRef(() => opening.current.scope);
  return current.current;
}
