import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { GatewayStatus } from './GatewayStatus';

let calls: { cmd: string; payload: Record<string, unknown> }[] = [];
let nextEventId = 1;

// A native side that accepts every listen request and remembers which handler asked for what.
function standIn() {
  calls = [];
  window.__PELMAR_STAND_IN__ = async (message: string) => {
    const { cmd, payload } = JSON.parse(message) as { cmd: string; payload: string };
    calls.push({ cmd, payload: JSON.parse(payload) as Record<string, unknown> });
    return JSON.stringify({ ok: true, value: cmd === 'plugin:event|listen' ? nextEventId++ : null });
  };
}

function send(event: string, payload: unknown) {
  for (const { cmd, payload: args } of calls) {
    if (cmd !== 'plugin:event|listen' || args.event !== event) continue;
    act(() => window.__PELMAR_IPC__!.dispatch({ event, id: 0, handler: args.handler as number, payload }));
  }
}

afterEach(() => {
  cleanup();
  delete window.__PELMAR_STAND_IN__;
  delete window.__PELMAR_IPC__;
});

describe('GatewayStatus', () => {
  it('shows nothing without the native side', () => {
    render(<GatewayStatus />);
    expect(screen.queryByTestId('gateway-status')).toBeNull();
  });

  it('follows the gateway events once its listeners are registered', async () => {
    standIn();
    render(<GatewayStatus />);
    const line = await screen.findByTestId('gateway-status');
    expect(line.textContent).toBe('网关未连接');
    expect(calls.map((c) => c.payload.event).sort()).toEqual(['gateway:connected', 'gateway:disconnected', 'gateway:error']);

    send('gateway:error', 'WS connect: Connection refused');
    expect(line.textContent).toBe('网关出错: WS connect: Connection refused');
    expect(line.getAttribute('title')).toBeNull();
    send('gateway:connected', { scopes: ['operator.read', 'operator.write'] });
    expect(line.textContent).toBe('网关已连接');
    expect(line.getAttribute('title')).toBe('已授权: operator.read, operator.write');
    send('gateway:disconnected', null);
    expect(line.textContent).toBe('网关已断开');
  });

  it('stops listening when it goes away', async () => {
    standIn();
    const { unmount } = render(<GatewayStatus />);
    await screen.findByTestId('gateway-status');
    unmount();
    await act(async () => {});
    const stopped = calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.payload.event).sort();
    expect(stopped).toEqual(['gateway:connected', 'gateway:disconnected', 'gateway:error']);
  });
});
