// `make run`'s end: tools/run.sh runs the program, whose gateway lives in a session of its own
// and outlives it. When the run ends, because the program quit or because of Ctrl+C, run.sh also
// ends the gateway that this run's program started, and exits with the program's status (130 on
// Ctrl+C). What is left of the run is listed inside the run's pid namespace after run.sh ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import {
  Display, GATEWAY_PORT, assertOwnNetwork, busCall, exe, gatewayEnv, makeGatewayHome, namespaced, portOpen, programEnv, repo,
  trayName, waitFor,
} from './desktop.mjs';

const display = new Display();
before(async () => {
  assertOwnNetwork();
  await display.start();
});
after(async () => display.stop());

// Inside the namespace: run.sh leads a session of its own, as a terminal's foreground job does;
// once it ended, its status and every process still there are written down.
const INIT = 'setsid "$0" "$@"; echo $? > "$RUN_END/code"; ps -eo pid,args > "$RUN_END/left"';

// Without a display run.sh starts a virtual one, a window manager and a session bus of its own.
function startRun({ withDisplay }) {
  const home = makeGatewayHome();
  const [command, args] = namespaced(path.join(repo, 'tools/run.sh'), [], { init: INIT });
  const env = display.env({ ...programEnv(home), ...gatewayEnv(home), PELMAR_EXE: exe, RUN_END: home });
  if (!withDisplay) {
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
  }
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return { home, child, ended, output: () => output };
}

// run.sh's own process, found by the home it was given: the bash running it that leads its
// process group (its subshells run the same command line).
function runScriptPid(home) {
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (!args[0].endsWith('bash') || !args[1]?.endsWith('tools/run.sh')) continue;
      const group = Number(readFileSync(`/proc/${name}/stat`, 'utf8').replace(/^.*\)\s+/s, '').split(' ')[2]);
      if (group !== Number(name)) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function untilGatewayServes(run) {
  await waitFor(() => portOpen(GATEWAY_PORT), 'the gateway the program started', 180000).catch((error) => {
    throw new Error(`${error.message}\n${run.output()}`);
  });
}

async function ending(run) {
  await run.ended;
  const left = readFileSync(path.join(run.home, 'left'), 'utf8');
  return { code: Number(readFileSync(path.join(run.home, 'code'), 'utf8')), left };
}

const cases = [
  {
    name: 'the program quits from the tray: the gateway ends too, and run.sh exits with its status',
    withDisplay: true,
    end: async () => {
      const bus = await waitFor(trayName, 'the tray icon');
      await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '2', 'clicked', '<"">', '0');
    },
    code: 0,
  },
  {
    name: 'Ctrl+C: the program and its gateway end, and run.sh exits 130',
    withDisplay: true,
    end: async (run) => process.kill(-runScriptPid(run.home), 'SIGINT'),
    code: 130,
  },
  {
    name: 'Ctrl+C without a display: the program under the virtual display and its gateway end, and run.sh exits 130',
    withDisplay: false,
    end: async (run) => process.kill(-runScriptPid(run.home), 'SIGINT'),
    code: 130,
  },
];

for (const { name, withDisplay, end, code } of cases) {
  test(name, async () => {
    assert.equal(await portOpen(GATEWAY_PORT), false, `port ${GATEWAY_PORT} is already taken; stop what holds it`);
    const run = startRun({ withDisplay });
    try {
      await waitFor(() => runScriptPid(run.home), 'run.sh to run');
      await untilGatewayServes(run);
      await end(run);
      const result = await ending(run);
      assert.equal(result.code, code, run.output());
      assert.doesNotMatch(result.left, /openclaw|pelmar/, `left running after run.sh ended:\n${result.left}`);
      assert.doesNotMatch(run.output(), /No such file/);
      assert.match(run.output(), /run: ending the gateway this run started \(pid \d+( \d+)*\)\./);
    } finally {
      run.child.kill('SIGKILL');
      await run.ended;
    }
    assert.equal(existsSync(path.join(run.home, 'code')), true);
    await waitFor(async () => !(await portOpen(GATEWAY_PORT)), `port ${GATEWAY_PORT} to be free again`, 15000);
  });
}
