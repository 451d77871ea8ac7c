// Signing out in the real program against the chat service stand-in, the real bundled gateway and
// a stand-in model provider: while alice is signed in this machine takes a mention of her bot on;
// after she signs out (and bob signs in) the window and the page's storage show nothing of hers,
// her bot shows offline to bob, and a mention of her bot gets no answer from this machine. Her
// conversation list, profile save, open conversation's history, sent message and an agent answer
// of her bot that are still on their way when bob signs in (after she signed out, or her sign-in
// expired) change nothing of his, and a late 401 to her token does not sign him out.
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
// What alice types, sends and deletes in her last sign-in, answered only once bob is signed in.
const TYPED_NAME = '爱丽丝改的新名字';
const SENT_TEXT = '爱丽丝最后发的一句';
const DELETED_BOT = '待删机器人';
const ALICE_EXP = 98765;
// Who starts a conversation with alice while her bot deletion is under way.
const EVE = '伊芙同学';
// Who starts a conversation with alice in her last sign-in.
const DAVE = '大卫同学';

let service;
let provider;
// When the agent was asked about the mention that is answered after the switch.
const LATE_MENTION = '慢慢回答';
let lateAskedAt = null;
let bot;
let lobby;
let carolDm;
let doomedBot;
// Bob's conversation with alice (the stand-in's demo data).
let bobsConversation;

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
  if (!(await present('button.settings-signout'))) await driver.click(await driver.find('[data-testid="user-badge"]'));
  await driver.click(await driver.find('button.settings-signout'));
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen after signing out', 30000);
}

// From now on the page notes every chat-service answer it reads, with the token it was asked
// with, one task after the read: by then the code that awaited the answer has run.
const watchAnswers = () => driver.execute(
  `window.__answers = [];
   const fetch = window.fetch.bind(window);
   window.fetch = async (input, init = {}) => {
     const note = {
       method: init.method ?? 'GET',
       path: new URL(typeof input === 'string' ? input : input.url).pathname,
       token: (new Headers(init.headers).get('Authorization') ?? '').replace(/^Bearer /, ''),
     };
     let response;
     try {
       response = await fetch(input, init);
     } catch (error) {
       window.__answers.push({ ...note, status: 'no answer: ' + error });
       throw error;
     }
     note.status = response.status;
     for (const read of ['json', 'text']) {
       const original = response[read].bind(response);
       response[read] = () => original().finally(() => setTimeout(() => window.__answers.push(note), 0));
     }
     return response;
   };`,
);
// Forgets the answers noted so far.
const forgetAnswers = () => driver.execute('window.__answers = [];');
// The answers to `method path`, asked with one of `tokens`, the page has read since the last forget: their statuses.
const answersRead = (tokens, method, path) => driver.execute(
  'return window.__answers.filter((a) => arguments[0].includes(a.token) && a.method === arguments[1] && a.path === arguments[2]).map((a) => a.status);',
  [tokens, method, path],
);
// Every token the chat service gave a user so far.
const tokensOf = (userId) => [...service.store.tokens].filter(([, id]) => id === userId).map(([token]) => token);
// Lets every held answer go and waits until the page has read each of them; `held` gives how many
// must come per [method, path].
async function answerHeld(tokens, held) {
  await forgetAnswers();
  assert.ok(service.release() >= held.reduce((sum, [, , count]) => sum + count, 0), 'the held answers were still held at the switch');
  for (const [method, path, count] of held) {
    await waitFor(async () => (await answersRead(tokens, method, path)).length >= count, `the late answers to ${method} ${path} in the page`, 30000);
    // Each one answered, not given up by the page's own time limit before it was let go.
    for (const status of await answersRead(tokens, method, path)) assert.equal(typeof status, 'number', `${method} ${path}: ${status}`);
  }
}
// The page's stored store ("pelmar-state"), parsed.
const storedStore = () => driver.execute("return JSON.parse(localStorage.getItem('pelmar-state') ?? '{}').state ?? null;");
// Bob's window, store and storage hold none of `texts` and not alice's conversation with carol;
// his own conversation list shows (it loads at his sign-in only, so a late list of hers would stay).
async function bobHoldsNothingOf(texts) {
  const shown = await pageText();
  const stored = await storedState();
  for (const text of texts) {
    assert.equal(shown.includes(text), false, `bob's window shows "${text}"`);
    assert.equal(stored.includes(text), false, `the stored state for bob holds "${text}"`);
  }
  assert.equal(stored.includes(carolDm.id), false, "the stored state for bob holds alice's conversation with carol");
  assert.equal((await storedStore()).dataOwnerId, DEMO_ACCOUNTS.bob.id, "the stored data is not bob's");
  await driver.click(await driver.find('[data-testid="show-conversations"]'));
  await waitFor(() => present(`[data-testid="conversation-${bobsConversation.id}"]`), "bob's own conversation in his list", 30000);
  assert.equal(await present(`[data-testid="conversation-${carolDm.id}"]`), false, "bob's list shows alice's conversation with carol");
  const listed = await pageText();
  for (const text of texts) assert.equal(listed.includes(text), false, `bob's conversation list shows "${text}"`);
}
// The background of a member's presence dot in the member list, or null while the row is not shown.
const memberDot = (id) => driver.execute(
  `const dot = document.querySelector('[data-testid="member-row"][data-member-id="' + arguments[0] + '"] [data-testid="member-dot"]');
   return dot ? getComputedStyle(dot).backgroundColor : null;`,
  [id],
);
const ONLINE_DOT = 'rgb(35, 165, 90)';
const OFFLINE_DOT = 'rgb(128, 132, 142)';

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
    carolDm = conversation;
    doomedBot = service.addBot(alice.id, { name: DELETED_BOT });
    Object.assign(store.users.get(alice.id), { exp: ALICE_EXP, status: 'busy' });
    bobsConversation = [...store.conversations.values()].find((c) => c.members.includes(DEMO_ACCOUNTS.bob.id));
  },
  started: async () => {
    // Alice's bot runs its agent on this machine.
    const hash = await program.driver.bridge('get_machine_hash');
    assert.equal(hash.ok, true);
    service.store.bindings.set(bot.bot_id, { bound: true, agent_id: 'openclaw/main', agent_name: 'main', device_id: hash.value });
    bot.machine_hash = hash.value;
    doomedBot.machine_hash = hash.value;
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
  assert.equal(service.store.bots.get(bot.bot_id).online, true, "alice's bot online while she is signed in");
  await signOut();
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.alice.id) === 0, "alice's realtime socket to close", 15000);
  // Reported offline by the sign-out itself (nothing of hers reports presence after it), so nobody
  // sees a bot online that cannot answer. The report and the socket's close travel apart.
  await waitFor(() => service.store.bots.get(bot.bot_id).online === false, "alice's bot to be reported offline by her sign-out", 15000);

  const stored = await storedState();
  for (const text of [SECRET, CAROL_DM, NOTIFICATION, DRAFT, '欢迎来到演示社区！', ANSWER]) {
    assert.equal(stored.includes(text), false, `the stored state still holds "${text}"`);
  }

  // Sent while nobody is signed in, then again once bob is.
  const signedOut = await mentionAsBob('你还在吗？');
  await signIn(DEMO_ACCOUNTS.bob);
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.bob.id) > 0, "bob's realtime socket", 30000);
  await mentionAsBob('有人吗？');
  // Bob sees alice's bot offline in the channel's member list (his own row, online, shows the list is loaded).
  await waitFor(async () => (await memberDot(DEMO_ACCOUNTS.bob.id)) === ONLINE_DOT, "bob's own row online in the member list", 30000);
  assert.equal(await memberDot(bot.bot_id), OFFLINE_DOT, "bob sees alice's bot online");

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

test("alice's conversation list and her bot's answer, still on their way when bob signs in, change nothing of his", program.withOutput(async () => {
  const alice = DEMO_ACCOUNTS.alice;
  await signOut();
  await watchAnswers();
  await signIn(alice);
  await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30000);

  // Her bot's answer is being handled (its bots are being looked up) when she leaves.
  service.delayNext('/api/user/bots', { user: alice.id, times: 50, match: (entry) => lateAskedAt !== null && !entry.query.machine_hash });
  await mentionAsBob(LATE_MENTION);
  await waitFor(() => service.held('/api/user/bots') >= 1, "the answer of alice's bot in hand", 120000);

  // A conversation new to her (dave's) makes her load her list again: it is answered only once bob is signed in.
  const dave = service.addUser({ username: DAVE });
  const { conversation: davesDm } = service.store.addConversation({ dm_type: 'dm', initiator_id: dave.id, participant_ids: [alice.id] });
  service.delayNext('/api/dm/list', { user: alice.id });
  service.push({ type: 'new_dm', dm_id: davesDm.id }, { userIds: [alice.id] });
  await waitFor(() => service.held('/api/dm/list') >= 1, "alice's conversation list to be held", 30000);

  const aliceTokens = tokensOf(alice.id);
  await signOut();
  const switchedAt = Date.now();
  await signIn(DEMO_ACCOUNTS.bob);
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.bob.id) > 0, "bob's realtime socket", 30000);
  await answerHeld(aliceTokens, [['GET', '/api/dm/list', 1], ['GET', '/api/user/bots', service.held('/api/user/bots')]]);

  await bobHoldsNothingOf([CAROL_DM, SECRET, ANSWER, DAVE]);
  assert.equal(await present(`[data-testid="conversation-${davesDm.id}"]`), false, "bob's list shows alice's conversation with dave");
  assert.deepEqual(botMessages(switchedAt).map((m) => m.content), []);
  const sentAsTheBot = service.realtime.frames.filter((entry) => entry.t >= switchedAt && entry.frame?.bot_id === bot.bot_id);
  assert.deepEqual(sentAsTheBot, [], "alice's bot answered on bob's socket");
}));

test("alice's profile save, her conversation list after a bot deletion, her open conversation's history and her send, answered after her sign-in expired and bob signed in, change nothing of his; her late 401 leaves him signed in", program.withOutput(async () => {
  const alice = DEMO_ACCOUNTS.alice;
  const bob = DEMO_ACCOUNTS.bob;
  await signOut();
  await watchAnswers();
  await signIn(alice);
  await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30000);

  // Her conversation with carol, opened: its first page is held.
  service.delayNext('/api/messages/sync', { user: alice.id, match: (entry) => entry.query.channel_id === carolDm.id && entry.query.limit !== undefined });
  await driver.click(await driver.find('[data-testid="show-conversations"]'));
  await waitFor(() => present(`[data-testid="conversation-${carolDm.id}"]`), 'the conversation with carol', 30000);
  await driver.execute('document.querySelector(arguments[0]).click();', [`[data-testid="conversation-${carolDm.id}"]`]);
  await waitFor(() => service.held('/api/messages/sync') >= 1, "alice's history to be held", 30000);

  // Her message to carol: its answer is held.
  const sendPath = `/api/channels/${carolDm.id}/messages`;
  service.delayNext(sendPath, { method: 'POST', user: alice.id });
  const editor = await driver.find('[data-testid="composer-editor"]');
  await driver.type(editor, SENT_TEXT);
  await driver.type(editor, '\uE007');
  await waitFor(() => service.held(sendPath) >= 1, "alice's send to be held", 30000);

  // Her profile: its load is held (and answered 401 later), then her save of a new name.
  const profilePath = `/api/users/${alice.id}/profile`;
  service.delayNext(profilePath, { method: 'GET', user: alice.id });
  await driver.click(await driver.find('[data-testid="user-badge"]'));
  await page.clickText(driver, '[data-testid="user-settings"] nav button', '个人资料');
  await waitFor(() => service.held(profilePath) >= 1, "alice's profile load to be held", 30000);
  await driver.execute(
    `const input = [...document.querySelectorAll('[data-testid="user-settings"] label.settings-field')]
       .find((label) => label.textContent.includes('用户名')).querySelector('input');
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [TYPED_NAME],
  );
  service.delayNext(profilePath, { method: 'PUT', user: alice.id });
  await page.clickText(driver, '[data-testid="user-settings"] button', '保存更改');
  await waitFor(() => service.held(profilePath) >= 2, "alice's profile save to be held", 30000);

  // A bot of hers deleted in the bot manager: the conversation list that follows is held.
  await page.clickText(driver, '[data-testid="user-settings"] nav button', '我的机器人');
  await waitFor(() => driver.execute(
    `return [...document.querySelectorAll('[data-testid="bot-tile"]')].some((t) => t.textContent.includes(arguments[0]));`, [DELETED_BOT],
  ), 'the bot to delete', 30000);
  await driver.execute(
    `const tile = [...document.querySelectorAll('[data-testid="bot-tile"]')].find((t) => t.textContent.includes(arguments[0]));
     tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));`,
    [DELETED_BOT],
  );
  await page.clickText(driver, '[data-testid="bot-menu"] button', '删除机器人');
  await waitFor(() => present('[data-testid="bot-delete"]'), 'the deletion choice', 30000);
  service.delayNext('/api/dm/list', { user: alice.id });
  await page.clickText(driver, '[data-testid="bot-delete"] button', '确定删除');
  await waitFor(() => service.held('/api/dm/list') >= 1, "alice's conversation list after the deletion to be held", 30000);
  assert.equal(service.store.bots.has(doomedBot.bot_id), false, 'the bot was deleted');

  // While the deletion is under way her sign-in expires: a conversation new to her makes her
  // load her list again, which the service refuses as signed out.
  const aliceTokens = tokensOf(alice.id);
  const eve = service.addUser({ username: EVE });
  const { conversation: evesDm } = service.store.addConversation({ dm_type: 'dm', initiator_id: eve.id, participant_ids: [alice.id] });
  service.failNext('/api/dm/list', { status: 401, body: { message: '未登录或登录已过期' } });
  service.push({ type: 'new_dm', dm_id: evesDm.id }, { userIds: [alice.id] });
  await waitFor(() => present('[data-testid="login-screen"]'), 'the login screen once her sign-in expired', 30000);
  await signIn(bob);
  await waitFor(() => service.realtime.registered(bob.id) > 0, "bob's realtime socket", 30000);

  // Her profile load is refused as signed out, for her token.
  service.failNext(profilePath, { status: 401, method: 'GET', body: { message: '未登录或登录已过期' } });
  const released = Date.now();
  await answerHeld(aliceTokens, [
    ['GET', profilePath, 1], ['PUT', profilePath, 1], ['GET', '/api/dm/list', 1], ['GET', '/api/messages/sync', 1], ['POST', sendPath, 1],
  ]);

  assert.equal(await present('[data-testid="login-screen"]'), false, "alice's late 401 signed bob out");
  const state = await storedStore();
  assert.ok(state.totalExp < ALICE_EXP, `bob's experience is alice's (${state.totalExp})`);
  assert.notEqual(state.userStatus, 'busy', "bob's status is alice's");
  assert.deepEqual(Object.keys(state.messages).filter((id) => id === carolDm.id), [], "bob's stored messages hold alice's conversation");
  // (Her new name itself is the service's now: bob may see it on her, in his conversation with her.)
  await bobHoldsNothingOf([SENT_TEXT, CAROL_DM, DELETED_BOT, EVE]);

  // Still signed in with his own token: his profile loads, under his name.
  await driver.click(await driver.find('[data-testid="user-badge"]'));
  await page.clickText(driver, '[data-testid="user-settings"] nav button', '个人资料');
  const bobsProfile = `/api/users/${bob.id}/profile`;
  await waitFor(() => service.requestsTo(bobsProfile, 'GET').some((e) => e.t >= released && e.status !== 0), "bob's profile load", 30000);
  for (const e of service.requestsTo(bobsProfile, 'GET').filter((e) => e.t >= released && e.status !== 0)) {
    assert.deepEqual([e.auth, e.status], [bob.id, 200], "bob's profile load went without his token");
  }
  await waitFor(() => driver.execute(
    `const label = [...document.querySelectorAll('[data-testid="user-settings"] label.settings-field')].find((l) => l.textContent.includes('用户名'));
     return label?.querySelector('input')?.value === arguments[0];`, [bob.username],
  ), "bob's name in his profile, not the one alice typed", 30000);
  assert.equal(await present('[data-testid="login-screen"]'), false, 'bob was signed out');
}));
