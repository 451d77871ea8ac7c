import type { ReactNode } from 'react';
import { Switch } from './controls';

export interface ExperimentToggleProps {
  icon: ReactNode;
  label: string;
  desc: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ExperimentToggle({ icon, label, desc, checked, onChange }: ExperimentToggleProps) {
  return (
    <div className="settings-line">
      {icon}
      <span className="settings-grow">
        <div>{label}</div>
        <div className="settings-muted">{desc}</div>
      </span>
      <Switch checked={checked} onChange={onChange} label={label} />
    </div>
  );
}
