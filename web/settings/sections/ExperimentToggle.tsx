import type { ReactNode } from 'react';

export interface ExperimentToggleProps {
  icon: ReactNode;
  label: string;
  desc: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ExperimentToggle({ icon, label, desc, checked, onChange }: ExperimentToggleProps) {
  return (
    <div className="section-row">
      {icon}
      <span className="section-grow">
        <div>{label}</div>
        <div className="section-muted">{desc}</div>
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        className={checked ? 'section-switch section-switch-on' : 'section-switch'}
        onClick={() => onChange(!checked)}
      />
    </div>
  );
}
