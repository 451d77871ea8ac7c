// The application handle's restart, reached the way the program uses it: a deb update served
// from 127.0.0.1 and installed by a stand-in sudo restarts the program, and the new process
// runs the program file now on disk with the same arguments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, chmodSync, readFileSync, readdirSync, readlinkSync, existsSync, copyFileSync } from 'node:fs';
import path from 'node:path';
import { Display, makeHome, waitFor, exe, repo } from './desktop.mjs';
import { pageBridge, startSession } from './webdriver.mjs';

const display = new Display();
let session;
let server;

before(async () => display.start());
after(async () => {
  await session?.stop();
  server?.kill();
  await display.stop();
});

// The local update server stand-in with one package; answers its port.
async function startUpdateServer(dir) {
  const config = path.join(dir, 'update-server.json');
  writeFileSync(config, JSON.stringify({ files: { 'pelmar.deb': 'a package' } }));
  server = spawn('node', [path.join(repo, 'tools/stand-ins/update-server.mjs'), '--config', config], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(JSON.parse(text.split('\n')[0]).port);
    });
    server.on('exit', (code) => reject(new Error(`the update server ended with ${code}`)));
  });
}

// Host pids of the processes running this program file (as it is now, or since replaced).
function runningFrom(program) {
  const found = [];
  for (const leaf of readdirSync('/proc')) {
    if (!/^\d+$/.test(leaf)) continue;
    try {
      const target = readlinkSync(`/proc/${leaf}/exe`);
      if (target === program || target === `${program} (deleted)`) found.push(Number(leaf));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}
const argsOf = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
const state = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0];
  } catch {
    return null;
  }
};

test('an installed update restarts the program with its arguments', async () => {
  const home = makeHome();
  // The program under a name of its own, so the update can replace that file.
  const program = path.join(home, 'app/pelmar');
  mkdirSync(path.dirname(program));
  // A copy, not a link: the temporary folder may be on another file system than the build.
  copyFileSync(exe, program);
  chmodSync(program, 0o755);
  // sudo as the installer calls it: the password on standard input, then "dpkg -i <package>";
  // installing puts a new file in the program's place.
  mkdirSync(path.join(home, 'bin'));
  writeFileSync(path.join(home, 'bin/sudo'), `#!/bin/sh
read -r password
printf '%s\\n' "$password" "$@" > "$HOME/sudo-call"
[ "$1 $2 $3" = "-S dpkg -i" ] || exit 1
rm -f "${program}" && cp "${exe}" "${program}"
`);
  chmodSync(path.join(home, 'bin/sudo'), 0o755);
  const port = await startUpdateServer(home);

  session = await startSession(display, {
    home,
    program,
    args: ['--restart-check', 'two words'],
    // Packages come only from the update server: the stand-in is it.
    env: { PATH: `${path.join(home, 'bin')}:${process.env.PATH}`, PELMAR_API: `http://127.0.0.1:${port}` },
  });
  const { driver, recorder } = session;
  await waitFor(async () => (await driver.text(await driver.find('#status'))).includes('1.4.0'), 'the page');
  const [first] = runningFrom(program);
  assert.ok(first, 'the program runs');
  const args = argsOf(first);
  assert.deepEqual(args.slice(-2), ['--restart-check', 'two words']);

  // The reply never comes: the program restarts instead.
  await driver.execute(
    `${pageBridge} window.__bridge('install_update', arguments[0]);`,
    [{ downloadUrl: `http://127.0.0.1:${port}/packages/pelmar.deb`, password: 'pw', packageType: 'deb' }],
  );
  try {
    await waitFor(() => existsSync(recorder.codeFile), 'the first process to end', 60000);
    assert.equal(readFileSync(recorder.codeFile, 'utf8').trim(), '0');
    const second = await waitFor(() => runningFrom(program).find((pid) => pid !== first && state(pid) !== 'Z'),
      'the program to start again');
    assert.equal(readlinkSync(`/proc/${second}/exe`), program, 'the new process runs the installed file');
    assert.deepEqual(argsOf(second), [program, ...args.slice(1)]);
    assert.ok(!runningFrom(program).includes(first) || state(first) === 'Z', 'the first process has ended');
    // The new process is the whole program again: its window comes up.
    await waitFor(async () => {
      const id = await display.windowId();
      return id && (await display.windowInfo(id)).mapped;
    }, 'the restarted program\'s window');
    const [password, ...installer] = readFileSync(path.join(home, 'sudo-call'), 'utf8').trim().split('\n');
    assert.equal(password, 'pw');
    assert.deepEqual(installer.slice(0, 3), ['-S', 'dpkg', '-i']);
    assert.match(installer[3], /pelmar_update\.deb$/);
    assert.match(session.output(), /install_update: restarting\.\.\.[\s\S]*Starting Pelmar\.\.\./);
  } catch (error) {
    error.message += `\n--- program output ---\n${session.output()}`;
    throw error;
  }
});
