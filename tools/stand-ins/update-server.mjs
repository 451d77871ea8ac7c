#!/usr/bin/env node
// Local stand-in for the update server: the version document, package files and injectable
// failures, on 127.0.0.1 only. No dependencies beyond Node itself.
//
//   node update-server.mjs [--port N] [--config FILE] [--log FILE]
//
// Prints one line {"port": N} on standard output once it listens.
// --config: JSON {version?: text served raw at /api/pelmar/version, version_status?: number,
//   files?: {name: text} served at /packages/<name>, faults?: {path: [fault, ...]}}.
// --log: every request is appended as one JSON line {t, method, path, range}.
//
// Routes:
//   GET /api/pelmar/version       the version document as configured (raw text)
//   GET /packages/<name>          a configured file
//   GET /generated/<bytes>        that many deterministic bytes, streamed
//   PUT /__control/version        replace the document (raw body; ?status=N sets its status)
//   PUT /__control/files/<name>   store a file
//   POST /__control/faults        {path, faults: [...]} queues faults for a path
//   GET /__log                    the request log as a JSON array
//
// A fault is used up by one request to its path, in order:
//   {status: N}                  answer N with a short text body
//   {empty: true}                answer 200 with an empty body
//   {short: n, declared: m}      declare Content-Length m (default: the full size), send n bytes, cut
//   {no_length: true}            answer the real body without Content-Length
//   {stall_ms: n}                wait n ms before the response head (then answer normally)
//   {stall_body_ms: n}           send the head and half the body, wait n ms, then cut
//   {redirect: url, status?: n}  answer a redirect (302 by default) to url
import http from 'node:http';
import fs from 'node:fs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};

const config = opt('--config') ? JSON.parse(fs.readFileSync(opt('--config'), 'utf8')) : {};
const logFile = opt('--log');
const state = {
  version: config.version ?? JSON.stringify({ version: '1.5.0', changelog: ['stand-in'] }),
  versionStatus: config.version_status ?? 200,
  files: new Map(Object.entries(config.files ?? {}).map(([k, v]) => [k, Buffer.from(v)])),
  faults: new Map(Object.entries(config.faults ?? {})),
  log: [],
};

function record(req) {
  const entry = { t: Date.now(), method: req.method, path: req.url, range: req.headers.range ?? null };
  state.log.push(entry);
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

// Deterministic bytes so a reader can check what arrived.
const pattern = Buffer.alloc((1 << 20) + 251);
for (let i = 0; i < pattern.length; i++) pattern[i] = i % 251;
function generatedChunk(offset, length) {
  if (length <= 1 << 20) return pattern.subarray(offset % 251, (offset % 251) + length);
  const buf = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) buf[i] = (offset + i) % 251;
  return buf;
}

// A body: its size and a way to write bytes [from, to) of it.
function bodyFor(path) {
  if (path === '/api/pelmar/version') {
    const data = Buffer.from(state.version);
    return { status: state.versionStatus, size: data.length, type: 'application/json', slice: (a, b) => data.subarray(a, b) };
  }
  const pkg = path.match(/^\/packages\/([^?]+)/);
  if (pkg && state.files.has(decodeURIComponent(pkg[1]))) {
    const data = state.files.get(decodeURIComponent(pkg[1]));
    return { status: 200, size: data.length, type: 'application/octet-stream', slice: (a, b) => data.subarray(a, b) };
  }
  const gen = path.match(/^\/generated\/(\d+)/);
  if (gen) {
    const size = Number(gen[1]);
    return { status: 200, size, type: 'application/octet-stream', slice: (a, b) => generatedChunk(a, b - a) };
  }
  return null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Writes bytes [from, to) in chunks, honouring back-pressure.
async function stream(res, body, from, to) {
  const chunk = 1 << 20;
  for (let at = from; at < to; at += chunk) {
    const end = Math.min(at + chunk, to);
    if (!res.write(body.slice(at, end))) await new Promise((r) => res.once('drain', r));
    if (res.destroyed) return;
  }
}

async function serve(req, res) {
  const path = req.url.split('?')[0];
  const queue = state.faults.get(path);
  const fault = queue && queue.length ? queue.shift() : null;

  if (fault?.stall_ms) await sleep(fault.stall_ms);
  if (typeof fault?.redirect === 'string') {
    res.writeHead(fault.status ?? 302, { Location: fault.redirect, 'Content-Length': '0' });
    res.end();
    return;
  }
  if (fault?.status) {
    res.writeHead(fault.status, { 'Content-Type': 'text/plain' });
    res.end(`fault ${fault.status}`);
    return;
  }
  if (fault?.empty) {
    res.writeHead(200, { 'Content-Length': '0' });
    res.end();
    return;
  }
  const body = bodyFor(path);
  if (!body) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  if (fault?.short !== undefined) {
    res.writeHead(body.status, { 'Content-Type': body.type, 'Content-Length': String(fault.declared ?? body.size) });
    await stream(res, body, 0, Math.min(fault.short, body.size));
    res.socket?.end(() => res.socket?.destroy());
    return;
  }
  if (fault?.stall_body_ms) {
    res.writeHead(body.status, { 'Content-Type': body.type, 'Content-Length': String(body.size) });
    await stream(res, body, 0, Math.floor(body.size / 2));
    await sleep(fault.stall_body_ms);
    res.socket?.destroy();
    return;
  }
  const headers = { 'Content-Type': body.type };
  if (!fault?.no_length) headers['Content-Length'] = String(body.size);
  res.writeHead(body.status, headers);
  if (req.method === 'HEAD') return res.end();
  await stream(res, body, 0, body.size);
  res.end();
}

async function control(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const body = await readBody(req);
  if (req.method === 'PUT' && url.pathname === '/__control/version') {
    state.version = body.toString('utf8');
    state.versionStatus = Number(url.searchParams.get('status') ?? 200);
  } else if (req.method === 'PUT' && url.pathname.startsWith('/__control/files/')) {
    state.files.set(decodeURIComponent(url.pathname.slice('/__control/files/'.length)), body);
  } else if (req.method === 'POST' && url.pathname === '/__control/faults') {
    const { path, faults } = JSON.parse(body.toString('utf8'));
    state.faults.set(path, [...(state.faults.get(path) ?? []), ...faults]);
  } else if (req.method === 'GET' && url.pathname === '/__log') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(state.log));
  } else {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(204);
  res.end();
}

const server = http.createServer((req, res) => {
  const isControl = req.url.startsWith('/__control/') || req.url === '/__log';
  if (!isControl) record(req);
  (isControl ? control(req, res) : serve(req, res)).catch((err) => {
    console.error(err);
    res.destroy();
  });
});
server.keepAliveTimeout = 1000;
server.listen(Number(opt('--port', '0')), '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => server.close(() => process.exit(0)) && setTimeout(() => process.exit(0), 200));
