// Runs the GUI test files (or the files named), each in namespaces of its own: a network namespace
// with only its own loopback (so the program's gateway port 18789, the WebDriver port and every
// stand-in's port are the file's alone), a pid namespace whose end ends whatever the file started,
// a session bus of its own and a scratch home (what the bus starts, the keyring daemon, keeps
// its files there, not in the real home). Files run side by side up to PELMAR_GUI_JOBS at a time; each
// file's output is printed whole when it ends, then a table of the files' times.
//   node tests/gui/run.mjs [file ...]
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';

const dir = path.dirname(new URL(import.meta.url).pathname);
// Node's own test-file names.
const isTestFile = (name) => /(^test-.*|[._-]test)\.[cm]?js$/.test(name);
const files = process.argv.length > 2
  ? process.argv.slice(2).map((file) => path.resolve(file))
  : readdirSync(dir).filter(isTestFile).sort().map((name) => path.join(dir, name));
const jobs = Math.max(1, Number(process.env.PELMAR_GUI_JOBS) || Math.min(2, availableParallelism()));
// A file that runs longer than this has hung: its namespace is ended.
const fileLimitMs = Number(process.env.PELMAR_GUI_FILE_LIMIT_S || 900) * 1000;

// Inside the namespaces: the loopback comes up, then the file runs on a private session bus. The
// shell stays pid 1 (it reaps what the file's detached processes leave); --kill-child ends the
// namespace, and all in it, when it ends.
const INSIDE = 'ip link set lo up && dbus-run-session -- "$0" --test --test-reporter=spec "$1"';

function runFile(file) {
  const started = Date.now();
  const home = mkdtempSync(path.join(tmpdir(), 'pelmar-gui-run-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  };
  const child = spawn('unshare', ['--net', '--pid', '--fork', '--mount-proc', '--kill-child', '--',
    'sh', '-c', INSIDE, process.execPath, file], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  running.add(child);
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    child.kill('SIGKILL');
  }, fileLimitMs);
  return new Promise((resolve) => child.on('close', (code, signal) => {
    clearTimeout(timer);
    running.delete(child);
    rmSync(home, { recursive: true, force: true });
    const name = path.relative(process.cwd(), file);
    const result = timedOut ? `FAILED (no end after ${fileLimitMs / 1000} s)` : code === 0 ? 'ok' : `FAILED (${signal ?? `exit ${code}`})`;
    process.stdout.write(`=== ${name}: ${result}\n${output}\n`);
    resolve({ name, seconds: Math.round((Date.now() - started) / 1000), ok: !timedOut && code === 0, result });
  }));
}

const running = new Set();
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    for (const child of running) child.kill('SIGKILL');
    process.exit(130);
  });
}

const results = [];
const queue = [...files];
await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
  while (queue.length) results.push(await runFile(queue.shift()));
}));

console.log(`=== GUI test files (${jobs} at a time)`);
for (const { name, seconds, result } of results) console.log(`${name.padEnd(40)} ${String(seconds).padStart(5)}s  ${result}`);
const failed = results.filter((r) => !r.ok);
if (failed.length) {
  console.log(`FAILED: ${failed.map((r) => r.name).join(' ')}`);
  process.exit(1);
}
