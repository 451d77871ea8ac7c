// An answer to a page request whose page is gone never crashes the program: a slow command
// (pelmar_fetch against a server that holds its answer) is still running while the page is
// reloaded or navigated; its late answer is dropped with a log line, and the new page's own
// requests are answered as usual.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import { pageBridge } from './webdriver.mjs';

// An HTTP server on 127.0.0.1 that holds every request until release(path).
const held = new Map();
const server = createServer((request, response) => held.set(request.url, response));
const serverUrl = () => `http://127.0.0.1:${server.address().port}`;
function release(path) {
  const response = held.get(path);
  held.delete(path);
  response.writeHead(200, { 'content-type': 'text/plain' }).end(`answer for ${path}`);
}

// Sends pelmar_fetch from the page without waiting; answer(key) reads its reply once it came.
const ask = (key, path) => driver.execute(
  `const [key, url] = arguments;
   window.__answers = window.__answers || {};
   ${pageBridge}
   window.__bridge('pelmar_fetch', {req: {method: 'GET', url, headers: []}})
     .then((text) => { window.__answers[key] = JSON.parse(text); },
           (e) => { window.__answers[key] = {ok: false, error: 'transport: ' + e}; });`,
  [key, serverUrl() + path],
);
const answer = async (key) => JSON.parse(await driver.execute('return JSON.stringify((window.__answers || {})[arguments[0]] ?? null);', [key]));
const dropped = () => (program.output().match(/late answer dropped: the page \S+ that asked was reloaded or left/g) || []).length;

const program = useProgram({
  prepare: () => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)),
  started: () => waitFor(async () => (await driver.execute('return document.readyState;')) === 'complete', 'the page'),
  // A held request would keep the program waiting as it stops.
  stopping: () => {
    for (const path of [...held.keys()]) release(path);
  },
  stopped: () => server.close(),
});
const { driver } = program;

const leaveThePage = {
  reload: 'location.reload();',
  navigation: "location.href = 'pelmar://localhost/index.html?after-navigation';",
};

for (const [name, script] of Object.entries(leaveThePage)) {
  test(`a late answer after a page ${name} is dropped, and the new page is answered`, async () => {
    const slow = `/slow-${name}`;
    await ask('slow', slow);
    await waitFor(() => held.has(slow), 'the slow request to reach the server');
    const before = dropped();

    await driver.execute(`window.__oldPage = true; setTimeout(() => { ${script} }, 0);`);
    await waitFor(async () => (await driver.execute(
      'return window.__oldPage === undefined && document.readyState === "complete";')), `the page ${name}`, 30000);

    release(slow);
    await waitFor(() => dropped() > before, 'the late answer to be dropped', 15000);
    assert.equal(existsSync(program.session.recorder.codeFile), false, `the program goes on running\n${program.output()}`);
    assert.equal(await answer('slow'), null, 'the new page never sees the old page\'s answer');

    // The new page's own slow request is answered.
    const fresh = `/fresh-${name}`;
    await ask('fresh', fresh);
    await waitFor(() => held.has(fresh), 'the new page\'s request to reach the server');
    release(fresh);
    const reply = await waitFor(() => answer('fresh'), 'the new page\'s answer');
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.status, 200);
    assert.equal(Buffer.from(reply.value.body).toString(), `answer for ${fresh}`);
    // Other requests of the old page (its gateway connect, say) may be dropped too, so the
    // number of dropped answers is not fixed; the new page got its own answer above.
  });
}
