// Thousands of page requests, answered early, late, in bursts, after a reload, across a long
// quiet spell and across a gateway restart, leave the program running (and, in the sanitizer
// build, without a report). PELMAR_BRIDGE_STRESS_ROUNDS sets the number of rounds (default 1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { GATEWAY_PORT, makeGatewayHome, sleep, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import { killGateway } from './questions.mjs';
import { pageBridge } from './webdriver.mjs';

const rounds = Math.max(1, Number(process.env.PELMAR_BRIDGE_STRESS_ROUNDS) || 1);

// An HTTP server on 127.0.0.1 that answers at once, but holds a request for /held/... until
// release(). (The program runs its fetches on a pool as large as the machine has cores, so
// only one is held at a time.)
const held = new Map();
const server = createServer((request, response) => {
  if (request.url.startsWith('/held/')) held.set(request.url, response);
  else if (request.url.startsWith('/large/')) response.writeHead(200, { 'content-type': 'text/plain' }).end(large(request.url));
  else response.writeHead(200, { 'content-type': 'text/plain' }).end(`answer for ${request.url}`);
});
// A body of 64 KiB that names its path.
const large = (path) => `answer for ${path} `.padEnd(65536, 'x');
const serverUrl = () => `http://127.0.0.1:${server.address().port}`;
function release() {
  for (const [url, response] of held) response.writeHead(200, { 'content-type': 'text/plain' }).end(`answer for ${url}`);
  held.clear();
}

const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: () => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)),
  started: () => waitFor(async () => (await driver.execute('return document.readyState;')) === 'complete', 'the page'),
  stopping: release,
  stopped: () => server.close(),
});
const { driver } = program;

// A text as the page keeps a body: whole when short, else its head and its length.
const digest = (text) => (text.length > 64 ? `${text.slice(0, 48)}…${text.length}` : text);
// Sends each request from the page without waiting; window.__stress[key] holds its reply once
// it came.
const send = (requests) => driver.execute(
  `window.__stress = window.__stress || {};
   ${pageBridge}
   for (const [key, cmd, payload] of arguments[0]) {
     window.__stress[key] = null;
     window.__bridge(cmd, payload)
       .then((text) => {
         // A fetch's body kept as a digest (its head and length), so that reading thousands of
         // replies stays cheap.
         const reply = JSON.parse(text);
         const body = reply.ok && reply.value && reply.value.body;
         if (!Array.isArray(body)) return void (window.__stress[key] = reply);
         const whole = new TextDecoder().decode(new Uint8Array(body));
         window.__stress[key] = {ok: true, body: (${digest.toString()})(whole)};
       },
             (e) => { window.__stress[key] = {ok: false, error: 'transport: ' + e}; });
   }`,
  [requests],
);
// The replies of `keys` once all came (null until then), read in one go.
const replies = async (keys) => JSON.parse(await driver.execute(
  `const all = arguments[0].map((key) => (window.__stress || {})[key] ?? null);
   return JSON.stringify(all.includes(null) ? null : all);`,
  [keys],
));
const fetchOf = (path) => ['pelmar_fetch', { req: { method: 'GET', url: serverUrl() + path, headers: [] } }];
const alive = () => {
  const codeFile = program.session.recorder.codeFile;
  assert.equal(existsSync(codeFile), false,
    `the program ended (code ${existsSync(codeFile) ? readFileSync(codeFile, 'utf8').trim() : ''})`);
};
const dropped = () => (program.output().match(/late answer dropped/g) || []).length;
// The web view drops its own script context after 10 s without use: a longer spell with no
// request makes the next answer meet a new one.
const quietSpell = () => sleep(11000);

// A burst of `count` requests answered on the UI thread at once, on the spot and from the
// worker pool, interleaved; every one is answered with its own reply.
const kinds = [
  (key) => ['get_app_version', {}, '1.4.0'],
  (key) => ['get_connection_state', {}, null],
  (key) => [...fetchOf(`/${key}`), `answer for /${key}`],
  (key) => ['get_app_version', {}, '1.4.0'],
  (key) => [...fetchOf(`/large/${key}`), large(`/large/${key}`)],
];
async function burst(tag, count) {
  const requests = Array.from({ length: count }, (_, i) => [`${tag}-${i}`, ...kinds[i % kinds.length](`${tag}-${i}`)]);
  await send(requests.map(([key, cmd, payload]) => [key, cmd, payload]));
  const all = await waitFor(() => replies(requests.map(([key]) => key)), `the ${count} replies of ${tag}`, 120000);
  for (const [index, reply] of all.entries()) {
    const [key, cmd, , expected] = requests[index];
    assert.equal(reply.ok, true, `${key}: ${JSON.stringify(reply)}`);
    if (cmd === 'pelmar_fetch') assert.equal(reply.body, digest(expected), key);
    else if (expected !== null) assert.equal(reply.value, expected, key);
  }
}
// A request the server holds until release(); answers its key.
async function hold(key) {
  await send([[key, ...fetchOf(`/held/${key}`)]]);
  await waitFor(() => held.has(`/held/${key}`), `${key} to reach the server`);
  return key;
}
const reload = async () => {
  await driver.execute('window.__oldPage = true; setTimeout(() => location.reload(), 0);');
  await waitFor(async () => (await driver.execute(
    'return window.__oldPage === undefined && document.readyState === "complete";')), 'the reload', 30000);
};

for (let round = 1; round <= rounds; round += 1) {
  test(`round ${round}: bursts, an answer after a burst, after a reload and after a quiet spell leave the program running`,
    program.withOutput(async () => {
      // A late answer comes after a burst of early ones.
      // Released when the burst is answered, or sooner on a slow machine: the fetch itself
      // gives up after 30 s.
      const late = await hold(`r${round}-late`);
      const early = burst(`r${round}a`, 1200);
      await Promise.race([early, sleep(20000)]);
      release();
      await early;
      const [lateReply] = await waitFor(() => replies([late]), 'the late answer');
      assert.equal(lateReply.ok, true, JSON.stringify(lateReply));

      // The answer to a page that was reloaded is dropped; the new page is answered.
      const before = dropped();
      await hold(`r${round}-old`);
      await reload();
      release();
      await waitFor(() => dropped() > before, "the old page's answer to be dropped");
      await burst(`r${round}b`, 200);

      // An answer after a quiet spell, then another spell and a burst.
      const quiet = await hold(`r${round}-quiet`);
      await quietSpell();
      release();
      const [quietReply] = await waitFor(() => replies([quiet]), 'the answer after the quiet spell');
      assert.equal(quietReply.ok, true, JSON.stringify(quietReply));
      await quietSpell();
      await burst(`r${round}c`, 200);
      alive();
    }));
}

test('requests across a gateway restart are answered and the program runs on', program.withOutput(async () => {
  const connect = ['connect_gateway', { url: `ws://127.0.0.1:${GATEWAY_PORT}` }];
  await send([['gw-first', ...connect]]);
  const [first] = await waitFor(() => replies(['gw-first']), 'the first connect', 180000);
  assert.equal(first.ok, true, JSON.stringify(first));
  await killGateway();
  await send([['gw-again', ...connect]]);
  await burst('gw', 300);
  const [again] = await waitFor(() => replies(['gw-again']), 'the connect across the restart', 180000);
  assert.equal(again.ok, true, JSON.stringify(again));
  await quietSpell();
  await burst('gw-after', 300);
  alive();
}));
