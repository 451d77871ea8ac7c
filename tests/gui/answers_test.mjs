// Every question to a bot gets exactly one answer, in its own conversation, in the real program
// with the real bundled gateway: 10 mentions in a burst, mentions posted while the realtime
// socket is down, mentions posted while the gateway is gone and starting again. A stranger's DM
// runs in the bot's guest agent, is offered only its allow-list, runs no command on this machine
// and is still answered; the owner's own DM runs it.
// A reply lost with its socket is sent again after the reconnect and stored once.
// (tools/soak.sh runs the long version of the first three.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import { alice, bob, gatewayReady, killGateway, Ledger, signInAlice, startStandIns, formatTable } from './questions.mjs';

const markers = mkdtempSync(path.join(tmpdir(), 'pelmar-answers-'));
const markerOf = (name) => path.join(markers, name);
let rig;
let ledger;

const program = useProgram({
  home: () => rig.home(),
  gateway: true,
  prepare: async () => {
    rig = await startStandIns({ marker: markerOf });
    ledger = new Ledger(rig);
  },
  started: () => signInAlice(program.driver, rig),
  stopped: async () => {
    await rig?.service.close();
    await rig?.provider.close();
    rmSync(markers, { recursive: true, force: true });
  },
});
const { driver } = program;

// A phase's questions have all been answered once, in their own conversations.
async function answeredOnce(name, questions, limitMs) {
  const row = { name, ...(await ledger.settle(questions, limitMs)) };
  console.log(formatTable([row]));
  assert.deepEqual({ once: row.once, none: row.none, twice: row.twice, wrong: row.wrong }, { once: questions.length, none: 0, twice: 0, wrong: 0 },
    `unanswered: ${JSON.stringify(ledger.unanswered(questions).map((q) => q.tag))}`);
}

const since = (count) => ledger.asked.slice(-count);

test('10 mentions in a burst each get an answer of their own', program.withOutput(async () => {
  await Promise.all(Array.from({ length: 10 }, (_, i) => ledger.mention(bob, rig.lobby, `Q1-${i + 1}`)));
  await answeredOnce('burst', since(10), 240_000);
}));

test('mentions posted while the realtime socket is down are caught up and answered once', program.withOutput(async () => {
  // The service closes alice's socket and takes the mentions in the same step: none reaches her.
  rig.service.realtime.dropAll();
  for (let i = 1; i <= 3; i += 1) ledger.mentionNow(bob, rig.lobby, `Q2-${i}`);
  ledger.dmNow(bob, rig.bobDm, 'Q2-4');
  for (let i = 1; i <= 4; i += 1) assert.deepEqual(ledger.pushedTo(alice.id, `Q2-${i}`), []);
  await waitFor(() => rig.service.realtime.registered(alice.id) > 0, "alice's socket to come back", 30_000);
  await answeredOnce('socket drop', since(4), 240_000);
}));

test('mentions posted while the gateway is gone wait for it and are answered once', program.withOutput(async () => {
  await killGateway();
  for (let i = 1; i <= 3; i += 1) await ledger.mention(bob, rig.lobby, `Q3-${i}`);
  await ledger.dm(alice, rig.aliceDm, 'Q3-4');
  await gatewayReady(driver);
  await answeredOnce('gateway restart', since(4), 360_000);
}));

test("a stranger's DM runs no command here and is still answered; the owner's DM runs it", program.withOutput(async () => {
  const answerTo = (conversation, name) => () => (rig.service.store.messages.get(conversation.id) ?? [])
    .find((m) => m.sender_id === rig.bot.bot_id && m.content.startsWith(`命令结果 ${name}`));
  await ledger.dm(bob, rig.bobDm, 'RUN stranger-dm');
  const strangerAnswer = await waitFor(answerTo(rig.bobDm, 'stranger-dm'), "the stranger's answer", 240_000);
  assert.equal(existsSync(markerOf('stranger-dm')), false, "the stranger's command ran");
  // The stranger's turn ran in the bot's guest agent, which the program gave it at the start:
  // every request offered the model exactly the guest allow-list.
  const strangerTools = rig.provider.offered().filter((r) => r.question.includes('RUN stranger-dm')).map((r) => r.tools);
  assert.notEqual(strangerTools.length, 0);
  assert.deepEqual([...new Set(strangerTools.map((tools) => JSON.stringify(tools)))], [JSON.stringify(['read'])]);

  await ledger.dm(alice, rig.aliceDm, 'RUN owner-dm');
  const ownerAnswer = await waitFor(answerTo(rig.aliceDm, 'owner-dm'), "the owner's answer", 240_000);
  assert.equal(existsSync(markerOf('owner-dm')), true, "the owner's command did not run");
  assert.doesNotMatch(ownerAnswer.content, /denied/);
}));

// The bot's rows that answer the tag, as the message list shows them.
const replyRows = (tag) => driver.execute(`
  return [...document.querySelectorAll('[data-testid="message-row"]')]
    .filter((row) => row.textContent.includes(arguments[0]))
    .map((row) => (row.classList.contains('pending') ? 'pending' : row.classList.contains('failed') ? 'failed' : 'sent'));`, [`答复 ${tag}`]);

test('a reply whose socket breaks under it reaches the service after the reconnect, once, and shows sent only then', program.withOutput(async () => {
  const tag = 'Q5-1';
  rig.service.realtime.loseNext((frame) => frame.type === 'sync_message' && (frame.content ?? '').includes(tag));
  // The catch-up's read of the lobby waits, so the page is seen before it knows where its reply is.
  rig.service.delayNext('/api/messages/sync', { match: (entry) => entry.query.channel_id === rig.lobby.id && entry.query.limit === '50' });
  await ledger.mention(bob, rig.lobby, tag);
  await waitFor(() => rig.service.realtime.lost.length === 1, 'the reply to be lost with its socket', 240_000);
  await waitFor(() => rig.service.held('/api/messages/sync') === 1, "the catch-up's read of the lobby", 60_000);
  assert.deepEqual(await replyRows(tag), ['pending']);
  assert.deepEqual(ledger.answers().filter((a) => a.tag === tag), []);

  rig.service.release('/api/messages/sync');
  await answeredOnce('reply lost with its socket', since(1), 60_000);
  await waitFor(async () => JSON.stringify(await replyRows(tag)) === '["sent"]', 'the reply to show sent', 30_000);
}));
