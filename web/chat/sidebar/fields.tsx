// The inputs of the sidebar's dialogs.
import type { KeyboardEvent } from 'react';

export interface TextFieldProps {
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
}

/** A text input that takes the focus when it appears; Enter runs `onEnter`. */
export function TextField({ placeholder, value, onChange, onEnter }: TextFieldProps) {
  const onKeyDown = onEnter && ((e: KeyboardEvent) => e.key === 'Enter' && onEnter());
  return (
    <input
      className="ui-input"
      placeholder={placeholder}
      autoFocus
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}

export interface CategoryFieldProps {
  categories: { id: string; name: string }[];
  value: string;
  onChange: (id: string) => void;
  // The option for no category chosen, and the text shown when there is no category at all.
  noneOption: string;
  emptyText: string;
}

/** The choice of a category, or a note when the community has none. */
export function CategoryField({ categories, value, onChange, noneOption, emptyText }: CategoryFieldProps) {
  if (categories.length === 0) return <div className="sb-empty-box">{emptyText}</div>;
  return (
    <select className="ui-input" value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{noneOption}</option>
      {categories.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </select>
  );
}
