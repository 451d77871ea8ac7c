import type { HTMLAttributes, MouseEvent, ReactNode } from 'react';
import { Settings } from 'lucide-react';

export interface BaseRowProps extends HTMLAttributes<HTMLDivElement> {
  testId: string;
  settingsTitle: string;
  onSettings: () => void;
  // What follows the settings button, such as the unread count.
  trailing?: ReactNode;
}

// The row every kind of tree entry is drawn in: its own icons and name, then a settings button
// that does not also select the row.
export function BaseRow({ testId, settingsTitle, onSettings, trailing, children, ...row }: BaseRowProps) {
  const openSettings = (e: MouseEvent) => {
    e.stopPropagation();
    onSettings();
  };
  return (
    <div data-testid={testId} {...row}>
      {children}
      <button type="button" className="sb-gear" title={settingsTitle} onClick={openSettings}>
        <Settings size={12} />
      </button>
      {trailing}
    </div>
  );
}
