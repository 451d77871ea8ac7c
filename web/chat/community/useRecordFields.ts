// Form fields that show a saved record (a community's, a channel's) and follow its updates until
// the user edits them; a save that saw no edit meanwhile, or another record, follows it again.
import { useMemo, useRef } from 'react';

export interface RecordFields {
  // Wraps a field's setter: the change is the user's edit of the record `key`.
  edit: <T>(set: (value: T) => void) => (value: T) => void;
  // True while the fields hold an edit of the record: its updates must not overwrite them.
  edited: () => boolean;
  // Forgets edits, so the fields follow the record again (a new opening, another record).
  release: () => void;
  // Taken as a save starts; `saved` then releases the edit unless the user typed meanwhile.
  mark: () => number;
  saved: (mark: number) => void;
}

export function useRecordFields(key: string): RecordFields {
  const editedKey = useRef<string | null>(null);
  const edits = useRef(0);
  return useMemo(
    () => ({
      edit:
        <T,>(set: (value: T) => void) =>
        (value: T) => {
          editedKey.current = key;
          edits.current += 1;
          set(value);
        },
      edited: () => editedKey.current === key,
      release: () => {
        editedKey.current = null;
      },
      mark: () => edits.current,
      saved: (mark) => {
        if (editedKey.current === key && edits.current === mark) editedKey.current = null;
      },
    }),
    [key],
  );
}
