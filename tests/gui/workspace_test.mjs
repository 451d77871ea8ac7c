// The whole front end in the real program against the chat service stand-in: with an AI provider
// configured the wizard stays closed, the login screen signs a demo user in, the workspace opens
// the first community's first channel with its history, and a message written in the composer
// is stored by the chat service. Shift+Enter starts a new line wherever the caret is. A mention
// survives an attached file and an inserted emoji. Messages from someone else in a channel the
// user is not reading count up on the channel and its community until the channel is opened, and
// dragging a channel keeps the conversation the user is reading. A community renamed in its
// settings keeps its description.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { postAs } from './questions.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

let service;
const { driver } = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: async () => {
    service = await startChatService();
  },
  stopped: () => service?.close(),
});

const textOf = (css) => page.textOf(driver, css);
const present = (css) => page.present(driver, css);
const SHIFT_ENTER = '\uE008\uE007\uE000';
const LEFT = '\uE012';

const channelNamed = (name) => [...service.store.channels.values()].find((c) => c.name === name);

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
  await page.reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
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

test('Shift+Enter starts a new line at the caret, at the end of the text too, and the sent text holds the breaks', async () => {
  const css = '[data-testid="composer-editor"]';
  const editor = await driver.find(css);
  const field = () => driver.execute(
    `const el = document.querySelector(arguments[0]);
     return { text: el.textContent, height: el.getBoundingClientRect().height, lineHeight: parseFloat(getComputedStyle(el).lineHeight) };`,
    [css]);
  await driver.click(editor);
  await driver.type(editor, '第一行');
  const one = await field();
  assert.equal(one.text, '第一行');
  await driver.type(editor, SHIFT_ENTER);
  // The field grows by the new, still empty, line at once.
  await waitFor(async () => (await field()).height >= one.height + one.lineHeight, 'the field to grow by a line');
  await driver.type(editor, '第三行');
  assert.equal((await field()).text, '第一行\n第三行', 'typed on the new line');
  // A break in the middle, with the caret before the last line's text.
  await driver.type(editor, LEFT.repeat(3) + '第二行' + SHIFT_ENTER);
  await waitFor(async () => (await field()).text === '第一行\n第二行\n第三行', 'the second break before the last line');
  assert.ok((await field()).height >= one.height + 2 * one.lineHeight, 'three lines drawn');
  await driver.type(editor, '\uE007');
  const sent = await waitFor(
    () => service.log.find((entry) => entry.method === 'POST' && /\/messages$/.test(entry.pathname) && entry.body?.content?.includes('第三行')),
    'the message to reach the chat service', 30000);
  assert.equal(sent.body.content, '第一行\n第二行\n第三行');
  await waitFor(async () => (await field()).height <= one.height, 'the field to shrink back once sent');
});

test('a mention typed with a file attached and an emoji inserted reaches the chat service intact', async () => {
  const editor = await driver.find('[data-testid="composer-editor"]');
  await driver.click(editor);
  await driver.type(editor, '@小助');
  await waitFor(() => present('[data-testid="mention-row"]'), 'the mention popup with the bot');
  await driver.type(editor, '\uE007');
  await waitFor(() => present('[data-testid="composer-editor"] .mention'), 'the mention chip');
  // The chip is followed by a space already.
  await driver.type(editor, '看看这个');

  // The file goes through the page's own upload to the chat service.
  await driver.execute(
    `const input = document.querySelector('[data-testid="composer-file"]');
     const files = new DataTransfer();
     files.items.add(new File(['计划内容'], 'plan.txt', { type: 'text/plain' }));
     input.files = files.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await waitFor(async () => (await textOf('[data-testid="composer-editor"]'))?.includes('[文件: plan.txt]('),
    'the file link in the composer');
  await driver.click(await driver.find('button[title="表情"]'));
  await driver.click(await driver.find('[data-testid="emoji-panel"] button[title="😀"]'));

  assert.equal(await present('[data-testid="composer-editor"] .mention'), true, 'the chip is still a mention');
  await driver.click(editor);
  await driver.type(editor, '\uE007');

  const bot = [...service.store.bots.values()].find((b) => b.name === '小助手');
  assert.ok(bot, 'the demo bot');
  const sent = await waitFor(
    () => service.log.find((entry) => entry.method === 'POST' && /\/messages$/.test(entry.pathname) &&
      JSON.stringify(entry.body ?? '').includes('plan.txt')),
    'the message to reach the chat service', 30000);
  assert.equal(sent.status, 200);
  const { content, mentions } = sent.body;
  assert.match(content, /^@小助手 看看这个\[文件: plan\.txt\]\([^)]+\)😀$/);
  assert.deepEqual(mentions, [{ user_id: bot.bot_id, name: '小助手', offset: 0, length: 4 }]);
  assert.deepEqual(sent.body.mentioned_ids, [bot.bot_id]);
});

test("a mention and a plain message from someone else in a channel not on screen count on the channel and its community until it is opened", async () => {
  const { alice, bob } = DEMO_ACCOUNTS;
  const lobby = channelNamed('综合');
  const dev = channelNamed('开发');
  const community = [...service.store.communities.values()].find((c) => c.name === '演示社区');
  assert.equal(await textOf('[data-testid="header-title"]'), '# 综合');
  const mark = (css) => driver.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  const channelMark = () => mark(`[data-testid="unread-${dev.id}"]`);
  const communityMark = () => mark(`[data-testid="community-unread-${community.id}"]`);
  assert.deepEqual([await channelMark(), await communityMark()], [null, null]);

  // In the open channel: read at once, nothing counted.
  await postAs(service, bob, lobby.id, { content: '综合里的一句' });
  await waitFor(async () => (await textOf('[data-testid="message-list"]'))?.includes('综合里的一句'), 'the message in the open channel');
  await postAs(service, bob, dev.id, { content: '@alice 看看这个', mentioned_ids: [alice.id], mentions: [{ user_id: alice.id, name: 'alice', offset: 0, length: 6 }] });
  await waitFor(async () => (await channelMark()) === '1' && (await communityMark()) === '1', 'the mention to be counted');
  await postAs(service, bob, dev.id, { content: '还有一句' });
  await waitFor(async () => (await channelMark()) === '2' && (await communityMark()) === '2', 'the plain message to be counted');
  assert.equal(await mark(`[data-testid="unread-${lobby.id}"]`), null, 'the open channel counts nothing');

  await driver.click(await driver.find(`[data-testid="channel-row-${dev.id}"]`));
  await waitFor(async () => (await textOf('[data-testid="header-title"]')) === '# 开发', 'the channel to open');
  assert.deepEqual([await channelMark(), await communityMark()], [null, null]);
  await waitFor(() => service.requestsTo(`/api/channels/${dev.id}/read-status`, 'PUT').length > 0,
    'the read position to reach the chat service');
  // Back in 综合, as the next test begins.
  await driver.click(await driver.find(`[data-testid="channel-row-${lobby.id}"]`));
  await waitFor(async () => (await textOf('[data-testid="header-title"]')) === '# 综合', 'the lobby to open');
});

test('dragging a channel keeps the open conversation', async () => {
  const rowByName = (name) => driver.execute(
    `return [...document.querySelectorAll('[data-testid^="channel-row-"]')]
       .find((row) => row.textContent.includes(arguments[0]))?.getAttribute('data-testid') ?? null;`, [name]);
  const lobby = await rowByName('综合');
  const dev = await rowByName('开发');
  assert.ok(lobby && dev, 'both channel rows');
  await driver.click(await driver.find(`[data-testid="${dev}"]`));
  await waitFor(async () => (await textOf('[data-testid="header-title"]')) === '# 开发', 'the dev channel to open');

  // One drag event per script, so the page handles each before the next arrives.
  await driver.execute(`window.__drag = new DataTransfer();`);
  const fire = (type, row) => driver.execute(
    `document.querySelector('[data-testid="' + arguments[1] + '"]')
       .dispatchEvent(new DragEvent(arguments[0], { bubbles: true, cancelable: true, dataTransfer: window.__drag }));`,
    [type, row]);
  await fire('dragstart', lobby);
  await fire('dragover', dev);
  await fire('drop', dev);
  await fire('dragend', lobby);

  await waitFor(async () => !(await present('.sb-drag-over')), 'the drop to finish', 5000);
  // Give the workspace the moment in which it used to jump to the first channel.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await textOf('[data-testid="header-title"]'), '# 开发');
  assert.equal(await driver.execute(
    `return document.querySelector('[data-testid="' + arguments[0] + '"]').classList.contains('sb-active');`, [dev]), true);
});

test('a community renamed in its settings keeps its description after a page reload', async () => {
  const community = [...service.store.communities.values()].find((c) => c.name === '演示社区');
  community.description = '每周一起读一本书';
  const about = '.cs-form textarea';
  const openSettings = async () => {
    await page.reload(driver);
    // The remembered login of the first sign-in fills the form once it is read; sign in after it.
    await waitFor(async () => (await page.valueOf(driver, 'input[placeholder="请输入ID号、邮箱或手机号"]')) === DEMO_ACCOUNTS.alice.email,
      'the remembered account', 60000);
    await page.signIn(driver, DEMO_ACCOUNTS.alice);
    await driver.click(await driver.find('[data-testid="sidebar-header"]'));
    await waitFor(async () => (await page.valueOf(driver, about)) === '每周一起读一本书', 'the description in the settings', 30000);
  };
  await openSettings();
  await driver.execute(
    `const input = document.querySelector('.cs-form input.ui-input');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '读书会');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await page.clickText(driver, '.cs-form button', '保存修改');
  await waitFor(() => community.name === '读书会', 'the new name on the service', 30000);
  assert.equal(community.description, '每周一起读一本书');
  const saved = service.requestsTo(`/api/communities/${community.id}`, 'PUT').at(-1);
  assert.equal(saved?.body?.description, '每周一起读一本书');

  await openSettings();
  assert.equal(await page.valueOf(driver, '.cs-form input.ui-input'), '读书会');
});
