// One account's agents are not another's, in the real program with the chat service stand-in and
// the bundled gateway: alice makes a bot whose agent runs on this machine and signs out; bob signs
// in on the same machine, and his "绑定openclaw agent" shows her agent bound elsewhere with nothing
// to press, while the native commands refuse him binding, resetting or deleting it. Nothing bob
// writes to her bot, or to a bot of his that the chat service binds to her agent, starts a turn of
// her agent here; his own bot on this machine is still answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { postAs } from './questions.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';
import { startAiProvider } from '../../tools/stand-ins/ai-provider.mjs';

const { alice, bob } = DEMO_ACCOUNTS;
const REFUSAL = (id) => `agent ${id} 已绑定到其他账号的机器人，当前账号不能绑定、重置或删除它`;

// Each question carries a tag; the model answers "答复 <tag>".
const TAG = /T\d+/;
let service;
let provider;
let aliceAgent;
const program = useProgram({
  home: () => makeGatewayHome(provider.gatewayConfig()),
  gateway: true,
  prepare: async () => {
    provider = await startAiProvider({ reply: (question) => `答复 ${TAG.exec(question)?.[0] ?? '?'}` });
    service = await startChatService();
  },
  stopped: async () => {
    await service?.close();
    await provider?.close();
  },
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


// The bots' messages that answer a tag, in the conversation they were asked in or elsewhere.
const answersTo = (tag) => [...service.store.messages.values()].flat().filter((m) => service.store.bots.has(m.sender_id) && m.content.includes(`答复 ${tag}`));

test('alice makes a bot whose agent runs here; this machine records the agent as hers', program.withOutput(async () => {
  await waitFor(() => present('[data-testid="app"], [data-testid="login-screen"]'), 'the first screen', 60000);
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
  // Her own DM with her bot is answered by its agent here.
  const dm = service.store.addConversation({ dm_type: 'dm', initiator_id: alice.id, participant_ids: [bot.bot_id] }).conversation;
  await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30000);
  await postAs(service, alice, dm.id, { content: 'T9 私信问一下' });
  await waitFor(() => answersTo('T9').length > 0, "her bot's answer", 180000);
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

test("bob's DM and mention reach no agent of alice's on this machine; his own bot here still answers", program.withOutput(async () => {
  const { store } = service;
  const hash = (await driver.bridge('get_machine_hash')).value;
  const lobby = [...store.channels.values()].find((c) => c.name === '综合');
  const community = store.communities.get(lobby.community_id);
  const aliceBot = [...store.bots.values()].find((b) => b.name === '周报助手' && b.owner_id === alice.id);
  // A bot of bob's that the service binds to alice's agent here, and one bound to the main agent.
  const borrowed = store.addBot(bob.id, { name: '借用助手', machine_hash: hash });
  store.bindings.set(borrowed.bot_id, { bound: true, agent_id: `openclaw/${aliceAgent}`, agent_name: aliceAgent, device_id: hash });
  const own = store.addBot(bob.id, { name: '鲍勃助手', machine_hash: hash });
  store.bindings.set(own.bot_id, { bound: true, agent_id: 'openclaw/main', agent_name: 'main', device_id: hash });
  for (const bot of [aliceBot, borrowed, own]) {
    community.members.set(bot.bot_id, { user_id: bot.bot_id, role: 'bot', permission_level: 1, identity_group_id: null });
    lobby.members.add(bot.bot_id);
  }
  const dmWith = (bot) => store.addConversation({ dm_type: 'dm', initiator_id: bob.id, participant_ids: [bot.bot_id] }).conversation;
  const [aliceBotDm, borrowedDm, ownDm] = [aliceBot, borrowed, own].map(dmWith);

  // A fresh sign-in of bob's reads his conversations and this machine's bots of his.
  await driver.click(await driver.find('[data-testid="bind-dialog-close"]'));
  await waitFor(async () => !(await present('[data-testid="bind-dialog"]')), 'the bind dialog to close', 30000);
  await signOut();
  await page.signIn(driver, bob);
  await waitFor(() => service.realtime.registered(bob.id) > 0, "bob's realtime socket", 30000);
  await waitFor(async () => (await driver.bridge('read_pelmar_config', { key: 'bot_ids' })).value?.bot_ids?.includes(own.bot_id),
    "bob's bots of this machine", 30000);
  await waitFor(async () => (await driver.execute("return document.querySelector('#gateway-status')?.dataset.state ?? '';")) === 'authenticated',
    'the gateway', 180000);

  // From his composer, in his conversation with alice's bot.
  await driver.execute("document.querySelector('[data-testid=\"show-conversations\"]').click();");
  const row = `[data-testid="conversation-${aliceBotDm.id}"]`;
  await waitFor(() => present(row), "bob's conversation with alice's bot", 30000);
  await driver.execute('document.querySelector(arguments[0]).click();', [row]);
  await waitFor(async () => (await driver.execute('return document.querySelector(arguments[0])?.classList.contains("cl-active") ?? false;', [row])),
    'the conversation open', 30000);
  const editor = await driver.find('[data-testid="composer-editor"]');
  await driver.click(editor);
  await driver.type(editor, 'T0 私信问一下');
  await driver.type(editor, '\uE007');
  await waitFor(() => (store.messages.get(aliceBotDm.id) ?? []).some((m) => m.sender_id === bob.id && m.content.includes('T0')),
    'the composer message on the service', 30000);

  // Written by bob on another device: each comes to this sign-in over the realtime socket.
  await postAs(service, bob, aliceBotDm.id, { content: 'T1 私信问一下' });
  await postAs(service, bob, borrowedDm.id, { content: 'T2 私信问一下' });
  await postAs(service, bob, lobby.id, { content: `@${aliceBot.name} T3 现在怎么样？`, mentioned_ids: [aliceBot.bot_id] });
  await postAs(service, bob, lobby.id, { content: `@${borrowed.name} T4 现在怎么样？`, mentioned_ids: [borrowed.bot_id] });
  // Then to his own bot: the lobby's messages are taken in one after another, so once T5 is
  // answered T3 and T4 were decided; T6 is written after T0 to T2 and goes the longer way.
  await postAs(service, bob, lobby.id, { content: `@${own.name} T5 现在怎么样？`, mentioned_ids: [own.bot_id] });
  await postAs(service, bob, ownDm.id, { content: 'T6 私信问一下' });
  await waitFor(() => answersTo('T5').length > 0 && answersTo('T6').length > 0, "bob's own bot's answers", 180000);

  const asked = provider.asked().map((text) => TAG.exec(text)?.[0]).filter(Boolean);
  assert.deepEqual([...new Set(asked)].sort(), ['T5', 'T6', 'T9'], "the model was asked only what went to bob's own bot (and alice's own question)");
  for (const tag of ['T0', 'T1', 'T2', 'T3', 'T4']) assert.deepEqual(answersTo(tag), [], `no answer to ${tag}`);
  assert.equal(JSON.parse(record().text).agents[aliceAgent].account, alice.id);
}));
