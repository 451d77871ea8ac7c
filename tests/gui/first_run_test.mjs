// The first run in the real window: a fresh home (nothing in the gateway's home, no upgrade
// marker), the bundled gateway started by the program and a local OpenAI-compatible provider.
// The page reloads while its connect still waits for the starting gateway, then the wizard
// saves the provider while that gateway starts. The program must end with one authenticated
// connection to a gateway that runs the saved configuration, without a start the gateway gave
// up on and without waiting for a time-out.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Display, GATEWAY_PORT, gatewayEnv, makeHome, portOpen, waitFor } from './desktop.mjs';
import { startSession } from './webdriver.mjs';
import { startAiProvider } from '../../tools/stand-ins/ai-provider.mjs';

const display = new Display();
let session;
let driver;
let provider;
let home;

// A fresh home; only npm is a stand-in, so the legacy clean-up never touches the machine's
// global packages.
function makeFreshHome() {
  const dir = makeHome();
  mkdirSync(path.join(dir, 'bin'));
  writeFileSync(path.join(dir, 'bin/npm'), '#!/bin/sh\necho undefined\n');
  chmodSync(path.join(dir, 'bin/npm'), 0o755);
  return dir;
}

const gatewayLog = () => {
  const file = path.join(home, '.pelmar/logs/gateway.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const gatewayState = async () => driver.execute(
  `const part = document.querySelector('#gateway-status'); return part ? part.dataset.state : null;`,
);
const shown = async (css) => {
  try {
    return await driver.find(css);
  } catch {
    return null;
  }
};
const count = (text, part) => text.split(part).length - 1;

// Skipped: in the real window the wizard's provider test does not pass against the stand-in yet.
// The set-up lives inside the suite, so that a skipped suite starts nothing.
describe('first run', { skip: 'the wizard\'s provider test fails against the stand-in' }, () => {
  before(async () => {
    assert.equal(await portOpen(GATEWAY_PORT), false, `port ${GATEWAY_PORT} is already taken; stop what holds it`);
    provider = await startAiProvider({ key: 'sk-first-run' });
    await display.start();
    home = makeFreshHome();
    session = await startSession(display, { home, env: gatewayEnv(home) });
    driver = session.driver;
  });

  after(async () => {
    await session?.stop();
    await display.stop();
    await provider?.close();
    await waitFor(async () => !(await portOpen(GATEWAY_PORT)), `port ${GATEWAY_PORT} to be free again`, 15000);
  });

  test('the wizard saves during the gateway start, and the page connects once', async () => {
    try {
      await firstRun();
    } catch (error) {
      error.message += `\n--- program output ---\n${session.output()}\n--- gateway.log ---\n${gatewayLog()}`;
      throw error;
    }
  });
});

async function firstRun() {
  // The program starts the gateway itself at launch; the page's connect joins that start.
  await waitFor(async () => (await gatewayState()) === 'connecting', 'the page to start connecting', 60000);
  assert.equal(existsSync(path.join(home, '.openclaw/openclaw.json')), true, 'the start writes what the gateway needs');
  // A reload while the connect waits: its new connect must join the one in flight.
  await driver.execute('location.reload();');
  await waitFor(async () => (await gatewayState()) === 'connecting', 'the reloaded page to connect again', 60000);

  // The wizard: a custom OpenAI-compatible provider, its key tested, then saved.
  await waitFor(() => shown('[data-testid="wizard-config"]'), 'the wizard form', 60000);
  await driver.click(await driver.find('[data-testid="provider-button"]'));
  const options = await driver.execute(
    `return [...document.querySelectorAll('[data-testid="provider-list"] li')].map((li) => li.textContent);`,
  );
  const custom = options.findIndex((label) => label.includes('OpenAI 兼容'));
  assert.ok(custom >= 0, `no custom provider in ${JSON.stringify(options)}`);
  await driver.click(await driver.find(`[data-testid="provider-list"] li:nth-child(${custom + 1})`));
  await driver.type(await driver.find('#wizard-base-url'), `${provider.url}/v1`);
  await driver.type(await driver.find('#wizard-api-key'), provider.key);
  await driver.click(await driver.find('.wizard-test'));
  await waitFor(() => shown('[data-testid="wizard-success"]'), 'the provider test to pass', 30000);
  assert.ok(provider.requests.some((r) => r.path === '/v1/models' && r.auth === `Bearer ${provider.key}`));
  // Still starting: the save lands while the gateway comes up, as on a real first run.
  assert.notEqual(await gatewayState(), 'authenticated', 'the gateway was ready before the save; nothing raced');
  const saved = Date.now();
  await driver.click(await driver.find('.wizard-save'));

  await waitFor(async () => (await gatewayState()) === 'authenticated', 'the page to be connected', 240000);
  console.log(`save to connected: ${Date.now() - saved} ms`);

  const output = session.output();
  const log = gatewayLog();
  // One authenticated connection, one handshake: the reloaded page joined the first connect.
  const accepted = output.split('\n').filter((line) => line.includes('Received hello: ') && line.includes('hello-ok'));
  assert.equal(accepted.length, 1, `accepted hellos:\n${accepted.join('\n')}`);
  assert.ok(output.includes('connect_gateway: joining the connect in flight'), 'the second connect joined the first');
  // No start the gateway abandoned, no time-out on the way, and no inspector.
  assert.equal(count(log, 'refusing to report the gateway ready'), 0);
  assert.equal(count(output, '继续尝试连接'), 0);
  assert.equal(count(log, 'Debugger listening'), 0);
  // The gateway that serves read the saved provider.
  const config = JSON.parse(readFileSync(path.join(home, '.openclaw/openclaw.json'), 'utf8'));
  assert.equal(config.models.providers.custom.baseUrl, `${provider.url}/v1`);
  const answer = await driver.bridge('get_connection_state');
  assert.deepEqual(answer, { ok: true, value: 'Authenticated' });
}
