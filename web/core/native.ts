// The one way the front end reaches the native side: commands, events, the window, the HTTP
// plugin and the URL opener. In the program it speaks to the web view's message handler; in
// browser tests a stand-in installed before the page loads (window.__PELMAR_STAND_IN__)
// answers instead. A command made for the signed-in user (`invoke`) settles through the session
// current when it is made, a dialog's or a form's through their scope (`invokeIn`); what belongs
// to the page and outlives a sign-in (the window, the gateway link, the update check, the
// machine's identity and settings) is asked with `invokeForPage`.
import type { NativeCommand } from './nativeCommands';
import { currentSession } from './session/current';
import type { Scope } from './session/scope';

export type Transport = (message: string) => Promise<string>;

interface Reply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

type Callback = (message: NativeEvent<unknown>) => void;

// What the native side calls in the page: an event for a listener, the reply text of a request.
interface IpcReceiver {
  dispatch(message: NativeEvent<unknown> & { handler: number }): void;
  answer(reply: number, text: string): void;
}

declare global {
  interface Window {
    __PELMAR_STAND_IN__?: Transport;
    __PELMAR_IPC__?: IpcReceiver;
    webkit?: { messageHandlers?: Record<string, { postMessage(message: string): Promise<unknown> }> };
  }
}

const callbacks = new Map<number, Callback>();
const waiting = new Map<number, (text: string) => void>();

// Callback and request numbers are drawn at random (48 bits) rather than counted from 1 in
// every page: a request of the page before a reload that reaches the native side after this
// page came names nothing here, so its events and answers are dropped instead of reaching
// another listener or request.
function newId(taken: Map<number, unknown>): number {
  const [high, low] = crypto.getRandomValues(new Uint32Array(2));
  const id = (high & 0xffff) * 2 ** 32 + low;
  return id === 0 || taken.has(id) ? newId(taken) : id;
}

function receiver(): IpcReceiver {
  if (!window.__PELMAR_IPC__) {
    window.__PELMAR_IPC__ = {
      dispatch(message) {
        callbacks.get(message.handler)?.({ event: message.event, id: message.id, payload: message.payload });
      },
      answer(reply, text) {
        const settle = waiting.get(reply);
        waiting.delete(reply);
        settle?.(text);
      },
    };
  }
  return window.__PELMAR_IPC__;
}

// The message handler takes "<number> <request>"; the native side answers with a script that
// calls answer(number, reply text).
function post(handler: { postMessage(message: string): Promise<unknown> }): Transport {
  return (message) => new Promise((resolve, reject) => {
    receiver();
    const reply = newId(waiting);
    waiting.set(reply, resolve);
    handler.postMessage(`${reply} ${message}`).catch((error: unknown) => {
      waiting.delete(reply);
      reject(error instanceof Error ? error : new Error(String(error)));
    });
  });
}

function transport(): Transport {
  if (window.__PELMAR_STAND_IN__) return window.__PELMAR_STAND_IN__;
  const handler = window.webkit?.messageHandlers?.pelmar;
  if (handler) return post(handler);
  return () => Promise.reject(new Error('the native side is not available'));
}

export function isNative(): boolean {
  return Boolean(window.__PELMAR_STAND_IN__ || window.webkit?.messageHandlers?.pelmar);
}

// Names the page asks for although the native side serves none: the call fails with the
// not-found text and the caller decides from the web view's own data.
export type UnservedCommand = 'get_os_name';
export type CommandName = NativeCommand | UnservedCommand;

// Sends one request: a command of the table, or a plugin's ("plugin:<plugin>|<command>").
async function send<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  // The payload travels as JSON text so the native side reads it exactly as written.
  const text = await transport()(JSON.stringify({ cmd, payload: JSON.stringify(args) }));
  const reply = JSON.parse(text) as Reply;
  if (!reply.ok) throw reply.error;
  return reply.value as T;
}

// Calls a command for the page; resolves with its result, rejects with its error value (usually
// a text).
export function invokeForPage<T = unknown>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>(cmd, args);
}

// Calls a command whose answer belongs to `scope`: it settles only while the scope lives (null:
// the page's).
export function invokeIn<T = unknown>(scope: Scope | null, cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  if (!scope) return invokeForPage<T>(cmd, args);
  return scope.settle(`answer to ${cmd}`, () => invokeForPage<T>(cmd, args));
}

// Calls a command for the signed-in user (the page's while nobody is signed in).
export function invoke<T = unknown>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return invokeIn<T>(currentSession(), cmd, args);
}

// Listens to a native event; answers the function that stops listening.
export async function listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<() => Promise<void>> {
  receiver();
  const id = newId(callbacks);
  callbacks.set(id, handler as Callback);
  let eventId: number;
  try {
    eventId = await send<number>('plugin:event|listen', { event, handler: id });
  } catch (error) {
    callbacks.delete(id);
    throw error;
  }
  return async () => {
    callbacks.delete(id);
    await send('plugin:event|unlisten', { event, eventId });
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await send('plugin:event|emit', { event, payload });
}

function windowCommand(name: string) {
  return () => send<void>(`plugin:window|${name}`, { label: 'main' });
}

// The window the page runs in.
export const appWindow = {
  minimize: windowCommand('minimize'),
  toggleMaximize: windowCommand('toggle_maximize'),
  startDragging: windowCommand('start_dragging'),
  close: windowCommand('close'),
  hide: windowCommand('hide'),
  show: windowCommand('show'),
  setFocus: windowCommand('set_focus'),
  isMaximized: () => send<boolean>('plugin:window|is_maximized', { label: 'main' }),
};

// Opens a URL with the desktop's default handler (mailto, tel, http and https only).
export async function openUrl(url: string): Promise<void> {
  await send('plugin:opener|open_url', { url });
}

interface FetchResponseMeta {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// fetch() through the native HTTP plugin: the request is made by the native side, which only
// admits the chat service's own URLs.
export async function pluginFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const request = new Request(url, init);
  const body = init.body === undefined || init.body === null ? null : new Uint8Array(await request.arrayBuffer());
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const rid = await send<number>('plugin:http|fetch', {
    clientConfig: { method: request.method, url: request.url, headers, data: body ? toBase64(body) : null },
  });
  const meta = await send<FetchResponseMeta>('plugin:http|fetch_send', { rid });
  const data = await send<string>('plugin:http|fetch_read_body', { rid: meta.rid });
  const bytes = fromBase64(data);
  const nullBody = [101, 103, 204, 205, 304].includes(meta.status);
  const response = new Response(nullBody ? null : (bytes.buffer as ArrayBuffer), { status: meta.status, statusText: meta.statusText, headers: meta.headers });
  Object.defineProperty(response, 'url', { value: meta.url });
  return response;
}
