// The whole front end in the real program against the chat service stand-in: with an AI provider
// configured the wizard stays closed, the login screen signs a demo user in, the workspace opens
// the first community's first channel with its history, and a message written in the composer
// is stored by the chat service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, GATEWAY_PORT, gatewayEnv, makeGatewayHome, portOpen, waitFor } from './desktop.mjs';
import { startSession } from './webdriver.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

const display = new Display();
let service;
let session;
let driver;

const textOf = (css) => driver.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
const present = (css) => driver.execute('return document.querySelector(arguments[0]) !== null;', [css]);

before(async () => {
  assert.equal(await portOpen(GATEWAY_PORT), false, `port ${GATEWAY_PORT} is already taken; stop what holds it`);
  service = await startChatService();
  await display.start();
  const home = makeGatewayHome();
  session = await startSession(display, { home, env: gatewayEnv(home) });
  driver = session.driver;
});

after(async () => {
  await session?.stop();
  await display.stop();
  await service?.close();
  await waitFor(async () => !(await portOpen(GATEWAY_PORT)), `port ${GATEWAY_PORT} to be free again`, 15000);
});

test('a fresh machine shows the AI-provider wizard until a provider is configured', async () => {
  await waitFor(() => present('[data-testid="ai-wizard"], [data-testid="app"]'), 'the first screen', 60000);
  assert.equal(await present('[data-testid="app"]'), false, 'the workspace must wait for an AI provider');
  const configured = await driver.bridge('configure_ai_provider', {
    provider: 'openai',
    apiKey: 'sk-workspace-test-0123456789',
    baseUrl: 'http://127.0.0.1:9/v1',
  });
  assert.deepEqual(configured, { ok: true, value: 'ok' });
  assert.deepEqual(await driver.bridge('has_ai_provider'), { ok: true, value: true });
});

test('the login screen signs in against the chat service and the workspace opens its first channel', async () => {
  // The service's address is a setting of the page, read once as the page loads.
  await driver.execute(
    `localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));
     location.reload();`,
    [service.url],
  );
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen over the workspace', 60000);
  assert.equal(await present('[data-testid="app"]'), true);

  const { email, password } = DEMO_ACCOUNTS.alice;
  await driver.type(await driver.find('input[placeholder="请输入ID号、邮箱或手机号"]'), email);
  await driver.type(await driver.find('input[placeholder="请输入密码"]'), password);
  await driver.click(await driver.find('button.auth-submit'));

  await waitFor(async () => !(await present('[data-testid="login-screen"]')), 'the login screen to close', 30000);
  const logins = service.requestsTo('/api/auth/login', 'POST');
  assert.deepEqual(logins.map((entry) => [entry.body.login_type, entry.body.account, entry.status]), [['email', email, 200]]);

  // The signed-in user's communities replace the store's demo data; the first channel opens.
  await waitFor(async () => (await textOf('[data-testid="header-title"]')) === '# 综合',
    "the service's first channel to be opened", 30000);
  await waitFor(async () => (await textOf('[data-testid="message-list"]'))?.includes('欢迎来到演示社区！'),
    "the channel's history", 30000);
});

test('a message from the composer is stored by the chat service', async () => {
  const text = `端到端消息 ${Date.now()}`;
  const editor = await driver.find('[data-testid="composer-editor"]');
  await driver.click(editor);
  await driver.type(editor, text);
  await driver.type(editor, '\uE007');
  const sent = await waitFor(
    () => service.log.find((entry) => entry.method === 'POST' && JSON.stringify(entry.body ?? '').includes(text)),
    'the message to reach the chat service', 30000);
  const [, channelId] = /^\/api\/channels\/([^/]+)\/messages$/.exec(sent.pathname) ?? [];
  assert.ok(channelId, `posted to ${sent.pathname}`);
  assert.equal(sent.status, 200);
  const stored = service.store.messages.get(channelId).find((message) => message.content === text);
  assert.equal(stored?.sender_id, DEMO_ACCOUNTS.alice.id);
  await waitFor(async () => (await textOf('[data-testid="message-list"]'))?.includes(text), 'the message in the list');
});
