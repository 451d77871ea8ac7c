// The first run in the real window: a fresh home (nothing in the gateway's home, no upgrade
// marker), the bundled gateway started by the program and a local OpenAI-compatible provider.
// The page reloads while its connect still waits for the starting gateway, then the wizard
// saves the provider while that gateway starts. The program must end with one authenticated
// connection to a gateway that runs the saved configuration, without a start the gateway gave
// up on and without waiting for a time-out. Then a bot made in the bot manager answers a
// mention in a channel, once, through that provider.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeHome, portOpen, sleep, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import { createFromTemplate, openBotManager, present, reload, signIn } from './page.mjs';
import { startAiProvider } from '../../tools/stand-ins/ai-provider.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

const ANSWER = '周报助手收到，马上整理。';
const INSPECTOR_PORT = 9229;

// A fresh home; only npm is a stand-in, so the legacy clean-up never touches the machine's
// global packages.
function makeFreshHome() {
  const dir = makeHome();
  mkdirSync(path.join(dir, 'bin'));
  writeFileSync(path.join(dir, 'bin/npm'), '#!/bin/sh\necho undefined\n');
  chmodSync(path.join(dir, 'bin/npm'), 0o755);
  return dir;
}

const count = (text, part) => text.split(part).length - 1;
// The time of the last log line holding `part` (both logs stamp their lines with an offset, and
// colour them).
const stampOf = (text, part) => {
  // eslint-disable-next-line no-control-regex
  const line = text.replace(/\x1b\[[0-9;]*m/g, '').split('\n').filter((l) => l.includes(part)).at(-1);
  return line ? Date.parse(line.split(/\s/)[0]) : Number.NaN;
};

describe('first run', () => {
  let provider;
  let service;
  const program = useProgram({
    home: makeFreshHome,
    gateway: true,
    prepare: async () => {
      provider = await startAiProvider({ key: 'sk-first-run', reply: () => ANSWER });
      service = await startChatService();
    },
    stopped: async () => {
      await provider?.close();
      await service?.close();
    },
  });
  const { driver } = program;

  const gatewayState = () => driver.execute(
    `const part = document.querySelector('#gateway-status'); return part ? part.dataset.state : null;`,
  );
  const shown = async (css) => {
    try {
      return await driver.find(css);
    } catch {
      return null;
    }
  };
  test('the wizard saves during the gateway start, and the page connects once', program.withOutput(async () => {
    // The program starts the gateway itself at launch; the page's connect joins that start.
    await waitFor(async () => (await gatewayState()) === 'connecting', 'the page to start connecting', 60000);
    assert.equal(existsSync(path.join(program.home, '.openclaw/openclaw.json')), true, 'the start writes what the gateway needs');
    // A reload while the connect waits: its new connect must join the one in flight.
    await reload(driver);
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
    const connected = Date.now();
    const output = program.output();
    const log = program.gatewayLog();
    // For the closing note only; the goal is measured by the first-run benchmark.
    const spawned = stampOf(output, 'spawning bundled gateway');
    const ready = stampOf(log, '[gateway] ready');
    console.log(`save to connected: ${connected - saved} ms; the serving gateway's start to ready: ${ready - spawned} ms`);

    // One authenticated connection, one handshake: the reloaded page joined the first connect.
    const accepted = output.split('\n').filter((line) => line.includes('Received hello: ') && line.includes('hello-ok'));
    assert.equal(accepted.length, 1, `accepted hellos:\n${accepted.join('\n')}`);
    assert.ok(output.includes('connect_gateway: joining the connect in flight'), 'the second connect joined the first');
    // No start the gateway abandoned, no time-out on the way, and no inspector.
    assert.equal(count(log, 'refusing to report the gateway ready'), 0);
    assert.equal(count(output, '继续尝试连接'), 0);
    assert.equal(count(log, 'Debugger listening'), 0);
    // The gateway that serves read the saved provider, and its agents use it.
    const config = JSON.parse(readFileSync(path.join(program.home, '.openclaw/openclaw.json'), 'utf8'));
    assert.equal(config.models.providers.custom.baseUrl, `${provider.url}/v1`);
    assert.equal(config.agents.defaults.model.primary, 'custom/stand-in');
    assert.deepEqual(await driver.bridge('get_connection_state'), { ok: true, value: 'Authenticated' });
  }));

  test('a bot made in the bot manager answers a mention in a channel once', program.withOutput(async () => {
    const alice = DEMO_ACCOUNTS.alice;
    await reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
    await signIn(driver, alice);
    await waitFor(async () => (await gatewayState()) === 'authenticated', 'the reloaded page to be connected', 60000);
    await openBotManager(driver);
    const agentId = await createFromTemplate(driver, '周报助手');

    // The registration opened no inspector, and the gateway serves the new agent.
    assert.equal(await portOpen(INSPECTOR_PORT), false, `something listens on ${INSPECTOR_PORT}`);
    assert.equal(count(program.gatewayLog(), 'Debugger listening'), 0);
    const listed = await driver.bridge('list_agents');
    assert.ok(listed.ok && listed.value.some((agent) => agent.id === agentId), JSON.stringify(listed));
    const bot = [...service.store.bots.values()].find((b) => b.name === '周报助手');
    assert.equal(service.store.bindingOf(bot.bot_id).agent_id, `openclaw/${agentId}`);

    // Alice adds the bot to the lobby, where bob mentions it; alice's machine runs its agent.
    await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30000);
    const lobby = [...service.store.channels.values()].find((c) => c.name === '综合');
    const post = async (account, route, body) => {
      const response = await fetch(`${service.url}${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${service.signIn(account.id)}` },
        body: JSON.stringify(body),
      });
      assert.equal(response.status, 200, `${route}: ${await response.text()}`);
    };
    await post(alice, `/api/communities/${lobby.community_id}/bots`, { bot_id: bot.bot_id, channel_ids: [lobby.id] });
    const question = '这周的周报写好了吗？';
    await post(DEMO_ACCOUNTS.bob, `/api/channels/${lobby.id}/messages`,
      { content: `@${bot.name} ${question}`, mentioned_ids: [bot.bot_id] });
    const answers = () => (service.store.messages.get(lobby.id) ?? []).filter((m) => m.sender_id === bot.bot_id);
    await waitFor(() => answers().length > 0, "the bot's answer in the channel", 120000);
    // The gateway may put its own context in the last turn: the question is somewhere in the request.
    const chats = provider.requests.filter((r) => r.path === '/v1/chat/completions');
    assert.ok(chats.some((r) => JSON.stringify(r.body).includes(question)), 'the agent asked the provider the question');
    // Once: a second connection or a second handler would answer again shortly after.
    await sleep(5000);
    assert.deepEqual(answers().map((m) => m.content), [ANSWER]);
    assert.equal(await present(driver, '[data-testid="app"]'), true);
  }));
});
