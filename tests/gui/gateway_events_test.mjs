// Events from native worker threads reach the page: connect_gateway runs as a task on a worker
// thread, starts the bundled gateway from runtime/ beside the program and emits its outcome,
// which the page's gateway bridge receives through the front end's listen adapter; the title
// bar's gateway indicator follows the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { GATEWAY_PORT, makeGatewayHome, waitFor } from './desktop.mjs';
import { freePort } from './webdriver.mjs';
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
     window.webkit.messageHandlers.pelmar.postMessage(JSON.stringify({cmd: 'connect_gateway', payload: JSON.stringify(args)}))
       .then((text) => { window.__connects[key] = JSON.parse(text); },
             (e) => { window.__connects[key] = {ok: false, error: 'transport: ' + e}; });`,
    [key, args],
  );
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

  // Dropped, then a connect to a url on a closed port: refused. The bridge reconnects 10 s after
  // the drop; until then it shows the error the worker thread emitted.
  const closed = await freePort();
  await driver.execute(
    `const [closed] = arguments;
     const send = (cmd, payload) => window.webkit.messageHandlers.pelmar.postMessage(JSON.stringify({cmd, payload: JSON.stringify(payload)}));
     window.__connects.refused = null;
     send('disconnect_gateway', {})
       .then(() => send('connect_gateway', { url: 'ws://127.0.0.1:' + closed }))
       .then((text) => { window.__connects.refused = JSON.parse(text); },
             (e) => { window.__connects.refused = {ok: false, error: 'transport: ' + e}; });`,
    [closed],
  );
  const refused = await waitFor(() => settled('refused'), 'the refused connect to answer', 120000);
  assert.equal(refused.ok, false);
  assert.equal(refused.error, `WS connect: cannot reach 127.0.0.1:${closed}: Connection refused`);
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
