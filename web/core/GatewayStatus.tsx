import { useEffect, useState } from 'react';
import { isNative, listen } from './native';

interface State {
  text: string;
  scopes?: string[];
}

// The local gateway's connection as the native side reports it through its events. The line
// appears once the listeners are registered.
export function GatewayStatus() {
  const [state, setState] = useState<State>({ text: '' });
  useEffect(() => {
    if (!isNative()) return;
    let live = true;
    const set = (next: State) => live && setState(next);
    const registrations = [
      listen<{ scopes?: string[] }>('gateway:connected', (event) =>
        set({ text: '网关已连接', scopes: event.payload?.scopes ?? [] }),
      ),
      listen<string>('gateway:error', (event) => set({ text: `网关出错: ${String(event.payload)}` })),
      listen('gateway:disconnected', () => set({ text: '网关已断开' })),
    ];
    Promise.all(registrations).then(
      () => live && setState((current) => (current.text ? current : { text: '网关未连接' })),
      (error) => set({ text: `网关事件不可用: ${String(error)}` }),
    );
    return () => {
      live = false;
      // Registrations still under way are undone once they complete.
      for (const registration of registrations) registration.then((stop) => stop()).catch(() => {});
    };
  }, []);
  if (!state.text) return null;
  return (
    <span
      id="gateway-status"
      className="gateway-status"
      data-testid="gateway-status"
      title={state.scopes ? `已授权: ${state.scopes.join(', ')}` : undefined}
    >
      {state.text}
    </span>
  );
}
