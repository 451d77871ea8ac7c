// The window's own minimise, maximise and close buttons: the window has no system frame, so every
// screen's top strip carries them. A press on them never starts a drag of the strip.
import { Minus, Square, X } from 'lucide-react';
import { appWindow, invokeForPage } from '../core/native';
import './windowControls.css';

export function WindowControls() {
  const minimize = () => {
    console.log('Minimize clicked');
    appWindow.minimize().catch((error) => console.error('Minimize error:', error));
  };
  const maximize = () => {
    console.log('Maximize clicked');
    appWindow.toggleMaximize().catch((error) => console.error('Maximize error:', error));
  };
  const close = async () => {
    console.log('Close clicked');
    try {
      await invokeForPage('close_window');
    } catch (error) {
      console.error('Invoke close error:', error);
      try {
        await appWindow.close();
      } catch (directError) {
        console.error('Direct close error:', directError);
      }
    }
  };

  return (
    <div className="titlebar-buttons" data-testid="window-controls" onMouseDown={(event) => event.stopPropagation()}>
      <button type="button" className="titlebar-button" title="最小化" onClick={minimize}>
        <Minus size={14} />
      </button>
      <button type="button" className="titlebar-button" title="最大化" onClick={maximize}>
        <Square size={12} />
      </button>
      <button type="button" className="titlebar-button titlebar-close" title="关闭" onClick={() => void close()}>
        <X size={14} />
      </button>
    </div>
  );
}
