// The chat service stand-in: the HTTP API the front end calls and the realtime socket /ws, in
// memory, on 127.0.0.1 only, with a request log and injectable failures.
import http from 'node:http';
import { Delays, Faults, HttpError, Reply, Router, readBody, sendJson, sendRaw } from './http.mjs';
import { Realtime } from './realtime.mjs';
import { accountRoutes } from './routes-account.mjs';
import { botRoutes } from './routes-bots.mjs';
import { communityRoutes } from './routes-communities.mjs';
import { messageRoutes } from './routes-messages.mjs';
import { socialRoutes } from './routes-social.mjs';
import { DEMO_ACCOUNTS, seedDemo } from './seed.mjs';
import { Store } from './store.mjs';

export { DEMO_ACCOUNTS };

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
};

const NO_CONTENT = new Reply(204, null);

function isBareSuccess(result) {
  if (result === undefined) return true;
  return typeof result === 'object' && result !== null && Object.keys(result).length === 1 && result.success === true;
}

function buildRouter() {
  const router = new Router();
  accountRoutes(router);
  communityRoutes(router);
  messageRoutes(router);
  socialRoutes(router);
  botRoutes(router);
  return router;
}

// JSON bodies; a plain-text body (as a page's beacon sends) is read as JSON when it is JSON.
function parseBody(raw, type) {
  if (raw.length === 0) return {};
  const json = /json/i.test(type ?? '');
  if (!json && !/^text\/plain/i.test(type ?? '')) return null;
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch {
    if (json) throw new HttpError(400, 'invalid JSON body');
    return null;
  }
}

const SECRET_FIELDS = ['password', 'old_password', 'new_password', 'app_secret'];

// The body as the log keeps it: passwords and secrets masked.
function loggedBody(raw, type, body) {
  if (raw.length === 0) return null;
  if (body !== null) {
    if (typeof body !== 'object' || Array.isArray(body)) return body;
    const copy = { ...body };
    for (const name of SECRET_FIELDS) if (copy[name] !== undefined) copy[name] = '***';
    return copy;
  }
  if (/multipart/i.test(type ?? '')) return `<multipart, ${raw.length} bytes>`;
  return raw.toString('utf8').slice(0, 2000);
}

// Starts the stand-in. Options: port (0 = any free port), seed (false = start empty),
// verificationCode (the code every check accepts, "123456" by default).
export async function startChatService({ port = 0, seed = true, verificationCode, onRequest } = {}) {
  const store = new Store({ verificationCode });
  const realtime = new Realtime(store);
  const router = buildRouter();
  const faults = new Faults();
  const delays = new Delays();
  const log = [];
  let baseUrl = '';

  if (seed) seedDemo(store);

  const service = {
    store,
    log,
    faults,
    realtime,
    get url() {
      return baseUrl;
    },
    get wsUrl() {
      return baseUrl.replace(/^http/, 'ws') + '/ws';
    },
    port: 0,
    // Makes the next `times` requests to this path (no query; any method unless given) fail.
    failNext(path, { status = 500, body, raw, method, times = 1 } = {}) {
      faults.add(path, { status, body, raw, method, times });
    },
    clearFaults: () => faults.clear(),
    // Holds the next `times` (1) matching requests to this path (no query) before they are
    // answered: for `ms`, or until release(path). `user` limits it to one signed-in user,
    // `match(entry)` to the logged requests it accepts.
    delayNext(path, { ms, method, user, times = 1, match } = {}) {
      delays.add(path, { ms, method, user, times, match });
    },
    // Lets every request held on this path (every path when none is given) go on; gives how many.
    release: (path) => delays.release(path),
    held: (path) => delays.heldCount(path),
    clearLog: () => log.splice(0, log.length),
    requestsTo: (pathname, method) => log.filter((e) => e.pathname === pathname && (!method || e.method === method)),
    addUser: (fields) => store.addUser(fields),
    addBot: (ownerId, fields) => store.addBot(ownerId, fields),
    signIn: (userId) => store.issueToken(userId),
    push: (frame, { userIds, channelId } = {}) => {
      if (channelId) realtime.channel(channelId, frame);
      else if (userIds) realtime.users(userIds, frame);
      else realtime.broadcast(frame);
    },
    waitForFrame: (test, timeoutMs) => realtime.waitForFrame(test, timeoutMs),
    close: () => close(),
  };

  async function admin(req, res, url, raw) {
    const body = raw.length > 0 ? JSON.parse(raw.toString('utf8')) : {};
    const route = `${req.method} ${url.pathname}`;
    switch (route) {
      case 'GET /__admin/log':
        return sendJson(res, 200, log);
      case 'DELETE /__admin/log':
        service.clearLog();
        return sendJson(res, 200, { success: true });
      case 'POST /__admin/fail':
        if (typeof body.path !== 'string') return sendJson(res, 400, { message: 'path is required' });
        service.failNext(body.path, body);
        return sendJson(res, 200, { success: true });
      case 'DELETE /__admin/fail':
        faults.clear();
        return sendJson(res, 200, { success: true });
      case 'POST /__admin/delay':
        if (typeof body.path !== 'string') return sendJson(res, 400, { message: 'path is required' });
        service.delayNext(body.path, { ms: body.ms, method: body.method, user: body.user, times: body.times });
        return sendJson(res, 200, { success: true });
      case 'POST /__admin/release':
        return sendJson(res, 200, { released: service.release(body.path) });
      case 'GET /__admin/frames':
        return sendJson(res, 200, realtime.frames);
      case 'GET /__admin/sent-frames':
        return sendJson(res, 200, realtime.sent);
      case 'POST /__admin/push':
        service.push(body.frame, { userIds: body.user_ids, channelId: body.channel_id });
        return sendJson(res, 200, { success: true });
      case 'POST /__admin/drop-sockets':
        realtime.dropAll();
        return sendJson(res, 200, { success: true });
      case 'POST /__admin/users': {
        const user = store.addUser(body);
        return sendJson(res, 200, { user: store.publicUser(user), token: store.issueToken(user.id) });
      }
      case 'GET /__admin/codes':
        return sendJson(res, 200, store.sentCodes);
      case 'GET /__admin/mp-replies':
        return sendJson(res, 200, store.mpReplies);
      default:
        return sendJson(res, 404, { message: `unknown admin route ${route}` });
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const raw = await readBody(req);
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      return res.end();
    }
    if (url.pathname.startsWith('/__admin/')) return admin(req, res, url, raw);

    const type = req.headers['content-type'];
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1] ?? null;
    const user = bearer ? store.userOfToken(bearer) : null;
    const entry = {
      t: Date.now(),
      method: req.method,
      path: url.pathname + url.search,
      pathname: url.pathname,
      query: Object.fromEntries(url.searchParams),
      content_type: type ?? null,
      auth: bearer ? (user ? user.id : 'invalid') : null,
      body: null,
      status: 0,
    };
    log.push(entry);
    const answer = (status, value, reply) => {
      entry.status = status;
      onRequest?.(entry);
      if (reply === NO_CONTENT) {
        res.writeHead(204, CORS);
        return res.end();
      }
      if (reply) return sendRaw(res, status, reply.body, reply.type, { ...CORS, ...reply.headers });
      return sendJson(res, status, value, CORS);
    };

    try {
      const body = parseBody(raw, type);
      entry.body = loggedBody(raw, type, body);

      await delays.wait(entry);
      const fault = faults.take(req.method, url.pathname);
      if (fault) {
        if (fault.raw !== undefined) return answer(fault.status, undefined, new Reply(fault.status, fault.raw, { type: 'text/plain' }));
        return answer(fault.status, fault.body ?? { message: `injected failure (${fault.status})` });
      }

      const { route, params, pathKnown } = router.match(req.method, url.pathname);
      if (!route) return answer(pathKnown ? 405 : 404, { message: pathKnown ? 'Method not allowed' : `Not found: ${url.pathname}` });
      if (!route.options.open && !user) return answer(401, { message: '未登录或登录已过期' });
      if (route.options.self && params.userId !== user?.id) {
        if (!store.users.has(params.userId)) return answer(404, { message: '用户不存在' });
        return answer(403, { message: '无权访问其他用户的数据' });
      }
      const result = await route.handler({
        store, user, token: bearer, params, query: url.searchParams, body: body ?? {}, raw, req, push: realtime, baseUrl,
      });
      if (result instanceof Reply) return answer(result.status, undefined, result);
      // A delete that has nothing to tell answers as a real service does: 204, no body.
      if (req.method === 'DELETE' && isBareSuccess(result)) return answer(204, undefined, NO_CONTENT);
      return answer(200, result === undefined ? { success: true } : result);
    } catch (error) {
      if (error instanceof HttpError) return answer(error.status, { message: error.message, ...error.extra });
      console.error('[chat-service]', error);
      return answer(500, { message: String(error?.message ?? error) });
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (error?.code === 'ECONNRESET') return; // the client went away mid-request
      console.error('[chat-service]', error);
      if (!res.headersSent) sendJson(res, 500, { message: 'internal error' });
    });
  });
  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (pathname !== '/ws') {
      socket.write('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      socket.destroy();
      return;
    }
    realtime.handleUpgrade(req, socket, head);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  service.port = server.address().port;
  baseUrl = `http://127.0.0.1:${service.port}`;
  store.baseUrl = baseUrl;

  async function close() {
    delays.release();
    realtime.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }

  return service;
}
