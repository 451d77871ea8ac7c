// Signing out in the real program against the chat service stand-in, the real bundled gateway and
// a stand-in model provider: while alice is signed in this machine takes a mention of her bot on;
// after she signs out (and bob signs in) the window and the page's storage show nothing of hers,
// and a mention of her bot gets no answer from this machine. Her conversation load and an agent
// answer of her bot that are still on their way when bob signs in change nothing of his.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeGatewayHome, sleep, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';
import { startAiProvider } from '../../tools/stand-ins/ai-provider.mjs';

const ANSWER = '小助手已收到';
// Alice's own data: a community of hers alone, a DM with carol, a notification, a draft.
const SECRET = '只给爱丽丝看的秘密';
const CAROL_DM = '卡罗尔的私信内容';
const NOTIFICATION = '加个好友吧';
const DRAFT = '爱丽丝没发出的草稿';
const PRIVATE_COMMUNITY = '爱丽丝的私人空间';

let service;
let provider;
// When the agent was asked about the mention that is answered after the switch.
const LATE_MENTION = '慢慢回答';
let lateAskedAt = null;
let bot;
let lobby;

const present = (css) => page.present(driver, css);
// Everything the user could see, and everything the page keeps for the next start.
const pageText = () => driver.execute('return document.body.innerText;');
// Every entry of the page's local and session storage.
const storedState = () => driver.execute(`
  const all = {};
  for (const [name, storage] of [['local', localStorage], ['session', sessionStorage]])
    for (let i = 0; i < storage.length; i += 1) all[name + ':' + storage.key(i)] = storage.getItem(storage.key(i));
  return JSON.stringify(all);`);
const botMessages = (after) => (service.store.messages.get(lobby.id) ?? []).filter((m) => m.sender_id === bot.bot_id && m.timestamp >= after);

async function mentionAsBob(text) {
  const token = service.signIn(DEMO_ACCOUNTS.bob.id);
  const response = await fetch(`${service.url}/api/channels/${lobby.id}/messages`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ content: `@${bot.name} ${text}`, mentioned_ids: [bot.bot_id] }),
  });
  assert.equal(response.status, 200);
  return Date.now();
}

const signIn = (account) => page.signIn(driver, account);

async function signOut() {
  await driver.click(await driver.find('[data-testid="user-badge"]'));
  await driver.click(await driver.find('button.settings-signout'));
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen after signing out', 30000);
}

// The page's DEBUG lines from now on (the page's own console, read back).
const captureDebug = () => driver.execute(
  `window.__debugLines = [];
   const debug = console.debug.bind(console);
   console.debug = (...args) => { window.__debugLines.push(args.join(' ')); debug(...args); };`,
);
const debugLines = () => driver.execute('return window.__debugLines ?? [];');

const program = useProgram({
  home: () => makeGatewayHome(provider.gatewayConfig()),
  gateway: true,
  prepare: async () => {
    provider = await startAiProvider({
      reply: (text) => {
        if (text.includes(LATE_MENTION)) lateAskedAt ??= Date.now();
        return ANSWER;
      },
    });
    service = await startChatService();
    const { store } = service;
    const alice = DEMO_ACCOUNTS.alice;
    const carol = DEMO_ACCOUNTS.carol;
    lobby = [...store.channels.values()].find((c) => c.name === '综合');
    bot = [...store.bots.values()].find((b) => b.owner_id === alice.id);
    const own = store.addCommunity({ name: PRIVATE_COMMUNITY, owner_id: alice.id });
    const hidden = store.addChannel(own.id, { name: '私密' });
    store.addMessage(hidden.id, { sender_id: alice.id, content: SECRET });
    const { conversation } = store.addConversation({ dm_type: 'dm', initiator_id: carol.id, participant_ids: [alice.id] });
    store.addMessage(conversation.id, { sender_id: carol.id, content: CAROL_DM });
  },
  started: async () => {
    // Alice's bot runs its agent on this machine.
    const hash = await program.driver.bridge('get_machine_hash');
    assert.equal(hash.ok, true);
    service.store.bindings.set(bot.bot_id, { bound: true, agent_id: 'openclaw/main', agent_name: 'main', device_id: hash.value });
    bot.machine_hash = hash.value;
  },
  stopped: async () => {
    await service?.close();
    await provider?.close();
  },
});
const { driver } = program;

test('signed in, alice sees her data and this machine answers a mention of her bot', program.withOutput(async () => {
  await waitFor(() => present('[data-testid="app"], [data-testid="login-screen"]'), 'the workspace', 90000);
  // The login screen was already up before the reload.
  await page.reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
  await signIn(DEMO_ACCOUNTS.alice);
  await waitFor(async () => (await storedState()).includes(NOTIFICATION), "alice's notification", 30000);
  await waitFor(async () => (await pageText()).includes('欢迎来到演示社区！'), "the channel's history", 30000);
  const editor = await driver.find('[data-testid="composer-editor"]');
  await driver.click(editor);
  await driver.type(editor, DRAFT);

  // The gateway must be up and alice's socket registered before the mention can be answered.
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.alice.id) > 0, "alice's realtime socket", 30000);
  await waitFor(async () => (await driver.execute(
    "return document.querySelector('#gateway-status')?.dataset.state ?? '';")) === 'authenticated', 'the gateway', 180000);
  await mentionAsBob('在吗？');
  // This machine took the mention on: its bot shows working in alice's window (it passed the
  // binding and device checks, and its agent is being asked through the gateway).
  await waitFor(() => present('[data-testid="bot-activity"]'), "alice's bot working on the mention", 60000);
}));

test('after alice signs out and bob signs in, nothing of hers shows or stays, and her bot is not answered here', program.withOutput(async () => {
  await signOut();
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.alice.id) === 0, "alice's realtime socket to close", 15000);

  const stored = await storedState();
  for (const text of [SECRET, CAROL_DM, NOTIFICATION, DRAFT, '欢迎来到演示社区！', ANSWER]) {
    assert.equal(stored.includes(text), false, `the stored state still holds "${text}"`);
  }

  // Sent while nobody is signed in, then again once bob is.
  const signedOut = await mentionAsBob('你还在吗？');
  await signIn(DEMO_ACCOUNTS.bob);
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.bob.id) > 0, "bob's realtime socket", 30000);
  await mentionAsBob('有人吗？');

  const shown = await pageText();
  for (const text of [SECRET, CAROL_DM, NOTIFICATION, DRAFT, PRIVATE_COMMUNITY]) {
    assert.equal(shown.includes(text), false, `bob's window shows "${text}"`);
  }
  const storedForBob = await storedState();
  for (const text of [SECRET, CAROL_DM, NOTIFICATION, DRAFT]) {
    assert.equal(storedForBob.includes(text), false, `the stored state for bob holds "${text}"`);
  }

  // No bot works on a mention here for bob, and nothing answers in the bot's name.
  await sleep(30000);
  assert.equal(await present('[data-testid="bot-activity"]'), false, "alice's bot works in bob's window");
  assert.deepEqual(botMessages(signedOut).map((m) => m.content), []);
  assert.equal(provider.asked().some((text) => text.includes('你还在吗？') || text.includes('有人吗？')), false,
    'the agent was asked after the sign-out');
  assert.equal(service.realtime.frames.some((entry) => entry.t >= signedOut && entry.frame?.bot_id === bot.bot_id), false,
    'this machine sent a message as the bot after the sign-out');
}));

test("alice's conversation load and her bot's answer, still on their way when bob signs in, change nothing of his", program.withOutput(async () => {
  const alice = DEMO_ACCOUNTS.alice;
  await signOut();
  await captureDebug();
  // Her conversation list is answered only once bob is signed in.
  service.delayNext('/api/dm/list', { user: alice.id, times: 10 });
  await signIn(alice);
  await waitFor(() => service.held('/api/dm/list') >= 2, "alice's conversation loads to be held", 30000);
  await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30000);

  // Her bot's answer is being handled (its bots are being looked up) when she leaves.
  service.delayNext('/api/user/bots', { user: alice.id, times: 50, match: (entry) => lateAskedAt !== null && !entry.query.machine_hash });
  await mentionAsBob(LATE_MENTION);
  await waitFor(() => service.held('/api/user/bots') >= 1, "the answer of alice's bot in hand", 120000);

  await signOut();
  const switchedAt = Date.now();
  await signIn(DEMO_ACCOUNTS.bob);
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.bob.id) > 0, "bob's realtime socket", 30000);
  assert.ok(service.release() >= 3, 'the held answers were still held at the switch');

  const dropped = (what) => `[Session] ${what} arrived after its sign-in ended, dropped`;
  for (const what of ['agent answer', 'conversations', 'conversation list']) {
    await waitFor(async () => (await debugLines()).includes(dropped(what)), `alice's late ${what} to be dropped`, 30000);
  }
  const shown = await pageText();
  const stored = await storedState();
  for (const text of [CAROL_DM, SECRET, ANSWER]) {
    assert.equal(shown.includes(text), false, `bob's window shows "${text}"`);
    assert.equal(stored.includes(text), false, `the stored state for bob holds "${text}"`);
  }
  assert.deepEqual(botMessages(switchedAt).map((m) => m.content), []);
  const sentAsTheBot = service.realtime.frames.filter((entry) => entry.t >= switchedAt && entry.frame?.bot_id === bot.bot_id);
  assert.deepEqual(sentAsTheBot, [], "alice's bot answered on bob's socket");
}));
