// Start-up on a real desktop: a start-up step that fails is a fatal stop recorded in panic.log
// (exit code 101), and the program started with HOME set to a folder writes only below it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  Display, exe, makeHome, namespaced, programEnv, waitFor, trayName, busCall, logText,
} from './desktop.mjs';

const display = new Display();
before(async () => display.start());
after(async () => display.stop());

function launch(command, args, { env, cwd }) {
  const child = spawn(...namespaced(command, args), { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  return { child, exited, output: () => output };
}

const failures = [
  {
    name: 'no display',
    env: (home) => {
      const env = { ...process.env, ...programEnv(home) };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      return env;
    },
    record: /PANIC: running the application failed: cannot open display: \(DISPLAY is not set\) Backtrace: /,
  },
  {
    name: 'no session bus for the tray',
    env: (home) => display.env({ ...programEnv(home), DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/no-bus` }),
    record: /PANIC: Failed to setup app: no session bus for the tray icon: .* Backtrace: /,
  },
];

for (const failure of failures) {
  test(`a failing start-up step is recorded in panic.log: ${failure.name}`, async () => {
    const home = makeHome();
    const program = launch(exe, [], { env: failure.env(home), cwd: home });
    const code = await Promise.race([program.exited, new Promise((resolve) => setTimeout(() => resolve('still running'), 60000))]);
    program.child.kill('SIGKILL');
    assert.equal(code, 101, program.output());
    assert.match(program.output(), failure.record);
    const panics = readFileSync(path.join(home, '.pelmar/logs/panic.log'), 'utf8');
    assert.match(panics, new RegExp(`^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ${failure.record.source}`));
    assert.equal(panics.match(/PANIC: /g).length, 1);
    assert.match(logText(home), /Starting Pelmar\.\.\./);
  });
}

// Every successful write-like call of the program and its children (web process, gateway), with
// its path; the program's working folder is its home, so relative paths are below it too.
const WRITES = 'open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,truncate';
// The traced program's own exit, from strace's record of it: the gateway it started stays running
// (and traced) after the program ends, so strace itself does not end with it.
function programExit(trace) {
  const first = trace.match(/^(\d+)\s/);
  if (!first) return undefined;
  const exit = trace.match(new RegExp(`^${first[1]}\\s+\\+\\+\\+ exited with (\\d+) \\+\\+\\+`, 'm'));
  return exit ? { code: Number(exit[1]) } : undefined;
}

function writtenPaths(trace) {
  const paths = [];
  for (const line of trace.split('\n')) {
    const call = line.match(/^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)/);
    if (!call || Number(call[3]) < 0) continue;
    const [, name, args] = call;
    const strings = [...args.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
    if (name === 'open' || name === 'openat') {
      if (!/O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND/.test(args)) continue;
      paths.push(strings[0]);
    } else {
      paths.push(...strings);
    }
  }
  return paths;
}

test('started with HOME set to a folder, the program writes only below it', async () => {
  const home = makeHome();
  const env = display.env({ ...programEnv(home), TMPDIR: path.join(home, 'tmp') });
  // The XDG folders must follow HOME by themselves.
  for (const name of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_STATE_HOME', 'OPENCLAW_HOME']) delete env[name];
  mkdirSync(env.TMPDIR);
  // strace writes its own file; the program's calls are what it records.
  const traceFile = path.join(home, 'writes.trace');
  const program = launch('strace', ['-f', '-q', '--seccomp-bpf', '-e', `trace=${WRITES}`, '-e', 'signal=none', '-o', traceFile, exe],
    { env, cwd: home });
  try {
    const bus = await waitFor(trayName, 'the tray icon on the session bus', 90000).catch((error) => {
      throw new Error(`${error.message}\n${program.output()}`);
    });
    // The page has loaded and made its first requests (settings, the gateway connect).
    await waitFor(() => existsSync(path.join(home, '.local/share/com.corvane.pelmar')), 'the web view\'s data folder', 60000);
    await waitFor(() => /connect_gateway|ensure_gateway_running|gateway/.test(logText(home)), 'the page\'s first commands', 60000);
    await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '2', 'clicked', '<"">', '0');
    const exit = await waitFor(() => programExit(readFileSync(traceFile, 'utf8')), 'the program to end', 30000)
      .catch((error) => { throw new Error(`${error.message}\n${program.output()}`); });
    assert.equal(exit.code, 0, program.output());
  } finally {
    program.child.kill('SIGKILL');
  }
  const written = writtenPaths(readFileSync(traceFile, 'utf8'));
  assert.ok(written.some((p) => p.startsWith(path.join(home, '.pelmar/logs/'))), 'the log file is below HOME');
  const system = ['/dev/', '/proc/', '/sys/'];
  const outside = written.filter((p) => p.startsWith('/') && !p.startsWith(`${home}/`) && !system.some((s) => p.startsWith(s)));
  assert.deepEqual([...new Set(outside)], [], 'nothing is written outside HOME');
});
