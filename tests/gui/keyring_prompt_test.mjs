// A fresh desktop's credential store: the program runs on a session bus of its own whose keyring
// daemon has no keyring yet, so the first secret it files (the gateway token) opens the system's
// "choose a password for the new keyring" prompt on the display and waits for it. The gateway
// connection never waits on that prompt, the indicator says it is connecting meanwhile, and a
// prompt that was dismissed is not raised again in the same run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { exe, logText, makeGatewayHome, makeHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';

// The bus (and with it the keyring daemon and its prompter) gets the program's environment: the
// test's display, and a home whose keyrings are the test's.
const launcher = path.join(makeHome(), 'with-own-bus.sh');
writeFileSync(launcher, `#!/bin/sh\nexec dbus-run-session -- "${exe}" "$@"\n`);
chmodSync(launcher, 0o755);

const program = useProgram({ home: makeGatewayHome, gateway: true, program: launcher });
const { driver, display } = program;

const STORED = 'gateway token: stored in the credential store';
const FAILED = 'gateway token: store failed: ';

// The keyring's prompt windows on the display.
async function prompts() {
  try {
    const out = await display.x('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter']);
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool says nothing was found by failing
  }
}
const failures = () => logText(program.home).split('\n').filter((line) => line.includes(FAILED));
const gatewayState = () => driver.execute('return document.querySelector("#gateway-status")?.dataset.state ?? null;');
const stampOf = (text, part) => {
  // eslint-disable-next-line no-control-regex
  const line = text.replace(/\x1b\[[0-9;]*m/g, '').split('\n').filter((l) => l.includes(part)).at(-1);
  return line ? Date.parse(line.split(/\s/)[0]) : Number.NaN;
};

test('the gateway connects while the keyring prompt waits; a dismissed prompt is not raised again', program.withOutput(async () => {
  const [prompt] = await waitFor(async () => {
    const open = await prompts();
    return open.length > 0 ? open : null;
  }, 'the keyring prompt for the gateway token', 90000);
  // The connect runs beside the filing: under way (or done) while the prompt is up.
  assert.ok(['连接中...', 'Gateway'].includes(await page.textOf(driver, '[data-testid="gateway-label"]')),
    `the indicator reads ${await page.textOf(driver, '[data-testid="gateway-label"]')}`);

  await waitFor(async () => (await gatewayState()) === 'authenticated', 'the page to be connected', 240000);
  // Connected while the credential store's write still waits on the prompt.
  assert.deepEqual(await prompts(), [prompt], 'the prompt is still open');
  assert.equal(logText(program.home).includes(STORED), false, 'the token was not filed yet');
  assert.deepEqual(failures(), []);
  const ready = stampOf(program.gatewayLog(), '[gateway] ready');
  const connected = stampOf(program.output(), 'Received hello: ');
  console.log(`the gateway's ready to the page's hello: ${connected - ready} ms`);

  // Dismissed: the filing fails, and nothing is stored.
  await display.x('xdotool', ['windowactivate', '--sync', prompt, 'key', 'Escape']);
  await waitFor(() => failures().length === 1, 'the filing to fail', 30000);
  await waitFor(async () => (await prompts()).length === 0, 'the prompt to close', 30000);

  // "跳过，稍后配置" closes the wizard and files the token again: refused at once, without a prompt.
  await waitFor(() => page.present(driver, '[data-testid="wizard-config"]'), 'the wizard form', 60000);
  await page.clickText(driver, '[data-testid="ai-wizard"] button', '跳过，稍后配置');
  await waitFor(() => failures().length === 2, 'the second filing to fail', 30000);
  assert.match(failures()[1], /本次运行不再询问/);
  assert.deepEqual(await prompts(), [], 'no prompt was raised again');
  assert.equal(logText(program.home).includes(STORED), false);
  // The connection stayed up all along.
  assert.equal(await gatewayState(), 'authenticated');
}));
