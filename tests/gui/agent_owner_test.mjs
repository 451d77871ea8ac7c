// One account's agents are not another's, in the real program with the chat service stand-in and
// the bundled gateway: alice makes a bot whose agent runs on this machine and signs out; bob signs
// in on the same machine, and his "绑定openclaw agent" shows her agent bound elsewhere with nothing
// to press, while the native commands refuse him binding, resetting or deleting it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

const { alice, bob } = DEMO_ACCOUNTS;
const REFUSAL = (id) => `agent ${id} 已绑定到其他账号的机器人，当前账号不能绑定、重置或删除它`;

let service;
let aliceAgent;
const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: async () => {
    service = await startChatService();
  },
  stopped: () => service?.close(),
});
const { driver } = program;
const present = (css) => page.present(driver, css);
const record = () => {
  const file = path.join(program.home, '.pelmar/agents.owners.json');
  return existsSync(file) ? { text: readFileSync(file, 'utf8'), mode: statSync(file).mode & 0o777 } : null;
};

// From the open settings window, where the bot manager is.
async function signOut() {
  await driver.click(await driver.find('button.settings-signout'));
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen after signing out', 30000);
}

test('alice makes a bot whose agent runs here; this machine records the agent as hers', program.withOutput(async () => {
  await waitFor(() => present('[data-testid="ai-wizard"], [data-testid="app"], [data-testid="login-screen"]'), 'the first screen', 60000);
  const configured = await driver.bridge('configure_ai_provider', {
    provider: 'openai',
    apiKey: 'sk-owner-test-0123456789',
    baseUrl: 'http://127.0.0.1:9/v1',
  });
  assert.deepEqual(configured, { ok: true, value: 'ok' });
  await page.reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
  await page.signIn(driver, alice);
  await waitFor(async () => (await driver.bridge('get_connection_state')).value === 'Authenticated', 'the gateway connection', 240000);
  await page.openBotManager(driver);
  aliceAgent = await page.createFromTemplate(driver, '周报助手');
  const [bot] = [...service.store.bots.values()].filter((b) => b.name === '周报助手' && b.owner_id === alice.id);
  assert.ok(bot, "alice's bot is on the service");
  const kept = await waitFor(record, 'the record of the binding');
  assert.equal(kept.mode, 0o600);
  assert.deepEqual(JSON.parse(kept.text).agents[aliceAgent], { account: alice.id, bot: bot.bot_id });
  await signOut();
}));

test("bob sees alice's agent bound elsewhere, cannot bind it, and a forced reset or deletion is refused", program.withOutput(async () => {
  await page.signIn(driver, bob);
  await page.openBotManager(driver);
  await page.clickText(driver, '[data-testid="bots-section"] button', '绑定openclaw agent');
  const row = `[...document.querySelectorAll('[data-testid="agent-row"]')].find((r) => r.querySelector('code')?.textContent === arguments[0])`;
  await waitFor(() => driver.execute(`return Boolean(${row});`, [aliceAgent]), "alice's agent in bob's list", 60000);
  const shown = await driver.execute(
    `const r = ${row};
     return { text: r.textContent, buttons: r.querySelectorAll('button').length, count: document.querySelector('[data-testid="bind-count"]')?.textContent };`,
    [aliceAgent],
  );
  assert.match(shown.text, /已绑定其他账号/);
  assert.equal(shown.buttons, 0, 'nothing to press on her agent');
  const [bound, total] = shown.count.trim().split(' ')[0].split('/').map(Number);
  assert.ok(bound >= 1 && bound <= total, shown.count);

  // The page is not the only guard: the commands refuse bob whatever the page sends.
  const reset = await driver.bridge('clear_agent_sessions', { agentId: aliceAgent, account: bob.id });
  assert.deepEqual(reset, { ok: false, error: REFUSAL(aliceAgent) });
  const claimed = await driver.bridge('claim_openclaw_agent', { agentId: aliceAgent, account: bob.id, botId: '999999999' });
  assert.deepEqual(claimed, { ok: false, error: REFUSAL(aliceAgent) });
  const deleted = await driver.bridge('delete_openclaw_agent', { agentId: aliceAgent, account: bob.id });
  assert.deepEqual(deleted, { ok: false, error: REFUSAL(aliceAgent) });
  const listed = await driver.bridge('list_agents', { account: bob.id });
  assert.equal(listed.value.find((a) => a.id === aliceAgent)?.boundElsewhere, true);
  assert.ok(existsSync(path.join(program.home, '.openclaw/workspace', aliceAgent)), "alice's agent is still there");
  assert.equal(JSON.parse(record().text).agents[aliceAgent].account, alice.id);
}));
