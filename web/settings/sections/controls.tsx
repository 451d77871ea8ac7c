import type { ChangeEvent, ReactNode } from 'react';
import { AlertCircle, type LucideIcon } from 'lucide-react';

// Small pieces the settings pages share.

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: (next: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={checked ? 'settings-toggle on' : 'settings-toggle'}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-toggle-knob" />
    </button>
  );
}

export function RowText({ icon: Icon, label, desc }: { icon?: LucideIcon; label: string; desc?: ReactNode }) {
  return (
    <div className="settings-row-text">
      {Icon && <Icon size={18} className="settings-row-icon" />}
      <div>
        <div className="settings-row-label">{label}</div>
        {desc !== undefined && <div className="settings-row-desc">{desc}</div>}
      </div>
    </div>
  );
}

export interface SettingSwitchRowProps {
  icon?: LucideIcon;
  label: string;
  desc: string;
  checked: boolean;
  onChange: (next: boolean) => void;
}

export function SettingSwitchRow({ icon, label, desc, checked, onChange }: SettingSwitchRowProps) {
  return (
    <div className="settings-row">
      <RowText icon={icon} label={label} desc={desc} />
      <Switch checked={checked} onChange={onChange} label={label} />
    </div>
  );
}

export interface SettingSelectRowProps {
  icon?: LucideIcon;
  label: string;
  desc: string;
  value: string;
  onChange: (value: string) => void;
  options: { value: string; label: string }[];
}

export function SettingSelectRow({ icon, label, desc, value, onChange, options }: SettingSelectRowProps) {
  return (
    <div className="settings-row">
      <RowText icon={icon} label={label} desc={desc} />
      <select
        className="settings-select"
        aria-label={label}
        value={value}
        onChange={(e: ChangeEvent<HTMLSelectElement>) => onChange(e.target.value)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export interface SettingActionRowProps {
  icon?: LucideIcon;
  label: string;
  desc: string;
  actionLabel: string;
}

export function SettingActionRow({ icon, label, desc, actionLabel }: SettingActionRowProps) {
  return (
    <div className="settings-row">
      <RowText icon={icon} label={label} desc={desc} />
      <button type="button" className="settings-button">
        {actionLabel}
      </button>
    </div>
  );
}

export function SectionHeading({ icon: Icon, title, line }: { icon?: LucideIcon; title: ReactNode; line?: string }) {
  return (
    <header className="section-heading">
      <h3>
        {Icon && <Icon size={20} />}
        {title}
      </h3>
      {line && <p>{line}</p>}
    </header>
  );
}

/** A dialog's error line with its mark; nothing while there is no error. */
export function ErrorLine({ error }: { error: string }) {
  if (!error) return null;
  return (
    <div className="settings-error" role="alert">
      <AlertCircle size={14} />
      {error}
    </div>
  );
}
