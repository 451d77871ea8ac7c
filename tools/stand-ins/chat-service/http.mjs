// The HTTP side of the chat service stand-in: routing, bodies, the request log and injected
// failures. Route handlers return a value (answered 200 as JSON), a Reply, or throw HttpError.

export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

// An answer other than "200 with this JSON".
export class Reply {
  constructor(status, body, { type = 'application/json', headers = {} } = {}) {
    this.status = status;
    this.body = body;
    this.type = type;
    this.headers = headers;
  }
}

export function fail(status, message, extra) {
  throw new HttpError(status, message, extra);
}

// Routes as [method, pattern, handler, options]; a pattern segment ":name" captures one segment.
export class Router {
  constructor() {
    this.routes = [];
  }

  add(method, pattern, handler, options = {}) {
    const names = [];
    const source = pattern
      .split('/')
      .map((segment) => {
        if (!segment.startsWith(':')) return segment.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        names.push(segment.slice(1));
        return '([^/]+)';
      })
      .join('/');
    this.routes.push({ method, pattern, regex: new RegExp(`^${source}$`), names, handler, options });
    return this;
  }

  match(method, path) {
    let pathKnown = false;
    for (const route of this.routes) {
      const m = route.regex.exec(path);
      if (!m) continue;
      pathKnown = true;
      if (route.method !== method) continue;
      const params = {};
      route.names.forEach((name, i) => (params[name] = decodeURIComponent(m[i + 1])));
      return { route, params };
    }
    return { route: null, pathKnown };
  }
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The parts of a multipart/form-data body: [{name, filename, type, data}].
export function parseMultipart(buffer, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!m) return [];
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let start = buffer.indexOf(boundary);
  while (start >= 0) {
    const next = buffer.indexOf(boundary, start + boundary.length);
    if (next < 0) break;
    const chunk = buffer.subarray(start + boundary.length + 2, next - 2);
    const split = chunk.indexOf('\r\n\r\n');
    if (split >= 0) {
      const head = chunk.subarray(0, split).toString('utf8');
      const name = /name="([^"]*)"/i.exec(head)?.[1];
      const filename = /filename="([^"]*)"/i.exec(head)?.[1];
      const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1];
      parts.push({ name, filename, type, data: chunk.subarray(split + 4) });
    }
    start = next;
  }
  return parts;
}

// Failures queued per path (the path without its query), used up by matching requests in order.
// A fault: {status, body?, method?, times?, raw?} where raw is a text body sent as text/plain.
export class Faults {
  constructor() {
    this.byPath = new Map();
  }

  add(path, fault) {
    const list = this.byPath.get(path) ?? [];
    list.push({ status: 500, times: 1, ...fault });
    this.byPath.set(path, list);
  }

  take(method, path) {
    const list = this.byPath.get(path);
    if (!list) return null;
    const index = list.findIndex((f) => !f.method || f.method.toUpperCase() === method);
    if (index < 0) return null;
    const fault = list[index];
    fault.times -= 1;
    if (fault.times <= 0) list.splice(index, 1);
    if (list.length === 0) this.byPath.delete(path);
    return fault;
  }

  clear() {
    this.byPath.clear();
  }
}

// Delays queued per path (the path without its query): a matching request waits `ms`, or until
// release(path) when no ms is given. A delay: {ms?, method?, user?, times, match?(entry)}.
export class Delays {
  constructor() {
    this.byPath = new Map();
    this.waiting = [];
  }

  add(path, delay) {
    const list = this.byPath.get(path) ?? [];
    list.push(delay);
    this.byPath.set(path, list);
  }

  #take(entry) {
    const list = this.byPath.get(entry.pathname);
    if (!list) return null;
    const index = list.findIndex(
      (d) => (!d.method || d.method.toUpperCase() === entry.method) && (!d.user || d.user === entry.auth) && (!d.match || d.match(entry)),
    );
    if (index < 0) return null;
    const delay = list[index];
    delay.times -= 1;
    if (delay.times <= 0) list.splice(index, 1);
    if (list.length === 0) this.byPath.delete(entry.pathname);
    return delay;
  }

  // Resolves once the request may be answered.
  wait(entry) {
    const delay = this.#take(entry);
    if (!delay) return Promise.resolve();
    return new Promise((resolve) => {
      const held = { path: entry.pathname, resolve };
      this.waiting.push(held);
      if (typeof delay.ms === 'number') setTimeout(() => this.#let(held), delay.ms);
    });
  }

  #let(held) {
    const index = this.waiting.indexOf(held);
    if (index < 0) return;
    this.waiting.splice(index, 1);
    held.resolve();
  }

  release(path) {
    const going = this.waiting.filter((held) => path === undefined || held.path === path);
    for (const held of going) this.#let(held);
    if (path === undefined) this.byPath.clear();
    return going.length;
  }

  heldCount(path) {
    return this.waiting.filter((held) => path === undefined || held.path === path).length;
  }
}

export function sendJson(res, status, value, headers = {}) {
  const text = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

export function sendRaw(res, status, body, type, headers = {}) {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(String(body ?? ''));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length, ...headers });
  res.end(data);
}
