// The client of the chat service's HTTP API: adds the session token, bounds each call by a
// time-out, turns error answers into failures with a readable text and tells the user interface
// once when the session has expired. Every call is settled through the scope it was made in:
// `apiClient` binds each call to the session current when it is made (the page's while nobody is
// signed in), `apiClient.in(scope)` to a dialog opening or a form. An answer that arrives after
// its scope ended never reaches the caller, whose promise rejects with `SessionEnded`.
import { API_BASE_URL } from '../service/config';
import { apiFetch } from '../service/transport';
import { invokeIn, type CommandName } from '../native';
import { newCredentials, type Credentials, type Scope } from '../session/scope';
import { currentScope, onSessionExpired, pageCredentials, sessionExpiredListener } from '../session/current';
import { endpointMethods, type EndpointMethods } from './endpoints';
import { serviceError } from './serviceError';

export const REQUEST_TIMEOUT_MS = 30_000;
const UNAUTHORIZED_REPEAT_MS = 60_000;

export interface RequestOptions {
  method?: string;
  // A form goes as multipart: its own content type and boundary, no JSON type of ours.
  body?: string | FormData;
  headers?: Record<string, string>;
  // How a 2xx answer is read (JSON by default).
  answer?: 'json' | 'text' | 'blob';
  timeoutMs?: number;
  // Sent without the session's token, so `path` may be any http(s) address; a 401 is not the session's.
  anonymous?: boolean;
}

const ABSOLUTE_URL = /^https?:\/\//i;

function setHeader(headers: Record<string, string>, name: string, value: string): void {
  const lower = name.toLowerCase();
  for (const existing of Object.keys(headers)) if (existing.toLowerCase() === lower) delete headers[existing];
  headers[name] = value;
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

// Whose token a call carries and where its answer is settled (null: handed back as it is).
// `settledAbove`: a bound client's method settles the whole call already.
interface Binding {
  credentials: Credentials;
  scope: Scope | null;
  settledAbove?: boolean;
}

// The calls that answer later, each settled through the bound client's scope.
const ANSWERED_LATER = new Set<PropertyKey>([...Object.keys(endpointMethods), 'request', 'uploadAvatar', 'uploadBotAvatar', 'invoke']);

// The endpoint methods (endpoints.ts) are methods of every client.
export interface ApiClient extends EndpointMethods {}

export class ApiClient {
  constructor(
    private readonly ownCredentials: Credentials = newCredentials(),
    private readonly ownScope: Scope | null = null,
  ) {}

  protected binding(): Binding {
    return { credentials: this.ownCredentials, scope: this.ownScope };
  }

  get token(): string | null {
    return this.binding().credentials.token;
  }
  set token(token: string | null) {
    this.binding().credentials.token = token;
  }
  get tokenAlreadyCleared(): boolean {
    return this.binding().credentials.tokenAlreadyCleared;
  }
  set tokenAlreadyCleared(cleared: boolean) {
    this.binding().credentials.tokenAlreadyCleared = cleared;
  }
  get last401ToastTime(): number {
    return this.binding().credentials.last401ToastTime;
  }
  set last401ToastTime(time: number) {
    this.binding().credentials.last401ToastTime = time;
  }
  get onUnauthorizedCallback(): (() => void) | null {
    return this.binding().credentials.onUnauthorizedCallback;
  }

  setToken(token: string): void {
    Object.assign(this.binding().credentials, { token, tokenAlreadyCleared: false, last401ToastTime: 0 });
  }

  clearToken(): void {
    this.token = null;
  }

  onUnauthorized(callback: () => void): void {
    this.binding().credentials.onUnauthorizedCallback = callback;
  }

  // This client, with every call settled through `scope` (a dialog opening, a form, a session):
  // its answers arrive only while that scope lives. It carries the token of the scope's session.
  in(scope: Scope): this {
    const outer = this;
    // The calls inside one settled call (an endpoint's request) are not settled again.
    const inner = Object.create(this) as this;
    Object.defineProperty(inner, 'binding', {
      value: (): Binding => ({ credentials: scope.credentials ?? outer.binding().credentials, scope, settledAbove: true }),
    });
    return new Proxy(inner, {
      get(target, name, receiver) {
        const value: unknown = Reflect.get(target, name, receiver);
        if (typeof value !== 'function' || !ANSWERED_LATER.has(name)) return value;
        return (...args: unknown[]) => scope.settle(`answer to ${String(name)}`, () => value.apply(target, args));
      },
    });
  }

  // A native command made for the same scope as this client's calls.
  invoke<T = unknown>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
    const { scope, settledAbove } = this.binding();
    return invokeIn<T>(settledAbove ? null : scope, cmd, args);
  }

  // Sends the request and answers the parsed JSON of a 2xx answer (nothing for an empty one);
  // fails otherwise.
  request<T = any>(path: string, options: RequestOptions = {}): Promise<T> {
    const { credentials, scope, settledAbove } = this.binding();
    const send = () => this.send<T>(path, options, credentials);
    return scope && !settledAbove ? scope.settle(`answer to ${options.method ?? 'GET'} ${path}`, send) : send();
  }

  private async send<T>(path: string, options: RequestOptions, credentials: Credentials): Promise<T> {
    const method = options.method ?? 'GET';
    const form = options.body instanceof FormData;
    const headers: Record<string, string> = {};
    if (!form && (options.body !== undefined || ['POST', 'PUT', 'PATCH'].includes(method))) headers['Content-Type'] = 'application/json';
    for (const [name, value] of Object.entries(options.headers ?? {})) setHeader(headers, name, value);
    const token = options.anonymous ? null : credentials.token;
    if (token) setHeader(headers, 'Authorization', `Bearer ${token}`);
    const url = options.anonymous && ABSOLUTE_URL.test(path) ? path : API_BASE_URL + path;

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? REQUEST_TIMEOUT_MS);
    let response: Response;
    try {
      response = await apiFetch(url, { method, body: options.body, headers, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }

    if (!isSuccess(response.status)) {
      if (response.status === 401 && !options.anonymous) this.handleUnauthorized(path, credentials, token);
      throw serviceError(response.status, await response.text().catch(() => ''));
    }
    if (options.answer === 'blob') return (await response.blob()) as T;
    const text = await response.text();
    if (options.answer === 'text') return text as T;
    // 204 and other empty successes carry no data; anything else must be JSON.
    if (response.status === 204 || text === '') return undefined as T;
    return JSON.parse(text) as T;
  }

  // A 401 concerns the token the request was sent with: one refused after the token was renewed
  // clears nothing.
  private handleUnauthorized(path: string, credentials: Credentials, sentToken: string | null): void {
    if (sentToken !== null && sentToken !== credentials.token) {
      console.debug(`[API] 401 on ${path} for a token no longer in use, ignored`);
      return;
    }
    const now = Date.now();
    const first = !credentials.tokenAlreadyCleared;
    const since = Math.round((now - credentials.last401ToastTime) / 1000);
    console.warn(`[API] 401 on ${path}` + (first ? ' ← 首次触发' : ` (距首次 ${since}s) [token 已清]`));
    if (!credentials.tokenAlreadyCleared) {
      credentials.tokenAlreadyCleared = true;
      this.clearTokenOf(credentials);
    }
    if (first || now - credentials.last401ToastTime > UNAUTHORIZED_REPEAT_MS) {
      credentials.last401ToastTime = now;
      const callback = credentials.onUnauthorizedCallback;
      if (callback) setTimeout(() => callback(), 0);
    }
  }

  private clearTokenOf(credentials: Credentials): void {
    if (credentials === this.binding().credentials) this.clearToken();
    else credentials.token = null;
  }

  private async upload<T>(file: Blob): Promise<T> {
    const form = new FormData();
    form.append('file', file);
    const response = await apiFetch(`${API_BASE_URL}/api/upload/avatar`, { method: 'POST', body: form });
    if (!isSuccess(response.status)) throw new Error('Upload failed');
    return (await response.json()) as T;
  }

  uploadAvatar<T = { url: string }>(file: Blob): Promise<T> {
    const { scope, settledAbove } = this.binding();
    return scope && !settledAbove ? scope.settle('answer to uploadAvatar', () => this.upload<T>(file)) : this.upload<T>(file);
  }

  uploadBotAvatar<T = { url: string }>(file: Blob): Promise<T> {
    return this.uploadAvatar<T>(file);
  }

  // The id of a message made here before the chat service knows it: whole seconds, then six
  // random digits.
  generateMessageId(): string {
    const seconds = Math.floor(Date.now() / 1000);
    const random = Math.floor(Math.random() * 1_000_000);
    return `${seconds}${String(random).padStart(6, '0')}`;
  }
}

Object.assign(ApiClient.prototype, endpointMethods);

// The one client every part calls: each call goes out with the token of the session current when
// it is made and settles through that session. While nobody is signed in it carries the token
// handed to it (the next session takes it over), and its answers belong to the signed-out time.
class CurrentSessionClient extends ApiClient {
  protected override binding(): Binding {
    const scope = currentScope();
    return { credentials: scope.credentials ?? pageCredentials, scope };
  }

  override get onUnauthorizedCallback(): (() => void) | null {
    return sessionExpiredListener();
  }

  // What the root does when a session's own token is refused; the session ends either way.
  override onUnauthorized(callback: () => void): void {
    onSessionExpired(callback);
  }
}

const currentClient = new CurrentSessionClient();

// Every call that answers later is bound when it is made, whatever implements it.
export const apiClient: ApiClient = new Proxy(currentClient, {
  get(target, name, receiver) {
    if (name === 'in') return (scope: Scope) => target.in(scope);
    const value: unknown = Reflect.get(target, name, receiver);
    if (typeof value !== 'function' || !ANSWERED_LATER.has(name)) return value;
    return (...args: unknown[]) => (target.in(currentScope()) as unknown as Record<PropertyKey, (...a: unknown[]) => unknown>)[name](...args);
  },
});

// The scope calls made now belong to (for code that binds its own work to it).
export { currentScope };
