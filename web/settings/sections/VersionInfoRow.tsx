import type { ReactNode } from 'react';

export interface VersionInfoRowProps {
  icon: ReactNode;
  label: string;
  value: string;
}

export function VersionInfoRow({ icon, label, value }: VersionInfoRowProps) {
  return (
    <div className="version-row">
      <span className="version-row-label">
        {icon}
        {label}
      </span>
      <span className="version-row-value" title={value}>
        {value}
      </span>
    </div>
  );
}
