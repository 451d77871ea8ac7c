// Events from native worker threads reach the page: connect_gateway runs as a task on a worker
// thread, starts the bundled gateway from runtime/ beside the program and emits its outcome,
// which the page's gateway bridge receives through the front end's listen adapter; the title
// bar's gateway indicator follows the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeGatewayHome, waitFor } from './desktop.mjs';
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
  // The bridge registers its listeners as the page starts, long before the slow refused connect
  // below emits anything. The page's own connect at start may already be under way.
  const first = await waitFor(async () => {
    const part = await gatewayPart();
    return part.label && part;
  }, 'the gateway indicator to appear');
  assert.ok(
    [JSON.stringify({ label: 'GW离线', state: 'disconnected' }), JSON.stringify({ label: '连接中...', state: 'connecting' })]
      .includes(JSON.stringify(first)),
    `first shown ${JSON.stringify(first)}`,
  );

  // A url on a closed port, connected to directly (not through the bridge): the connect first
  // starts the bundled gateway and waits for its port. Only the event can move the bridge.
  const closed = await freePort();
  await startConnect('refused', { url: `ws://127.0.0.1:${closed}` });
  // The main thread answers the page while the connect is still under way: the command runs
  // on a worker thread, and the event below comes from there.
  assert.deepEqual(await driver.bridge('get_app_version'), { ok: true, value: '1.4.0' });
  assert.equal(await settled('refused'), null, 'the connect is still waiting for the gateway');

  const refused = await waitFor(() => settled('refused'), 'the refused connect to answer', 120000);
  assert.equal(refused.ok, false);
  assert.equal(refused.error, `WS connect: cannot reach 127.0.0.1:${closed}: Connection refused`);
  // The bridge reconnects 10 s after the error; until then it shows the error state.
  assert.deepEqual(await waitFor(async () => {
    const part = await gatewayPart();
    return part.state === 'error' && part;
  }, 'the page to take in gateway:error', 9000), { label: 'GW离线', state: 'error' });

  // The page's own connect, or the bridge's reconnect, reaches the real gateway, now listening
  // (retried while it is still starting); only "gateway:connected" makes the bridge authenticated.
  let last;
  await waitFor(async () => {
    last = await gatewayPart();
    return last.state === 'authenticated';
  }, 'the page to take in gateway:connected', 180000).catch((error) => {
    throw new Error(`${error.message}; last shown ${JSON.stringify(last)}`);
  });
  assert.equal(last.label, 'Gateway');
}
