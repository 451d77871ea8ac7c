// The web view's storage (the page keeps the user's conversations in its local storage) and cache
// are the user's only: once the page has stored something, no folder or file under the web data
// and cache folders is open to the group or to others, also what an earlier run left looser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, lstatSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';

const dataDir = (home) => path.join(home, '.local/share/com.corvane.pelmar');
const cacheDir = (home) => path.join(home, '.cache/com.corvane.pelmar');

// Folders and a file an earlier version left readable by everyone.
function homeWithLooseFolders() {
  const home = makeHome();
  for (const dir of [dataDir(home), cacheDir(home)]) {
    mkdirSync(path.join(dir, 'earlier'), { recursive: true });
    writeFileSync(path.join(dir, 'earlier/left.sqlite3'), 'x');
    for (const made of [path.dirname(dir), dir, path.join(dir, 'earlier')]) chmodSync(made, 0o755);
    chmodSync(path.join(dir, 'earlier/left.sqlite3'), 0o644);
  }
  return home;
}

// Every folder and file at and below `dir` with its permission bits (links are not followed).
function entries(dir) {
  const found = [];
  const visit = (at) => {
    const st = lstatSync(at);
    if (st.isSymbolicLink()) return;
    found.push({ at, mode: st.mode & 0o777, folder: st.isDirectory() });
    if (st.isDirectory()) for (const name of readdirSync(at)) visit(path.join(at, name));
  };
  visit(dir);
  return found;
}

const program = useProgram({ home: homeWithLooseFolders });
const { driver } = program;

test('the web data and cache folders and every file in them are the owner\'s only', program.withOutput(async () => {
  await waitFor(() => driver.execute('return document.readyState === "complete";'), 'the page', 60000);
  await driver.execute("localStorage.setItem('pelmar-private-check', 'x'.repeat(4096)); return true;");
  const home = program.home;
  // The storage process writes the page's local storage to disk shortly after it changes.
  const stored = await waitFor(() => entries(dataDir(home)).find((e) => !e.folder && /localstorage/i.test(e.at)),
    'the local storage file on disk', 30000);
  assert.ok(stored);
  const all = [...entries(dataDir(home)), ...entries(cacheDir(home))];
  const open = all.filter((e) => (e.mode & 0o077) !== 0).map((e) => `${e.at} ${e.mode.toString(8)}`);
  assert.deepEqual(open, [], 'open to group or others');
  assert.ok(all.filter((e) => !e.folder).length >= 3, `files seen: ${all.map((e) => e.at).join(', ')}`);
  for (const dir of [dataDir(home), cacheDir(home)]) assert.equal(lstatSync(dir).mode & 0o777, 0o700, dir);
}));
