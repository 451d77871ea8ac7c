// The window's own minimise, maximise and close buttons: the window has no system frame, so every
// screen's top strip carries them. A press on them never starts a drag of the strip.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { appWindow, invokeForPage } from '../core/native';
import './windowControls.css';

// Without a tray host on the desktop a close ends the program rather than hiding it.
export const CLOSE_QUITS_TITLE = '关闭并退出澜贝（桌面没有系统托盘）';

// Whether a tray host shows the icon, asked again whenever the pointer comes to the close button,
// since a host can come or go while the program runs; null until known.
function useTrayHost(): [boolean | null, () => void] {
  const [present, setPresent] = useState<boolean | null>(null);
  const live = useRef(true);
  const ask = useCallback(() => {
    invokeForPage<boolean>('has_tray_host').then(
      (answer) => live.current && setPresent(typeof answer === 'boolean' ? answer : null),
      () => live.current && setPresent(null),
    );
  }, []);
  useEffect(() => {
    live.current = true;
    ask();
    return () => {
      live.current = false;
    };
  }, [ask]);
  return [present, ask];
}

export function WindowControls() {
  const [trayHost, askTrayHost] = useTrayHost();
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
      <button
        type="button"
        className="titlebar-button titlebar-close"
        title={trayHost === false ? CLOSE_QUITS_TITLE : '关闭'}
        onMouseEnter={askTrayHost}
        onClick={() => void close()}
      >
        <X size={14} />
      </button>
    </div>
  );
}
