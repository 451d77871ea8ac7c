export interface ConfiguredKeyRowProps {
  label: string;
  masked: string;
  onEdit: () => void;
}

export function ConfiguredKeyRow({ label, masked, onEdit }: ConfiguredKeyRowProps) {
  return (
    <div className="pane-row" data-testid="configured-key">
      <span className="pane-grow">{label}</span>
      <span className="pane-badge">已配置</span>
      <code className="pane-mono">{masked}</code>
      <button type="button" className="pane-button" onClick={onEdit}>
        修改
      </button>
    </div>
  );
}
