import './ui.css';

export function MenuSeparator() {
  return <div className="ui-menu-separator" role="separator" />;
}
