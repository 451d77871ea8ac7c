// The strip along the top of a full-window screen: the window has no system frame, so this is
// where it is dragged, minimised and closed. It also carries the program's name, version and
// native-side status.
import type { MouseEvent } from 'react';
import { appInfo } from '../core/appInfo';
import { appWindow } from '../core/native';
import { NativeStatus } from '../core/NativeStatus';
import { GatewayStatusIndicator } from '../chat/GatewayStatusIndicator';
import { WindowControls } from '../chat/WindowControls';

export function DragStrip({ showGateway = false }: { showGateway?: boolean }) {
  const drag = (event: MouseEvent) => {
    if (event.button !== 0) return;
    appWindow.startDragging().catch(() => {});
  };
  return (
    <div className="drag-strip" data-testid="drag-strip" onMouseDown={drag}>
      <span className="drag-strip-name">{appInfo.displayName}</span>
      <span className="drag-strip-version" data-testid="app-version">
        v{appInfo.version}
      </span>
      <NativeStatus />
      {showGateway && <GatewayStatusIndicator />}
      <WindowControls />
    </div>
  );
}
