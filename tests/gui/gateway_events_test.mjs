// Events from native worker threads reach the page: connect_gateway runs as a task on a worker
// thread, starts the bundled gateway from runtime/ beside the program and emits its outcome,
// which the page's gateway line receives through the front end's listen adapter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { Display, makeHome, waitFor, sleep } from './desktop.mjs';
import { startSession, freePort } from './webdriver.mjs';

const GATEWAY_PORT = 18789;
const display = new Display();
let session;
let driver;

const portOpen = (port) => new Promise((resolve) => {
  const socket = connect({ host: '127.0.0.1', port });
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

// A gateway home with a token and the loopback bind, no update check or catalogue refresh, the
// one-time upgrade marked done, and a stand-in npm so the legacy clean-up never touches the
// machine's global packages.
function prepareHome() {
  const home = makeHome();
  const token = randomBytes(16).toString('hex');
  mkdirSync(path.join(home, '.openclaw'));
  writeFileSync(path.join(home, '.openclaw/openclaw.json'), JSON.stringify({
    gateway: { auth: { mode: 'token', token }, bind: 'loopback', mode: 'local', port: GATEWAY_PORT },
    models: { catalogRefresh: { enabled: false } },
    update: { checkOnStart: false },
  }));
  mkdirSync(path.join(home, '.pelmar'));
  writeFileSync(path.join(home, '.pelmar/v81_upgrade_done'), 'v81');
  mkdirSync(path.join(home, 'bin'));
  writeFileSync(path.join(home, 'bin/npm'), '#!/bin/sh\necho undefined\n');
  chmodSync(path.join(home, 'bin/npm'), 0o755);
  return home;
}

// Starts connect_gateway from the page without waiting for it; settled(key) answers its reply.
async function startConnect(key, args) {
  await driver.execute(
    `const [key, args] = arguments;
     window.__connects = window.__connects || {};
     window.__connects[key] = null;
     window.webkit.messageHandlers.pelmar.postMessage(JSON.stringify({cmd: 'connect_gateway', payload: JSON.stringify(args)}))
       .then((text) => { window.__connects[key] = JSON.parse(text); },
             (e) => { window.__connects[key] = {ok: false, error: 'transport: ' + e}; });`,
    [key, args],
  );
}
// As JSON text: a reply object has an "error" member, as WebDriver's own errors do.
const settled = async (key) => JSON.parse(await driver.execute('return JSON.stringify(window.__connects[arguments[0]]);', [key]));
const gatewayLine = async () => driver.text(await driver.find('#gateway-status'));

before(async () => {
  assert.equal(await portOpen(GATEWAY_PORT), false, `port ${GATEWAY_PORT} is already taken; stop what holds it`);
  await display.start();
  const home = prepareHome();
  session = await startSession(display, {
    home,
    env: {
      OPENCLAW_HOME: home,
      PATH: `${path.join(home, 'bin')}:${process.env.PATH}`,
      // The gateway inherits these: no self-update, and its own plugin installs find no registry.
      OPENCLAW_NO_AUTO_UPDATE: '1',
      npm_config_registry: 'http://127.0.0.1:9/',
      npm_config_offline: 'true',
    },
  });
  driver = session.driver;
});

after(async () => {
  // The gateway lives in the program's pid namespace and ends with it.
  await session?.stop();
  await display.stop();
  await waitFor(async () => !(await portOpen(GATEWAY_PORT)), `port ${GATEWAY_PORT} to be free again`, 15000);
});

test('gateway:error and gateway:connected from a worker thread reach the page', async () => {
  try {
    await connectTwice();
  } catch (error) {
    error.message += `\n--- program output ---\n${session.output()}`;
    throw error;
  }
});

async function connectTwice() {
  // The line appears once its listeners are registered.
  await waitFor(async () => (await gatewayLine()) === '网关未连接', 'the gateway line to appear');

  // A url on a closed port: the connect first starts the bundled gateway and waits for its port.
  const closed = await freePort();
  await startConnect('refused', { url: `ws://127.0.0.1:${closed}` });
  // The main thread answers the page while the connect is still under way: the command runs
  // on a worker thread, and the event below comes from there.
  assert.deepEqual(await driver.bridge('get_app_version'), { ok: true, value: '1.4.0' });
  assert.equal(await settled('refused'), null, 'the connect is still waiting for the gateway');

  const refused = await waitFor(() => settled('refused'), 'the refused connect to answer', 120000);
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^WS connect: /);
  assert.equal(await waitFor(async () => {
    const line = await gatewayLine();
    return line.startsWith('网关出错') && line;
  }, 'the page to show gateway:error'), `网关出错: ${refused.error}`);

  // The real gateway, now listening: the handshake succeeds (retried while it is still starting,
  // as the front end's reconnect does).
  let reply;
  await waitFor(async () => {
    await startConnect('gateway', { url: `ws://127.0.0.1:${GATEWAY_PORT}` });
    reply = await waitFor(() => settled('gateway'), 'the connect to answer', 60000);
    if (!reply.ok) await sleep(1000);
    return reply.ok;
  }, 'the gateway to accept the connection', 90000).catch((error) => {
    throw new Error(`${error.message}; last reply ${JSON.stringify(reply)}`);
  });
  assert.deepEqual(reply, { ok: true, value: 'connected' });
  const line = await driver.find('#gateway-status');
  await waitFor(async () => (await driver.text(line)) === '网关已连接', 'the page to show gateway:connected');
  assert.equal(await driver.attribute(line, 'title'), '已授权: operator.read, operator.write, operator.admin');
}
