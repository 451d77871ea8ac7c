// The bot manager in the real program, against the chat service stand-in and the bundled gateway:
// a bot made from a template is a local agent with its identity file; a second bot from the same
// template gets an agent of its own and leaves the first agent's files as they were; a creation
// whose agent cannot be registered leaves neither a binding nor a bot on the service. The bot just
// made shows one online state in the bot manager, its detail and the member list, and its
// conversation opens once however quickly "发送私信" is pressed. The tooltip of a button that
// opens a dialog never stays over the dialog, whose first click reaches it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

let service;
const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: async () => {
    service = await startChatService();
  },
  stopped: () => service?.close(),
});
const { driver, display } = program;

const present = (css) => page.present(driver, css);
const textOf = (css) => page.textOf(driver, css);
const clickText = (scope, text) => page.clickText(driver, scope, text);

// Every file below a folder, by relative path, with its bytes.
function filesBelow(root) {
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files[path.relative(root, full)] = readFileSync(full).toString('base64');
    }
  };
  walk(root);
  return files;
}

const gatewayHome = () => path.join(program.home, '.openclaw');
const localAgentIds = async () => {
  const listed = await driver.bridge('list_agents');
  assert.equal(listed.ok, true, JSON.stringify(listed));
  return listed.value.map((agent) => agent.id);
};
const botsNamed = (name) => [...service.store.bots.values()].filter((bot) => bot.name === name);

test('signed in with the gateway connected, the bot manager opens', program.withOutput(async () => {
  await waitFor(() => present('[data-testid="ai-wizard"], [data-testid="app"]'), 'the first screen', 60000);
  const configured = await driver.bridge('configure_ai_provider', {
    provider: 'openai',
    apiKey: 'sk-bots-test-0123456789',
    baseUrl: 'http://127.0.0.1:9/v1',
  });
  assert.deepEqual(configured, { ok: true, value: 'ok' });
  await page.reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
  // The form comes once the remembered login has been looked up in the credential store.
  await page.signIn(driver, DEMO_ACCOUNTS.alice);

  // Registration takes the gateway's own request when the page is connected.
  await waitFor(async () => (await driver.bridge('get_connection_state')).value === 'Authenticated',
    'the gateway connection', 240000);
  await page.openBotManager(driver);
}));

// The tooltips shown, as screen rectangles: the page's own, and any mapped tooltip window of the
// toolkit.
async function tooltipsShown() {
  const shown = [];
  const own = await page.rectOf(driver, '[data-testid="tooltip"]');
  if (own) {
    const [x, y] = await page.screenPoint(display, own.x, own.y);
    shown.push({ kind: 'page', x, y, width: own.width, height: own.height });
  }
  const tree = await display.x('xwininfo', ['-root', '-children']);
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const type = await display.x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).catch(() => '');
    if (!type.includes('_NET_WM_WINDOW_TYPE_TOOLTIP')) continue;
    const { mapped, x, y, width, height } = await display.windowInfo(id);
    if (mapped) shown.push({ kind: 'toolkit', x, y, width, height });
  }
  return shown;
}

test("a button's tooltip never stays over the dialog it opens, and the dialog takes its first click", program.withOutput(async () => {
  // A local agent with no bot yet, for the bind dialog to offer.
  const made = await driver.bridge('register_openclaw_agent', { agentId: 'tipagent', agentName: '提示助手', identityContent: '- **Name:** 提示助手' });
  assert.deepEqual(made, { ok: true, value: 'tipagent' });
  const cases = [
    { button: '.bots-button[title^="如果你是龙虾高手"]', dialog: '[data-testid="create-bot-dialog"]' },
    { button: '.bots-button[title="绑定 OpenClaw Agent"]', dialog: '[data-testid="bind-dialog"]' },
  ];
  for (const { button, dialog } of cases) {
    // The pointer rests on the button until its tooltip shows.
    const r = await page.rectOf(driver, button);
    const [x, y] = await page.screenPoint(display, r.x + r.width / 2, r.y + r.height / 2);
    await display.x('xdotool', ['mousemove', '--sync', String(x - 4), String(y)]);
    await display.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
    const shown = await waitFor(async () => {
      const tips = await tooltipsShown();
      return tips.length === 1 && tips;
    }, `one tooltip of ${button}`);
    // Pressed with the pointer where it is: WebDriver's press, which the toolkit does not see.
    await driver.click(await driver.find(button));
    await waitFor(() => present(dialog), `${dialog} to open`);
    assert.deepEqual(await tooltipsShown(), [], `no tooltip over ${dialog}`);
    // The dialog's panel where the tooltip was takes the click.
    const panel = `${dialog} [role="dialog"]`;
    const p = await page.rectOf(driver, panel);
    const [px, py] = await page.screenPoint(display, p.x, p.y);
    const tip = shown[0];
    const [left, top] = [Math.max(tip.x, px), Math.max(tip.y, py)];
    const [right, bottom] = [Math.min(tip.x + tip.width, px + p.width), Math.min(tip.y + tip.height, py + p.height)];
    assert.ok(left < right && top < bottom, `the tooltip of ${button} lay over the dialog`);
    await driver.execute(`window.__pressed = null;
      document.addEventListener('pointerdown', (e) => { window.__pressed = e.target.closest(arguments[0]) !== null; }, { once: true, capture: true });`, [panel]);
    await display.x('xdotool', ['mousemove', '--sync', String(Math.round((left + right) / 2)), String(Math.round((top + bottom) / 2)), 'click', '1']);
    await waitFor(() => driver.execute('return window.__pressed;'), `the click where the tooltip was to reach ${dialog}`, 5000);
    if (dialog.includes('create-bot')) {
      await driver.execute(`document.querySelector('${dialog} [data-testid="create-bot-dialog-close"]').click();`);
      await waitFor(async () => !(await present(dialog)), `${dialog} to close`);
    }
  }
  // The bind dialog's first row takes its first click.
  const bindButton = '[data-testid="bind-dialog"] [data-testid="agent-row"] button.bots-button-primary';
  await waitFor(() => present(bindButton), 'an agent to bind', 30000)
    .catch(async (e) => assert.fail(`${e.message}: ${await page.textOf(driver, '[data-testid="bind-dialog"]')}`));
  await page.pointerClick(driver, display, bindButton);
  await waitFor(() => present('[data-testid="bind-dialog"] [data-testid="bind-name"]'), 'the binding view');
  // Closed from the binding view back to the list, then closed.
  await waitFor(() => driver.execute(
    `document.querySelector('[data-testid="bind-dialog-close"]')?.click();
     return document.querySelector('[data-testid="bind-dialog"]') === null;`), 'the bind dialog to close');
  // In the self-made dialog, the Agent ID field takes the click and the typing.
  await driver.click(await driver.find('.bots-button[title^="如果你是龙虾高手"]'));
  const agentId = '[data-testid="create-bot-dialog"] input.bots-mono';
  await waitFor(() => present(agentId), 'the self-made dialog');
  await page.pointerClick(driver, display, agentId);
  await display.x('xdotool', ['type', '--delay', '20', 'tipcheck']);
  await waitFor(async () => (await page.valueOf(driver, agentId)) === 'tipcheck', 'the Agent ID field to take the typing');
  assert.equal(await page.valueOf(driver, '[data-testid="create-bot-dialog"] input[placeholder="如：小助手"]'), '');
  await driver.execute('document.querySelector(\'[data-testid="create-bot-dialog-close"]\').click();');
  await waitFor(async () => !(await present('[data-testid="create-bot-dialog"]')), 'the self-made dialog to close');
}));

const createFromTemplate = (name) => page.createFromTemplate(driver, name);

test('a bot made from a template is a local agent with its identity file, bound on the service', program.withOutput(async () => {
  const agentId = await createFromTemplate('周报助手');
  assert.equal(agentId, 'zhoubaozhushou');
  assert.ok((await localAgentIds()).includes(agentId), 'list_agents names the new agent');
  const identity = await driver.bridge('read_openclaw_agent_file', { agentId, fileType: 'identity' });
  assert.deepEqual(identity, { ok: true, value: '- **Name:** 周报助手\n\n你是一位擅长整理周报的助手。' });
  const [bot] = botsNamed('周报助手');
  assert.ok(bot, 'the bot is on the service');
  assert.equal(service.store.bindingOf(bot.bot_id).agent_id, `openclaw/${agentId}`);
}));

test('the bot just made has one online state in the bot manager, its detail and the member list; 发送私信 pressed twice opens one conversation', program.withOutput(async () => {
  const [bot] = botsNamed('周报助手');
  // Reported online at once, not at the next presence tick.
  await waitFor(() => driver.execute(
    `return [...document.querySelectorAll('[data-testid="bot-device"].bots-device-current')].some((d) => d.textContent.includes('● 在线'));`,
  ), 'this machine online in the bot manager', 30000);
  await clickText('[data-testid="bot-tile"]', '周报助手');
  await waitFor(() => present('[data-testid="bot-detail"]'), 'the bot detail');
  await waitFor(async () => (await textOf('[data-testid="bot-status"]')) === '活跃', 'the state in the bot detail', 30000);
  const madeAt = await driver.execute(
    `return [...document.querySelectorAll('[data-testid="bot-detail"] dt')].find((dt) => dt.textContent === '创建时间')?.nextElementSibling?.textContent ?? '';`,
  );
  assert.notEqual(madeAt, '', 'the detail shows when the bot was made');

  const posted = () => service.requestsTo('/api/dm', 'POST').filter((r) => r.body?.participant_ids?.includes(bot.bot_id)).length;
  const before = posted();
  // Two presses before the first answer.
  await driver.execute(
    `const button = [...document.querySelectorAll('[data-testid="bot-detail"] button')].find((b) => b.textContent.includes('发送私信'));
     button.click();
     button.click();`,
  );
  await waitFor(async () => !(await present('[data-testid="user-settings"]')), 'the conversation on screen', 30000);
  const rows = () => driver.execute(
    `return [...document.querySelectorAll('.cl-row[data-testid^="conversation-"]')].filter((row) => row.textContent.includes('周报助手')).length;`,
  );
  await waitFor(async () => (await rows()) > 0, 'the conversation row');
  assert.equal(await rows(), 1, 'one conversation with the bot');
  assert.ok(posted() - before <= 1, 'at most one conversation request');
  await waitFor(async () => (await textOf('[data-testid="dm-profile-card"] .member-card-status')) === '在线',
    'the state in the member list', 30000);
  await page.openBotManager(driver);
}));

test('a second bot from the same template gets its own agent and leaves the first one unchanged', program.withOutput(async () => {
  const first = {
    workspace: filesBelow(path.join(gatewayHome(), 'workspace', 'zhoubaozhushou')),
    config: JSON.parse(readFileSync(path.join(gatewayHome(), 'openclaw.json'), 'utf8')).agents,
  };
  const agentId = await createFromTemplate('周报助手');
  assert.equal(agentId, 'zhoubaozhushou2');
  const agents = await localAgentIds();
  assert.ok(agents.includes('zhoubaozhushou') && agents.includes('zhoubaozhushou2'), JSON.stringify(agents));
  assert.deepEqual(filesBelow(path.join(gatewayHome(), 'workspace', 'zhoubaozhushou')), first.workspace);
  const entryOf = (agentsConfig, id) => agentsConfig.entries?.[id] ?? agentsConfig.list?.find((a) => a.id === id);
  const now = JSON.parse(readFileSync(path.join(gatewayHome(), 'openclaw.json'), 'utf8')).agents;
  assert.deepEqual(entryOf(now, 'zhoubaozhushou'), entryOf(first.config, 'zhoubaozhushou'));
  const bots = botsNamed('周报助手');
  assert.equal(bots.length, 2);
  assert.deepEqual(bots.map((b) => service.store.bindingOf(b.bot_id).agent_id).sort(),
    ['openclaw/zhoubaozhushou', 'openclaw/zhoubaozhushou2']);
}));

test('a creation whose agent cannot be registered leaves no binding and no bot on the service', program.withOutput(async () => {
  // A plain file where the new agent's workspace folder would go.
  mkdirSync(path.join(gatewayHome(), 'workspace'), { recursive: true });
  writeFileSync(path.join(gatewayHome(), 'workspace', 'blocked'), 'not a folder');
  const bindingsBefore = service.store.bindings.size;

  await clickText('[data-testid="bots-section"] button', '自主创建机器人');
  await waitFor(() => present('[data-testid="create-bot-dialog"]'), 'the self-made dialog');
  await driver.type(await driver.find('[data-testid="create-bot-dialog"] input[placeholder="如：小助手"]'), 'Blocked Bot');
  await driver.type(await driver.find('[data-testid="create-bot-dialog"] input.bots-mono'), 'blocked');
  await clickText('[data-testid="create-bot-dialog"] button', '创建并绑定');
  await waitFor(async () => (await textOf('[data-testid="create-bot-dialog"] .bots-error'))?.startsWith('本机 agent 创建失败：'),
    'the reason in the dialog', 60000);
  const reason = await textOf('[data-testid="create-bot-dialog"] .bots-error');
  assert.match(reason, /blocked/);
  assert.equal(await present('[data-testid="create-bot-dialog"]'), true, 'the dialog stays open');

  assert.deepEqual(botsNamed('Blocked Bot'), [], 'the bot made a moment before is gone again');
  assert.equal(service.store.bindings.size, bindingsBefore);
  const made = service.requestsTo('/api/user/bots', 'POST').filter((r) => r.body?.name === 'Blocked Bot');
  assert.equal(made.length, 1);
  assert.equal(readFileSync(path.join(gatewayHome(), 'workspace', 'blocked'), 'utf8'), 'not a folder');
  assert.ok(!(await localAgentIds()).includes('blocked'));
}));
