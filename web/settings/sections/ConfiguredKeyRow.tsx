export interface ConfiguredKeyRowProps {
  label: string;
  masked: string;
  onEdit: () => void;
}

export function ConfiguredKeyRow({ label, masked, onEdit }: ConfiguredKeyRowProps) {
  return (
    <div className="section-row" data-testid="configured-key">
      <span className="section-grow">{label}</span>
      <span className="section-badge">已配置</span>
      <code className="section-mono">{masked}</code>
      <button type="button" className="section-button" onClick={onEdit}>
        修改
      </button>
    </div>
  );
}
