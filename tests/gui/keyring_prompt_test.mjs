// The credential store behind a locked keyring, over two runs of the program on one home. Each
// run has a session bus of its own, and with it a keyring daemon and its prompter on the test's
// display. The first run signs in with "记住账户和密码" while the keyring is unlocked, and ends
// by its close button. The second starts with the keyring locked on disk: nothing asks to unlock
// it while the user has done nothing (the gateway connects, the remembered account is filled in),
// and 登录 asks for the keyring's password, then signs in with the remembered password.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { exe, logText, makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

// Letters only: xdotool types a '-' into the prompt as another key on this display's keymap.
const KEYRING_PASSWORD = 'keyringtestpassword';
const home = makeGatewayHome();
// The keyring daemon's sockets are the test's, beside the home.
const runtimeDir = path.join(home, 'run');
mkdirSync(runtimeDir, { mode: 0o700 });

function launcher(name, body) {
  const file = path.join(home, name);
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, 0o755);
  return file;
}
// The login keyring made and unlocked with the test's password before the program starts.
const unlocked = launcher('with-unlocked-keyring.sh',
  `exec dbus-run-session -- sh -c 'printf "%s" "${KEYRING_PASSWORD}" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0" "$@"' "${exe}" "$@"`);
// The daemon starts when the program first asks the store: the keyring stays locked.
const locked = launcher('with-locked-keyring.sh', `exec dbus-run-session -- "${exe}" "$@"`);

const alice = DEMO_ACCOUNTS.alice;
const LOGIN = '[data-testid="login-screen"]';
const ACCOUNT = `${LOGIN} input[placeholder="请输入ID号、邮箱或手机号"]`;
const PASSWORD = `${LOGIN} input[placeholder="请输入密码"]`;

let service;
const env = { XDG_RUNTIME_DIR: runtimeDir };
const run = (program) => useProgram({
  home: () => home,
  gateway: true,
  env,
  program,
  prepare: async () => {
    service = await startChatService();
    env.PELMAR_CHAT_BASE_URL = service.url;
  },
  stopped: async () => service?.close(),
});

// The keyring's prompt windows on the display.
async function prompts(display) {
  try {
    const out = await display.x('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter']);
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool says nothing was found by failing
  }
}

// Past the AI wizard (no provider is configured) to the login form.
async function toLoginForm(driver) {
  await waitFor(() => page.present(driver, `[data-testid="wizard-config"], ${LOGIN}`), 'the wizard or the login form', 90000);
  if (await page.present(driver, '[data-testid="wizard-config"]')) {
    await page.clickText(driver, '[data-testid="ai-wizard"] button', '跳过，稍后配置');
  }
  await waitFor(() => page.present(driver, PASSWORD), 'the login form', 60000);
}

const gatewayState = (driver) => driver.execute('return document.querySelector("#gateway-status")?.dataset.state ?? null;');

describe('a sign-in while the keyring is unlocked', () => {
  const program = run(unlocked);
  const { driver, display } = program;

  test('remembers the password in the keyring, and the close button ends the run', program.withOutput(async () => {
    await toLoginForm(driver);
    assert.equal(await driver.execute(`return document.querySelector('${LOGIN} input[type="checkbox"]').checked;`), true);
    await page.signIn(driver, alice);
    await waitFor(() => logText(home).includes('login password: stored in the credential store'), 'the password to be filed', 30000);
    assert.deepEqual(await prompts(display), []);

    // No tray host on this bus: the close ends the program (and its bus, and the keyring daemon).
    await page.pointerClick(driver, display, 'button.titlebar-close');
    const codeFile = program.session.recorder.codeFile;
    await waitFor(() => existsSync(codeFile), 'the program to end', 30000);
    assert.equal(readFileSync(codeFile, 'utf8').trim(), '0');
  }));
});

describe('the next start with the keyring locked', () => {
  const program = run(locked);
  const { driver, display } = program;

  test('asks nothing before the user signs in, and 登录 unlocks the keyring for the remembered password', program.withOutput(async () => {
    await toLoginForm(driver);
    await waitFor(async () => (await page.valueOf(driver, ACCOUNT)) === alice.email, 'the remembered account', 30000);
    await waitFor(async () => (await gatewayState(driver)) === 'authenticated', 'the gateway connection', 240000);
    // Started, connected and filled in without a word from the keyring.
    assert.equal(await page.valueOf(driver, PASSWORD), '');
    assert.deepEqual(await prompts(display), []);
    assert.equal(program.output().includes('org.gnome.keyring.SystemPrompter'), false, 'no prompter was started');

    await driver.click(await driver.find('button.auth-submit'));
    const [prompt] = await waitFor(async () => {
      const open = await prompts(display);
      return open.length > 0 ? open : null;
    }, 'the prompt to unlock the keyring', 60000);
    assert.equal(await page.present(driver, LOGIN), true, 'the sign-in waits on the prompt');
    await display.x('xdotool', ['windowactivate', '--sync', prompt, 'type', '--delay', '50', KEYRING_PASSWORD]);
    await display.x('xdotool', ['key', '--clearmodifiers', 'Return']);

    await waitFor(async () => !(await page.present(driver, LOGIN)), 'the login screen to close', 60000);
    await waitFor(async () => (await page.textOf(driver, '[data-testid="header-title"]')) === '# 综合', 'the first channel', 30000);
    assert.deepEqual(await prompts(display), []);
  }));
});
