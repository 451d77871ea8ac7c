export interface ConfiguredKeyRowProps {
  label: string;
  masked: string;
  onEdit: () => void;
}

export function ConfiguredKeyRow({ label, masked, onEdit }: ConfiguredKeyRowProps) {
  return (
    <div className="settings-line" data-testid="configured-key">
      <span className="settings-grow">{label}</span>
      <span className="settings-badge">已配置</span>
      <code className="settings-mono">{masked}</code>
      <button type="button" className="settings-button" onClick={onEdit}>
        修改
      </button>
    </div>
  );
}
