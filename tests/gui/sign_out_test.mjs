// Signing out in the real program against the chat service stand-in, the real bundled gateway and
// a stand-in model provider: while alice is signed in this machine takes a mention of her bot on;
// after she signs out (and bob signs in) the window and the page's storage show nothing of hers,
// her bot shows offline to bob, and a mention of her bot gets no answer from this machine. Her
// conversation list and an agent answer of her bot that are still on their way when bob signs in
// change nothing of his.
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
    bobsConversation = [...store.conversations.values()].find((c) => c.members.includes(DEMO_ACCOUNTS.bob.id));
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
  assert.equal(service.store.bots.get(bot.bot_id).online, true, "alice's bot online while she is signed in");
  await signOut();
  await waitFor(() => service.realtime.registered(DEMO_ACCOUNTS.alice.id) === 0, "alice's realtime socket to close", 15000);
  // Reported offline by the sign-out itself, so nobody sees a bot online that cannot answer.
  assert.equal(service.store.bots.get(bot.bot_id).online, false, "alice's bot still online after her sign-out");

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
