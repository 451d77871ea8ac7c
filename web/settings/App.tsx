import { lazy, Suspense } from 'react';
import { appInfo } from '../core/appInfo';
import { GatewayStatusIndicator } from '../chat/GatewayStatusIndicator';
import { NativeStatus } from '../core/NativeStatus';

// The workspace is its own chunk, loaded once the shell is on screen.
const Workspace = lazy(() => import('../chat/WorkspacePlaceholder'));

export function App() {
  return (
    <div className="app">
      <header className="titlebar" data-testid="titlebar">
        <img src="/pelmaravatar.png" alt="" />
        <span className="name">{appInfo.displayName}</span>
        <span className="name">{appInfo.name}</span>
        <span className="version" data-testid="app-version">
          v{appInfo.version}
        </span>
        <NativeStatus />
        <GatewayStatusIndicator />
      </header>
      <Suspense fallback={<main className="workspace" />}>
        <Workspace />
      </Suspense>
    </div>
  );
}
