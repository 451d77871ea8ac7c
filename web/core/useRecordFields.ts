// Form fields that show a loaded record (a community's, a channel's, the user's profile, the
// gateway settings) and follow it until the user edits them: a loaded value fills a field only
// while the user has not typed in it. A save that saw no edit meanwhile, or another record,
// follows the record again.
import { useMemo, useRef } from 'react';

// An edit that concerns the whole record rather than one field.
const WHOLE = '';

export interface RecordFields {
  // Wraps a field's setter: the change is the user's edit of `field` (of the whole record when
  // none is named) of the record `key`.
  edit: <T>(set: (value: T) => void, field?: string) => (value: T) => void;
  // True while the fields hold an edit of the record (of `field`, when named): its updates must
  // not overwrite it.
  edited: (field?: string) => boolean;
  // Puts a loaded value into `field` unless the user edited it.
  fill: (field: string, apply: () => void) => void;
  // Forgets edits, so the fields follow the record again (a new opening, another record).
  release: () => void;
  // Taken as a save starts; `saved` then releases the edit unless the user typed meanwhile.
  mark: () => number;
  saved: (mark: number) => void;
}

export function useRecordFields(key: string): RecordFields {
  const editedKey = useRef<string | null>(null);
  const editedFields = useRef(new Set<string>());
  const edits = useRef(0);
  return useMemo(() => {
    const edited = (field?: string) => {
      if (editedKey.current !== key) return false;
      if (field === undefined) return editedFields.current.size > 0;
      return editedFields.current.has(field) || editedFields.current.has(WHOLE);
    };
    const release = () => {
      editedKey.current = null;
      editedFields.current.clear();
    };
    return {
      edit:
        <T,>(set: (value: T) => void, field = WHOLE) =>
        (value: T) => {
          if (editedKey.current !== key) release();
          editedKey.current = key;
          editedFields.current.add(field);
          edits.current += 1;
          set(value);
        },
      edited,
      fill: (field, apply) => {
        if (!edited(field)) apply();
      },
      release,
      mark: () => edits.current,
      saved: (mark) => {
        if (editedKey.current === key && edits.current === mark) release();
      },
    };
  }, [key]);
}
