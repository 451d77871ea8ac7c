import { useEffect, useState } from 'react';
import { Monitor, Server } from 'lucide-react';
import { localGateway } from '../core/gateway';
import type { GatewayState } from '../core/gateway';
import { invokeForPage } from '../core/native';
import { useAppStore } from '../core/store';

interface GatewayDiag {
  state?: unknown;
  lastError?: unknown;
}

const ACCENT = '#3b82f6';
const GREY = '#9ca3af';
const GREEN = '#22c55e';
const YELLOW = '#eab308';

type Shown = GatewayState | 'authenticating';

function isConnecting(state: Shown): boolean {
  return state === 'connecting' || state === 'authenticating';
}

// The local gateway's and the chat service's connection at a glance.
export function GatewayStatusIndicator() {
  const [state, setState] = useState<Shown>(() => localGateway.getState());
  const [errorText, setErrorText] = useState('');
  const signedIn = useAppStore((s) => Boolean(s.serverUser));

  useEffect(() => {
    let live = true;
    const evaluate = (next: Shown) => {
      if (next === 'authenticated' || isConnecting(next)) {
        setErrorText('');
        return;
      }
      invokeForPage<GatewayDiag>('get_gateway_diag').then(
        (diag) => {
          const text = diag?.lastError;
          if (live && typeof text === 'string' && text !== '' && text !== '无') setErrorText(text);
        },
        () => {},
      );
    };
    const initial = localGateway.getState();
    setState(initial);
    evaluate(initial);
    const stop = localGateway.onStateChange((next) => {
      setState(next);
      evaluate(next);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const diagnose = () => {
    invokeForPage<GatewayDiag>('get_gateway_diag').then(
      (diag) => {
        const lastError = diag?.lastError;
        window.alert(`GW 诊断\n状态: ${String(diag?.state)}\n错误: ${lastError == null ? 'null' : String(lastError)}`);
      },
      () => {},
    );
  };

  const authenticated = state === 'authenticated';
  const connecting = isConnecting(state);
  const gatewayDot = authenticated ? GREEN : connecting ? YELLOW : GREY;
  const gatewayLabel = authenticated ? 'Gateway' : connecting ? '连接中...' : 'GW离线';

  return (
    <div className="gateway-status-indicator" data-testid="gateway-status-indicator">
      <div
        id="gateway-status"
        className="gsi-part"
        data-testid="gateway-part"
        data-state={state}
        onDoubleClick={diagnose}
      >
        <Monitor size={14} color={authenticated ? ACCENT : GREY} aria-hidden="true" />
        <span className="gsi-dot" data-testid="gateway-dot" style={{ background: gatewayDot }} />
        <span className="gsi-label" data-testid="gateway-label">
          {gatewayLabel}
        </span>
        {errorText !== '' && (
          <span className="gsi-error" data-testid="gateway-error" title={errorText}>
            {errorText}
          </span>
        )}
      </div>
      <span className="gsi-separator" aria-hidden="true" />
      <div className="gsi-part" data-testid="server-part">
        <Server size={14} color={signedIn ? ACCENT : GREY} aria-hidden="true" />
        <span className="gsi-dot" data-testid="server-dot" style={{ background: signedIn ? GREEN : GREY }} />
        <span className="gsi-label" data-testid="server-label">
          {signedIn ? '服务器' : '未登录'}
        </span>
      </div>
    </div>
  );
}

export default GatewayStatusIndicator;
