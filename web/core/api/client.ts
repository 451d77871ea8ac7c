// The client of the chat service's HTTP API: adds the session token, bounds each call by a
// time-out, turns error answers into failures with a readable text and tells the user interface
// once when the session has expired.
import { API_BASE_URL } from '../service/config';
import { apiFetch } from '../service/transport';
import { endpointMethods, type EndpointMethods } from './endpoints';

export const REQUEST_TIMEOUT_MS = 30_000;
const UNAUTHORIZED_REPEAT_MS = 60_000;

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

function setHeader(headers: Record<string, string>, name: string, value: string): void {
  const lower = name.toLowerCase();
  for (const existing of Object.keys(headers)) if (existing.toLowerCase() === lower) delete headers[existing];
  headers[name] = value;
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

// The endpoint methods (endpoints.ts) are methods of every client.
export interface ApiClient extends EndpointMethods {}

export class ApiClient {
  token: string | null = null;
  onUnauthorizedCallback: (() => void) | null = null;
  last401ToastTime = 0;
  tokenAlreadyCleared = false;

  setToken(token: string): void {
    this.token = token;
    this.tokenAlreadyCleared = false;
    this.last401ToastTime = 0;
  }

  clearToken(): void {
    this.token = null;
  }

  onUnauthorized(callback: () => void): void {
    this.onUnauthorizedCallback = callback;
  }

  // Sends the request and answers the parsed JSON of a 2xx answer (nothing for an empty one);
  // fails otherwise.
  async request<T = any>(path: string, options: RequestOptions = {}): Promise<T> {
    const method = options.method ?? 'GET';
    const headers: Record<string, string> = {};
    if (options.body !== undefined || ['POST', 'PUT', 'PATCH'].includes(method)) headers['Content-Type'] = 'application/json';
    for (const [name, value] of Object.entries(options.headers ?? {})) setHeader(headers, name, value);
    if (this.token) setHeader(headers, 'Authorization', `Bearer ${this.token}`);

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    let response: Response;
    try {
      response = await apiFetch(API_BASE_URL + path, { method, body: options.body, headers, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }

    if (!isSuccess(response.status)) {
      if (response.status === 401) this.handleUnauthorized(path);
      let data: unknown;
      try {
        data = await response.json();
      } catch {
        throw new Error(`Request failed (HTTP ${response.status})`);
      }
      const message = (data as { message?: unknown } | null)?.message;
      throw new Error(typeof message === 'string' && message !== '' ? message : `HTTP ${response.status}`);
    }
    // 204 and other empty successes carry no data; anything else must be JSON.
    const text = await response.text();
    if (response.status === 204 || text === '') return undefined as T;
    return JSON.parse(text) as T;
  }

  private handleUnauthorized(path: string): void {
    const now = Date.now();
    const first = !this.tokenAlreadyCleared;
    const since = Math.round((now - this.last401ToastTime) / 1000);
    console.warn(`[API] 401 on ${path}` + (first ? ' ← 首次触发' : ` (距首次 ${since}s) [token 已清]`));
    if (!this.tokenAlreadyCleared) {
      this.tokenAlreadyCleared = true;
      this.clearToken();
    }
    if (first || now - this.last401ToastTime > UNAUTHORIZED_REPEAT_MS) {
      this.last401ToastTime = now;
      const callback = this.onUnauthorizedCallback;
      if (callback) setTimeout(() => callback(), 0);
    }
  }

  private async upload<T>(file: Blob): Promise<T> {
    const form = new FormData();
    form.append('file', file);
    const response = await apiFetch(`${API_BASE_URL}/api/upload/avatar`, { method: 'POST', body: form });
    if (!isSuccess(response.status)) throw new Error('Upload failed');
    return (await response.json()) as T;
  }

  uploadAvatar<T = { url: string }>(file: Blob): Promise<T> {
    return this.upload<T>(file);
  }

  uploadBotAvatar<T = { url: string }>(file: Blob): Promise<T> {
    return this.upload<T>(file);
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

export const apiClient = new ApiClient();
