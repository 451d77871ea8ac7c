// The real program driven through WebKitWebDriver (WebKitGTK's automation mode): the page's
// status line and requests through the page bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import { reload } from './page.mjs';
import { pageBridge } from './webdriver.mjs';

const program = useProgram();
const { driver } = program;
const request = (cmd, payload) => driver.bridge(cmd, payload);

test('the status line shows the version from a command round trip', async () => {
  assert.equal(await driver.url(), 'pelmar://localhost/index.html');
  const text = await waitFor(async () => {
    const line = await driver.text(await driver.find('#status'));
    return line.includes('1.4.0') ? line : null;
  }, 'the status line to show the version');
  assert.match(text, /1\.4\.0/);
});

test('requests through the page bridge and the permission check', async () => {
  assert.deepEqual(await request('get_app_version'), { ok: true, value: '1.4.0' });
  assert.deepEqual(await request('get_os_name'), { ok: false, error: 'Command get_os_name not found' });
  assert.deepEqual(await request('read_pelmar_config'), {
    ok: false,
    error: 'invalid args `key` for command `read_pelmar_config`: command read_pelmar_config missing required key key',
  });
  const listened = await request('plugin:event|listen', { event: 'bridge-test', handler: 1 });
  assert.equal(listened.ok, true);
  assert.equal(typeof listened.value, 'number');
  assert.deepEqual(await request('plugin:window|is_decorated', { label: 'main' }), { ok: true, value: false });
  for (const command of ['plugin:window|maximize', 'plugin:window|set_size', 'plugin:window|set_focus', 'plugin:opener|open_path']) {
    assert.deepEqual(await request(command, { label: 'main' }), { ok: false, error: `Command ${command} not allowed by ACL` });
  }
  assert.deepEqual(await request('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Not allowed to open url file:///etc/passwd',
  });
  assert.deepEqual(await request('plugin:http|fetch', { clientConfig: { url: 'http://127.0.0.1:9/x' } }), {
    ok: false,
    error: 'url not allowed on the configured scope: http://127.0.0.1:9/x',
  });
  // Admitted, but not something this program serves.
  assert.deepEqual(await request('plugin:tray|new', {}), { ok: false, error: 'plugin:tray|new is not supported by this program' });
});

test('an event emitted in the page reaches its listener', async () => {
  const seen = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     ${pageBridge}
     const post = (cmd, payload) => window.__bridge(cmd, payload).then(JSON.parse);
     const ipc = window.__PELMAR_IPC__;
     const previous = ipc.dispatch.bind(ipc);
     ipc.dispatch = (m) => { if (m.handler === 777) done(m); else previous(m); };
     post('plugin:event|listen', {event: 'ping', handler: 777})
       .then(() => post('plugin:event|emit', {event: 'ping', payload: {n: 1}}));`,
  );
  assert.equal(seen.event, 'ping');
  assert.deepEqual(seen.payload, { n: 1 });
});

// A reload commits a new document: the listeners of the old one go with it, so the new page's
// callback under the same handler number is called once, not once more for the old listener.
test('after a reload an event reaches the new page once', async () => {
  const post = `${pageBridge}
     const post = (cmd, payload) => window.__bridge(cmd, payload).then(JSON.parse);`;
  const listened = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     ${post}
     post('plugin:event|listen', {event: 'reload-probe', handler: 777}).then(done);`,
  );
  assert.equal(listened.ok, true);
  await reload(driver);
  const calls = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     ${post}
     const calls = [];
     const ipc = window.__PELMAR_IPC__;
     const previous = ipc.dispatch.bind(ipc);
     ipc.dispatch = (m) => {
       if (m.event === 'reload-probe') calls.push(m.handler);
       else if (m.event === 'reload-probe-end') done(calls);
       else previous(m);
     };
     post('plugin:event|listen', {event: 'reload-probe', handler: 777})
       .then(() => post('plugin:event|listen', {event: 'reload-probe-end', handler: 778}))
       .then(() => post('plugin:event|emit', {event: 'reload-probe', payload: 1}))
       .then(() => post('plugin:event|emit', {event: 'reload-probe-end'}));`,
  );
  assert.deepEqual(calls, [777]);
});

test('quit_app ends the program with exit code 0', async () => {
  await request('quit_app').catch(() => {});
  await waitFor(() => existsSync(program.session.recorder.codeFile), 'the program to end', 30000);
  assert.equal(readFileSync(program.session.recorder.codeFile, 'utf8').trim(), '0');
});
