// Tests of the realtime sync: fresh module instances per test (the sync modules keep page-wide
// state), a fake socket, the native stand-in answering the machine hash and the settings store,
// and the console lines collected.
import { vi } from 'vitest';
import { FakeWebSocket } from './fakeWebSocket';
import { installNativeStandIn, programGuestAgent, removeNativeStandIn, type CommandHandler, type NativeStandIn } from './nativeStandIn';

export const MACHINE_HASH = 'hash-1';

export interface Harness {
  native: NativeStandIn;
  settings: Map<string, unknown>;
  logs: string[];
  logged(text: string): boolean;
}

function show(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export function startHarness(extra: Record<string, CommandHandler> = {}): Harness {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-02T03:04:05Z'));
  vi.resetModules();
  localStorage.clear();
  FakeWebSocket.reset();
  vi.stubGlobal('WebSocket', FakeWebSocket);
  const settings = new Map<string, unknown>();
  const native = installNativeStandIn({
    get_machine_hash: () => MACHINE_HASH,
    // No agent of this machine is recorded for another account.
    get_openclaw_agent_owner: () => null, get_openclaw_guest_agent: programGuestAgent,
    read_pelmar_config: ({ key }) => settings.get(key as string) ?? null,
    write_pelmar_config: ({ key, value }) => {
      settings.set(key as string, value);
      return null;
    },
    ...extra,
  });
  const logs: string[] = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logs.push(args.map(show).join(' '));
    });
  }
  return { native, settings, logs, logged: (text) => logs.some((line) => line.includes(text)) };
}

export async function stopHarness(): Promise<void> {
  // let work the test started finish while the console is still captured
  await vi.advanceTimersByTimeAsync(0);
  // the double of this test's module instances (a test imports it after the reset)
  (await import('./chatService')).restoreApi();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  removeNativeStandIn();
  delete window.__PELMAR_IPC__;
}
