// Questions to a bot in the real program, and the answers they get. Each question carries a tag
// of its own ("Q<phase>-<n>"); the model stand-in answers "答复 <tag>", so the chat service
// stand-in's record tells for every tag how many answers it got, in which conversation and when.
// Shared by the GUI suite's short run (answers_test.mjs) and the soak (tools/soak.mjs).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { GATEWAY_PORT, makeGatewayHome, sleep, waitFor } from './desktop.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';
import { postMessage } from '../../tools/stand-ins/chat-service/routes-messages.mjs';
import { startAiProvider } from '../../tools/stand-ins/ai-provider.mjs';

export const TAG = /Q\d+-\d+/;
export const { alice, bob } = DEMO_ACCOUNTS;

// The stand-ins: the chat service with alice's bot in the lobby, a DM of bob's and one of alice's
// with it, and a model that answers each tag (slower for the tags `slow` matches) and, asked
// "RUN <name>", asks for a command that leaves the file `marker(name)`.
export async function startStandIns({ slow = /^$/, slowMs = 20_000, marker = (name) => `/tmp/${name}` } = {}) {
  const provider = await startAiProvider({
    reply: (question) => {
      const run = /RUN ([a-z-]+)/.exec(question)?.[1];
      if (run) return { toolCall: { name: 'exec', arguments: { command: `echo ran > ${marker(run)}` } } };
      return `答复 ${TAG.exec(question)?.[0] ?? '?'}`;
    },
    afterTool: (result, question) => `命令结果 ${/RUN ([a-z-]+)/.exec(question)?.[1]}：${result.slice(0, 160)}`,
    delayMs: (question) => (slow.test(TAG.exec(question)?.[0] ?? '') ? slowMs : 0),
  });
  const service = await startChatService();
  const { store } = service;
  const lobby = [...store.channels.values()].find((c) => c.name === '综合');
  const bot = [...store.bots.values()].find((b) => b.owner_id === alice.id);
  const bobDm = store.addConversation({ dm_type: 'dm', initiator_id: bob.id, participant_ids: [bot.bot_id] }).conversation;
  const aliceDm = store.addConversation({ dm_type: 'dm', initiator_id: alice.id, participant_ids: [bot.bot_id] }).conversation;
  return { provider, service, lobby, bot, bobDm, aliceDm, home: () => makeGatewayHome(provider.gatewayConfig()) };
}

// Binds alice's bot to the program's main agent on this machine, signs alice in and waits for her
// realtime socket and the gateway.
export async function signInAlice(driver, { service, bot }) {
  const hash = await driver.bridge('get_machine_hash');
  assert.equal(hash.ok, true);
  service.store.bindings.set(bot.bot_id, { bound: true, agent_id: 'openclaw/main', agent_name: 'main', device_id: hash.value });
  bot.machine_hash = hash.value;
  await waitFor(() => page.present(driver, '[data-testid="app"], [data-testid="login-screen"]'), 'the workspace', 90_000);
  await page.reload(driver, "localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: arguments[0] }));", [service.url]);
  await page.signIn(driver, alice);
  await waitFor(() => service.realtime.registered(alice.id) > 0, "alice's realtime socket", 30_000);
  await gatewayReady(driver);
}

export const gatewayReady = (driver, timeoutMs = 300_000) => waitFor(async () => (await driver.execute(
  "return document.querySelector('#gateway-status')?.dataset.state ?? '';")) === 'authenticated', 'the gateway', timeoutMs);

// A message another user writes, through the chat service's own API.
export async function postAs(service, account, channelId, body) {
  const response = await fetch(`${service.url}/api/channels/${channelId}/messages`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${service.signIn(account.id)}` },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
}

// The questions asked, and what the chat service holds as their answers.
export class Ledger {
  constructor({ service, bot }) {
    this.service = service;
    this.bot = bot;
    this.asked = [];
  }

  async mention(account, channel, tag) {
    this.asked.push({ tag, channelId: channel.id, at: Date.now() });
    await postAs(this.service, account, channel.id, { content: `@${this.bot.name} ${tag} 现在怎么样？`, mentioned_ids: [this.bot.bot_id] });
  }

  // Posts in the service's own process, in the same step: a socket closing meanwhile misses it.
  mentionNow(account, channel, tag) {
    this.asked.push({ tag, channelId: channel.id, at: Date.now() });
    postMessage(this.service.store, this.service.realtime, channel.id, {
      sender_id: account.id, content: `@${this.bot.name} ${tag} 现在怎么样？`, mentioned_ids: [this.bot.bot_id],
    });
  }

  dmNow(account, conversation, tag) {
    this.asked.push({ tag, channelId: conversation.id, at: Date.now() });
    postMessage(this.service.store, this.service.realtime, conversation.id, { sender_id: account.id, content: `${tag} 私信问一下` });
  }

  // The frames of the tag the service pushed to a user's sockets.
  pushedTo(userId, tag) {
    return this.service.realtime.sent.filter((e) => e.user_id === userId && e.frame?.type === 'message' && (e.frame.content ?? '').includes(tag));
  }

  async dm(account, conversation, tag) {
    this.asked.push({ tag, channelId: conversation.id, at: Date.now() });
    await postAs(this.service, account, conversation.id, { content: `${tag} 私信问一下` });
  }

  // Every message of the bot in every room, with the tag it answers.
  answers() {
    const all = [];
    for (const [channelId, list] of this.service.store.messages) {
      for (const message of list) {
        if (message.sender_id !== this.bot.bot_id) continue;
        const tag = TAG.exec(message.content)?.[0];
        if (tag) all.push({ tag, channelId, id: message.id });
      }
    }
    return all;
  }

  // When the service first received an answer to the tag (its realtime frame).
  answeredAt(tag) {
    const entry = this.service.realtime.frames.find((e) => e.frame?.type === 'sync_message' && TAG.exec(e.frame.content ?? '')?.[0] === tag);
    return entry?.t;
  }

  unanswered(questions) {
    const answered = new Set(this.answers().map((a) => a.tag));
    return questions.filter((q) => !answered.has(q.tag));
  }

  // asked, answered once, none, twice (or more), in the wrong conversation, latencies (ms).
  tally(questions) {
    const answers = this.answers();
    const row = { asked: questions.length, once: 0, none: 0, twice: 0, wrong: 0, latencies: [] };
    for (const question of questions) {
      const mine = answers.filter((a) => a.tag === question.tag);
      if (mine.some((a) => a.channelId !== question.channelId)) row.wrong += 1;
      if (mine.length === 0) row.none += 1;
      else if (mine.length === 1 && mine[0].channelId === question.channelId) row.once += 1;
      else if (mine.length > 1) row.twice += 1;
      const at = this.answeredAt(question.tag);
      if (at !== undefined) row.latencies.push(at - question.at);
    }
    return row;
  }

  // Waits until every question has an answer (or the limit), then a little longer so that a
  // second answer would show; answers the tally.
  async settle(questions, limitMs, graceMs = 10_000) {
    const end = Date.now() + limitMs;
    while (Date.now() < end && this.unanswered(questions).length > 0) await sleep(500);
    await sleep(graceMs);
    return this.tally(questions);
  }
}

// The value below which the fraction `q` of the values lie (linear between neighbours).
export function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}

export function formatTable(rows) {
  const head = ['phase', 'asked', 'answered once', 'none', 'twice', 'wrong conversation', 'median latency (s)', 'p95 latency (s)', 'max latency (s)'];
  const seconds = (ms) => (Number.isFinite(ms) ? (ms / 1000).toFixed(1) : '-');
  const lines = rows.map((r) => [r.name, r.asked, r.once, r.none, r.twice, r.wrong, ...[0.5, 0.95, 1].map((q) => seconds(quantile(r.latencies, q)))]);
  return [head, ...lines].map((cells) => `| ${cells.join(' | ')} |`).join('\n');
}

// The pids of the processes listening on the gateway port, as this pid namespace sees them.
export function gatewayPids() {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A') continue;
      if (parseInt(fields[1].split(':')[1], 16) === GATEWAY_PORT) inodes.add(fields[9]);
    }
  }
  const pids = [];
  for (const leaf of readdirSync('/proc')) {
    if (!/^\d+$/.test(leaf)) continue;
    let fds = [];
    try {
      fds = readdirSync(`/proc/${leaf}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${leaf}/fd/${fd}`));
        if (match && inodes.has(match[1])) {
          pids.push(Number(leaf));
          break;
        }
      } catch {
        // closed meanwhile
      }
    }
  }
  return pids;
}

// Kills the serving gateway as a crash would; the program starts it again.
export async function killGateway() {
  const pids = gatewayPids();
  assert.notDeepEqual(pids, [], 'nothing listens on the gateway port');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await waitFor(() => gatewayPids().length === 0, 'the gateway to be gone', 15_000);
}
