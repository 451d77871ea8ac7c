// How requests to the chat service travel. On Windows they go through the native proxy command
// pelmar_fetch (form uploads through the HTTP plugin); elsewhere through the web view's fetch.
// Every route is fetch-compatible: a URL and request options in, a standard response out.
import { invokeForPage, pluginFetch } from '../native';

export type Platform = 'windows' | 'other';
export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

interface PelmarHttpResponse {
  status: number;
  status_text: string;
  headers: [string, string][];
  url: string;
  body: number[];
}

const NULL_BODY_STATUSES = [101, 103, 204, 205, 304];

let platform: Platform | null = null;

function reportedPlatform(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return nav.userAgentData?.platform || nav.platform || '';
}

// "windows" or "other"; the first answer is kept for the life of the page.
export async function detectPlatform(): Promise<Platform> {
  if (platform) return platform;
  let answer: Platform;
  try {
    const info = await invokeForPage<{ platform?: unknown } | null>('get_platform');
    answer = info?.platform === 'windows' ? 'windows' : 'other';
  } catch {
    answer = ['windows', 'win32'].includes(reportedPlatform().toLowerCase()) ? 'windows' : 'other';
  }
  platform ??= answer;
  return platform;
}

let pluginFetchLoad: Promise<FetchLike> | null = null;

// The HTTP plugin's fetch, loaded on first use and kept. It is part of the native adapter,
// which the page has loaded already.
export function loadPluginFetch(): Promise<FetchLike> {
  pluginFetchLoad ??= Promise.resolve((input, init) => pluginFetch(requestUrl(input), init));
  return pluginFetchLoad;
}

export function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.toString();
  return input.url;
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) {
    const pairs: [string, string][] = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    return pairs;
  }
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

// The body's bytes; null for no body and for kinds the proxy does not carry (forms, URL-encoded
// parameters, streams).
async function bodyBytes(body: BodyInit | null | undefined): Promise<Uint8Array | null> {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof Blob) return blobBytes(body);
  return null;
}

function toResponse(answer: PelmarHttpResponse): Response {
  const headers = new Headers();
  for (const [name, value] of answer.headers ?? []) {
    try {
      headers.append(name, value);
    } catch {
      // a name the web view refuses is left out rather than failing the whole answer
    }
  }
  const status = answer.status;
  const body = NULL_BODY_STATUSES.includes(status) ? null : new Uint8Array(answer.body ?? []);
  // A Response can't be constructed with an informational status; it is set afterwards.
  const constructible = status >= 200 && status <= 599;
  const response = new Response(body, { status: constructible ? status : 200, statusText: answer.status_text, headers });
  if (!constructible) {
    Object.defineProperty(response, 'status', { value: status });
    Object.defineProperty(response, 'ok', { value: false });
  }
  return response;
}

// The request through the native proxy. The abort signal is not passed on: the native client's
// own 30 s limit ends a call.
export async function proxyFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const body = await bodyBytes(init.body);
  const req = {
    method: init.method ?? 'GET',
    url: requestUrl(input),
    headers: headerPairs(init.headers),
    body: body ? Array.from(body) : null,
  };
  return toResponse(await invokeForPage<PelmarHttpResponse>('pelmar_fetch', { req }));
}

// The one transport of the API client; the route is chosen per call.
export async function apiFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  if ((await detectPlatform()) === 'windows') {
    if (init.body instanceof FormData) return (await loadPluginFetch())(input, init);
    return proxyFetch(input, init);
  }
  return fetch(input, init);
}
