// The soak: 130 questions to a bot in the real program (under Xvfb, with the real bundled
// gateway, the chat service stand-in and an instant model stand-in), in four phases that each
// disturb the road a question travels. Prints per phase: asked, answered once, none, twice, in the
// wrong conversation, median, p95 and max latency; ends with a failure unless every question got
// exactly one answer in its own conversation. Run it through tools/soak.sh (its own network and
// pid namespace, the release build); it takes about 13 minutes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, writeFileSync } from 'node:fs';
import { sleep, waitFor } from '../tests/gui/desktop.mjs';
import { useProgram } from '../tests/gui/fixture.mjs';
import {
  alice, bob, formatTable, gatewayPids, gatewayReady, killGateway, Ledger, signInAlice, startStandIns,
} from '../tests/gui/questions.mjs';

let rig;
let ledger;
const rows = [];
// The page's console (the relay's and the gateway client's lines), drained into a file every
// second: what happened to a question that got no answer is read there.
const pageLog = process.env.SOAK_PAGE_LOG ?? `/tmp/soak-page-${Date.now()}-${Math.random().toString(36).slice(2, 8)}.log`;
let pageLogTimer = null;
const HOOK_CONSOLE = `
  if (!window.__soakLog) {
    window.__soakLog = [];
    for (const level of ['debug', 'log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        const text = args.map((a) => {
          if (typeof a === 'string') return a;
          if (a instanceof Error) return a.stack ?? String(a);
          try { return JSON.stringify(a); } catch { return String(a); }
        }).join(' ');
        window.__soakLog.push(new Date().toISOString() + ' ' + level.toUpperCase() + ' ' + text);
        if (window.__soakLog.length > 20000) window.__soakLog.splice(0, 10000);
        original(...args);
      };
    }
  }`;
async function drainPageLog() {
  try {
    const lines = await driver.execute(`${HOOK_CONSOLE}; return window.__soakLog.splice(0);`);
    if (Array.isArray(lines) && lines.length > 0) appendFileSync(pageLog, `${lines.join('\n')}\n`);
  } catch (error) {
    appendFileSync(pageLog, `${new Date().toISOString()} SOAK page log not read: ${error.message}\n`);
  }
}
const note = (text) => appendFileSync(pageLog, `${new Date().toISOString()} SOAK ${text}\n`);

const program = useProgram({
  home: () => rig.home(),
  gateway: true,
  prepare: async () => {
    rig = await startStandIns({ slow: /^Q4-/, slowMs: 20_000 });
    ledger = new Ledger(rig);
  },
  started: async () => {
    console.log(`the program's home: ${program.home}`);
    await signInAlice(program.driver, rig);
    writeFileSync(pageLog, '');
    console.log(`the page's console: ${pageLog}`);
    await drainPageLog();
    pageLogTimer = setInterval(() => void drainPageLog(), 1_000);
  },
  stopping: async () => {
    clearInterval(pageLogTimer);
    await drainPageLog();
    // The gateway's own log and the program's output go beside it.
    writeFileSync(pageLog.replace(/\.log$/, '') + '.gateway.log', program.gatewayLog());
    writeFileSync(pageLog.replace(/\.log$/, '') + '.program.log', program.output());
  },
  stopped: async () => {
    await rig?.service.close();
    await rig?.provider.close();
  },
});
const { driver } = program;

// Runs the phase's questions (each `at` ms after its start) and its disturbances side by side,
// then waits for the answers; the row goes into the table.
async function phase(name, questions, disturbances, limitMs) {
  const start = Date.now();
  const first = ledger.asked.length;
  const at = (ms) => sleep(Math.max(0, start + ms - Date.now()));
  await Promise.all([
    ...questions.map(async ({ at: ms, ask, tag }) => {
      await at(ms);
      note(`asking ${tag}`);
      await ask();
    }),
    ...disturbances.map(async ({ at: ms, run }) => {
      await at(ms);
      note(`disturbance ${run.name} begins`);
      await run();
      note(`disturbance ${run.name} done`);
    }),
  ]);
  const asked = ledger.asked.slice(first);
  const row = { name, ...(await ledger.settle(asked, limitMs)) };
  rows.push(row);
  console.log(formatTable([row]));
  const unanswered = ledger.unanswered(asked).map((q) => q.tag);
  if (unanswered.length > 0) console.log(`unanswered: ${unanswered.join(' ')}`);
  note(`phase ${name} settled; unanswered: ${unanswered.join(' ') || 'none'}`);
}

const mentions = (phaseNo, count, spacingMs) =>
  Array.from({ length: count }, (_, i) => ({
    at: i * spacingMs, tag: `Q${phaseNo}-${i + 1}`, ask: () => ledger.mention(bob, rig.lobby, `Q${phaseNo}-${i + 1}`),
  }));
// Half from a stranger (bob), half from the owner writing from another device; tagged from 101.
const dms = (phaseNo, count, from, spacingMs) =>
  Array.from({ length: count }, (_, i) => {
    const tag = `Q${phaseNo}-${101 + i}`;
    return { at: from + i * spacingMs, tag, ask: () => (i % 2 === 0 ? ledger.dm(bob, rig.bobDm, tag) : ledger.dm(alice, rig.aliceDm, tag)) };
  });

const dropSocket = async () => {
  rig.service.realtime.dropAll();
  await waitFor(() => rig.service.realtime.registered(alice.id) === 0, "alice's socket to close", 10_000);
};
// The gateway must be serving before it can be killed again.
const crashGateway = async () => {
  await waitFor(() => gatewayPids().length > 0, 'the gateway to listen', 300_000);
  await killGateway();
};

// SOAK_PHASES (say "3" or "2,3") runs only those phases, to look into one of them.
const chosen = (process.env.SOAK_PHASES ?? '1,2,3,4').split(',').map(Number);

test('soak: every question gets exactly one answer in its own conversation', program.withOutput(async () => {
  if (chosen.includes(1)) await phase('burst: 50 mentions within 5 s, 10 DMs', [...mentions(1, 50, 100), ...dms(1, 10, 0, 500)], [], 600_000);
  if (chosen.includes(2)) {
    await phase('40 mentions 0.5 s apart, the realtime socket dropped 3 times', mentions(2, 40, 500),
      [{ at: 3_000, run: dropSocket }, { at: 8_000, run: dropSocket }, { at: 14_000, run: dropSocket }], 300_000);
  }
  if (chosen.includes(3)) {
    await phase('20 mentions 5 s apart, the gateway killed twice', mentions(3, 20, 5_000),
      [{ at: 10_000, run: crashGateway }, { at: 55_000, run: crashGateway }], 600_000);
  }
  await gatewayReady(driver);
  if (chosen.includes(4)) {
    await phase('slow model (20 s), one socket drop: 6 mentions, 4 DMs', [...mentions(4, 6, 1_000), ...dms(4, 4, 500, 1_000)],
      [{ at: 10_000, run: dropSocket }], 600_000);
  }

  const total = rows.reduce((sum, r) => ({
    name: 'all', asked: sum.asked + r.asked, once: sum.once + r.once, none: sum.none + r.none, twice: sum.twice + r.twice,
    wrong: sum.wrong + r.wrong, latencies: [...sum.latencies, ...r.latencies],
  }), { asked: 0, once: 0, none: 0, twice: 0, wrong: 0, latencies: [] });
  console.log(`\n${formatTable([...rows, total])}`);
  console.log(`\n${total.once} of ${total.asked} answered exactly once`);
  for (const row of rows) {
    assert.deepEqual({ none: row.none, twice: row.twice, wrong: row.wrong, once: row.once }, { none: 0, twice: 0, wrong: 0, once: row.asked }, row.name);
  }
}));
