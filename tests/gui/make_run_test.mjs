// `make run` out of the box: tools/run.sh, with no chat service configured, starts the chat
// service stand-in, points the program at it through PELMAR_CHAT_BASE_URL and prints the demo
// accounts; the login screen is the stand-in's, and the printed account signs in and opens the
// workspace. WebKitWebDriver starts run.sh itself as the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeGatewayHome, repo, exe, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';

// No chat service configured: run.sh must start its own.
delete process.env.PELMAR_CHAT_BASE_URL;
const program = useProgram({
  home: makeGatewayHome, gateway: true, env: { PELMAR_EXE: exe }, program: path.join(repo, 'tools/run.sh'),
});
const { driver } = program;

const present = (css) => page.present(driver, css);
const textOf = (css) => page.textOf(driver, css);

test('run.sh starts the stand-in, and its printed demo account signs in', async () => {
  const said = await waitFor(() => {
    const match = program.output().match(/run: no chat service is configured; the local stand-in runs at (http:\/\/127\.0\.0\.1:\d+) \(PELMAR_CHAT_BASE_URL\)\./);
    return match ? match[1] : null;
  }, 'run.sh to start the chat service stand-in', 30000);
  const [, email, password] = program.output().match(/run: {3}(\S+@\S+) {2}password (\S+)\n/) ?? [];
  assert.ok(email && password, `a demo account is printed:\n${program.output()}`);
  assert.match(program.output(), new RegExp(`chat service: ${said.replaceAll('.', '\\.')} \\(from PELMAR_CHAT_BASE_URL\\)`));

  // The provider the newcomer enters in the wizard.
  await waitFor(() => present('[data-testid="ai-wizard"], [data-testid="app"]'), 'the first screen', 60000);
  const configured = await driver.bridge('configure_ai_provider', {
    provider: 'openai',
    apiKey: 'sk-make-run-test-0123456789',
    baseUrl: 'http://127.0.0.1:9/v1',
  });
  assert.deepEqual(configured, { ok: true, value: 'ok' });
  await page.reload(driver);

  // Only run.sh knows the stand-in's port: the login below reaches it through the run-time setting.
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen', 60000);
  await driver.type(await driver.find('input[placeholder="请输入ID号、邮箱或手机号"]'), email);
  await driver.type(await driver.find('input[placeholder="请输入密码"]'), password);
  await driver.click(await driver.find('button.auth-submit'));
  await waitFor(async () => !(await present('[data-testid="login-screen"]')), 'the login screen to close', 30000);
  await waitFor(async () => (await textOf('[data-testid="header-title"]')) === '# 综合', "the stand-in's first channel", 30000);

  const log = await (await fetch(`${said}/__admin/log`)).json();
  const logins = (Array.isArray(log) ? log : log.log ?? log.entries ?? []).filter((e) => e.pathname === '/api/auth/login');
  assert.deepEqual(logins.map((e) => [e.method, e.body?.account, e.status]), [['POST', email, 200]]);
});
