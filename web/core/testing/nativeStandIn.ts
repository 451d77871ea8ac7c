// Tests: a native side that answers commands from a table of handlers, installed through the
// adapter's stand-in hook. A handler returns the command's value or throws its error value.
export type CommandHandler = (payload: Record<string, unknown>) => unknown;

export interface NativeCall {
  cmd: string;
  payload: Record<string, unknown>;
}

export interface NativeStandIn {
  calls: NativeCall[];
  handlers: Record<string, CommandHandler>;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installNativeStandIn(handlers: Record<string, CommandHandler> = {}): NativeStandIn {
  const standIn: NativeStandIn = {
    calls: [],
    handlers,
    callsOf: (cmd) => standIn.calls.filter((call) => call.cmd === cmd).map((call) => call.payload),
  };
  window.__PELMAR_STAND_IN__ = async (message: string) => {
    const { cmd, payload: text } = JSON.parse(message) as { cmd: string; payload: string };
    const payload = JSON.parse(text) as Record<string, unknown>;
    standIn.calls.push({ cmd, payload });
    const handler = standIn.handlers[cmd];
    if (!handler) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
    try {
      const value = await handler(payload);
      return JSON.stringify({ ok: true, value: value === undefined ? null : value });
    } catch (error) {
      return JSON.stringify({ ok: false, error });
    }
  };
  return standIn;
}

// get_openclaw_guest_agent as the native side answers it for an agent with the program's own
// guest agent, as every agent has unless an agent of the user's holds the guest's id.
export const programGuestAgent: CommandHandler = ({ agentId }) => `${String(agentId).toLowerCase()}-guest`;

export function removeNativeStandIn(): void {
  delete window.__PELMAR_STAND_IN__;
}

// The credential-store commands over a map; `unavailable` makes them fail like a missing store.
export function credentialStoreHandlers(secrets: Map<string, string>, state: { unavailable?: string } = {}) {
  return {
    get_gateway_token_secret: () => {
      if (state.unavailable) throw state.unavailable;
      return secrets.get('token') ?? null;
    },
    set_gateway_token_secret: (payload: Record<string, unknown>) => {
      if (state.unavailable) throw state.unavailable;
      const token = payload.token as string;
      if (token === '') secrets.delete('token');
      else secrets.set('token', token);
      return null;
    },
  };
}

// The event plugin's listen / unlisten commands, and `emit` to deliver a native event to the
// page's listeners of that name.
export function eventPluginHandlers() {
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextId = 1;
  return {
    handlers: {
      'plugin:event|listen': ({ event, handler }: Record<string, unknown>) => {
        const id = nextId++;
        listeners.set(id, { event: event as string, handler: handler as number });
        return id;
      },
      'plugin:event|unlisten': ({ eventId }: Record<string, unknown>) => {
        listeners.delete(eventId as number);
        return null;
      },
    } satisfies Record<string, CommandHandler>,
    emit(event: string, payload: unknown = null) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) window.__PELMAR_IPC__?.dispatch({ event, id, handler: entry.handler, payload });
      }
    },
    listened: () => [...listeners.values()].map((l) => l.event),
  };
}
