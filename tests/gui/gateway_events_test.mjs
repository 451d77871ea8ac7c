// Events from native worker threads reach the page: connect_gateway runs as a task on a worker
// thread, starts the bundled gateway from runtime/ beside the program and emits its outcome,
// which the page's gateway bridge receives through the front end's listen adapter; the title
// bar's gateway indicator follows the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { GATEWAY_PORT, makeGatewayHome, waitFor } from './desktop.mjs';
import { freePort, pageBridge } from './webdriver.mjs';
import { useProgram } from './fixture.mjs';

// The gateway lives in the program's pid namespace and ends with it.
const program = useProgram({ home: makeGatewayHome, gateway: true });
const { driver } = program;

// Starts connect_gateway from the page without waiting for it; settled(key) answers its reply.
async function startConnect(key, args) {
  await driver.execute(
    `const [key, args] = arguments;
     window.__connects = window.__connects || {};
     window.__connects[key] = null;
     ${pageBridge}
     window.__bridge('connect_gateway', args)
       .then((text) => { window.__connects[key] = JSON.parse(text); },
             (e) => { window.__connects[key] = {ok: false, error: 'transport: ' + e}; });`,
    [key, args],
  );
}
// A TCP server that takes connections and never answers, so a WebSocket upgrade to it waits
// until release() drops them.
async function stallServer() {
  const connections = [];
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    connections.push(socket);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    connections,
    release: () => { for (const socket of connections) socket.destroy(); },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
// As JSON text: a reply object has an "error" member, as WebDriver's own errors do.
const settled = async (key) => JSON.parse(await driver.execute('return JSON.stringify(window.__connects[arguments[0]]);', [key]));
// The indicator's gateway part: its label and the bridge state it shows, read in one go so both
// come from the same moment.
const gatewayPart = async () => JSON.parse(await driver.execute(
  `const part = document.querySelector('#gateway-status');
   return JSON.stringify(part ? { label: part.querySelector('.gsi-label').textContent, state: part.dataset.state } : {});`,
));

test('gateway:error and gateway:connected from a worker thread reach the page', program.withOutput(connectTwice));

async function connectTwice() {
  // The bridge registers its listeners as the page starts, and its own connect at start may
  // already be under way.
  const first = await waitFor(async () => {
    const part = await gatewayPart();
    return part.label && part;
  }, 'the gateway indicator to appear');
  assert.ok(
    [JSON.stringify({ label: 'GW离线', state: 'disconnected' }), JSON.stringify({ label: '连接中...', state: 'connecting' })]
      .includes(JSON.stringify(first)),
    `first shown ${JSON.stringify(first)}`,
  );

  // A connect made directly (not through the bridge) while the page's own connect at start waits
  // for the starting gateway: it joins that connect, whose task runs on a worker thread, so the
  // main thread answers the page meanwhile. Only the event can move the bridge.
  await startConnect('joined', { url: `ws://127.0.0.1:${GATEWAY_PORT}` });
  assert.deepEqual(await driver.bridge('get_app_version'), { ok: true, value: '1.4.0' });
  assert.equal(await settled('joined'), null, 'the connect is still waiting for the gateway');
  const joined = await waitFor(() => settled('joined'), 'the connect to answer', 180000);
  assert.equal(joined.ok, true, JSON.stringify(joined));
  await waitFor(async () => (await gatewayPart()).state === 'authenticated', 'the page to take in gateway:connected', 30000);

  // Dropped, then two connects to other targets, ordered by the product: the first one's upgrade
  // stalls on a server that never answers, and a connect to a url on a closed port made
  // meanwhile waits for it to end instead of sharing its outcome, then is refused on its own.
  const stall = await stallServer();
  const closed = await freePort();
  assert.deepEqual(await driver.bridge('disconnect_gateway'), { ok: true, value: 'disconnected' });
  // The texts of the "gateway:error" events in the order the page gets them (each once, whatever
  // the number of its listeners).
  await driver.execute(
    `const ipc = window.__PELMAR_IPC__;
     const previous = ipc.dispatch.bind(ipc);
     window.__errors = [];
     ipc.dispatch = (m) => {
       if (m.event === 'gateway:error' && !window.__errors.includes(m.payload)) window.__errors.push(m.payload);
       previous(m);
     };`,
  );
  await startConnect('stalled', { url: `ws://127.0.0.1:${stall.port}` });
  await waitFor(() => stall.connections.length > 0, 'the first connect to reach the stalling server', 60000);
  const waiting = 'connect_gateway: waiting for the connect in flight to another target';
  const waitedBefore = program.output().split(waiting).length;
  await startConnect('refused', { url: `ws://127.0.0.1:${closed}` });
  await waitFor(() => program.output().split(waiting).length > waitedBefore, 'the refused connect to wait for the one in flight', 30000);
  assert.equal(await settled('refused'), null, 'the connect to another target answered before the one in flight ended');
  assert.equal(await settled('stalled'), null);
  stall.release();
  const refused = await waitFor(() => settled('refused'), 'the refused connect to answer', 120000);
  assert.equal(refused.ok, false);
  assert.equal(refused.error, `WS connect: cannot reach 127.0.0.1:${closed}: Connection refused`);
  const stalled = await settled('stalled');
  assert.equal(stalled.ok, false, JSON.stringify(stalled));
  assert.match(stalled.error, /^WS connect: /);
  assert.notEqual(stalled.error, refused.error);
  // Each failure reaches the page once, the one in flight first.
  assert.deepEqual(await waitFor(async () => {
    const errors = await driver.execute('return window.__errors;');
    return errors.length >= 2 && errors.slice(0, 2);
  }, 'both errors to reach the page', 9000), [stalled.error, refused.error]);
  await stall.close();
  assert.deepEqual(await waitFor(async () => {
    const part = await gatewayPart();
    return part.state === 'error' && part;
  }, 'the page to take in gateway:error', 9000), { label: 'GW离线', state: 'error' });

  // The bridge's reconnect reaches the real gateway again; only "gateway:connected" makes the
  // bridge authenticated.
  let last;
  await waitFor(async () => {
    last = await gatewayPart();
    return last.state === 'authenticated';
  }, 'the page to take in gateway:connected', 180000).catch((error) => {
    throw new Error(`${error.message}; last shown ${JSON.stringify(last)}`);
  });
  assert.equal(last.label, 'Gateway');
}
