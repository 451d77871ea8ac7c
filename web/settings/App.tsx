import { lazy, Suspense } from 'react';
import { appInfo } from '../core/appInfo';
import { GatewayStatusIndicator } from '../chat/GatewayStatusIndicator';
import { TitleBar } from '../chat/TitleBar';
import { NativeStatus } from '../core/NativeStatus';

// The workspace is its own chunk, loaded once the shell is on screen.
const Workspace = lazy(() => import('../chat/WorkspacePlaceholder'));

export function App() {
  return (
    <div className="app">
      <TitleBar />
      <header className="titlebar" data-testid="titlebar">
        <span className="name">{appInfo.displayName}</span>
        <span className="name">{appInfo.name}</span>
        <NativeStatus />
        <GatewayStatusIndicator />
      </header>
      <Suspense fallback={<main className="workspace" />}>
        <Workspace />
      </Suspense>
    </div>
  );
}
