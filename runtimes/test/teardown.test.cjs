'use strict';
// Ends of life, each in a child process with a time limit: the script ending while native
// threads call back, a Worker that ends, an unload from inside a callback, an idle context.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const LIMIT_MS = 90000;  // sanitizer builds on a loaded machine are slow; a hang still ends here

function runChild(name) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'children', name)], { encoding: 'utf8', timeout: LIMIT_MS, env: process.env });
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

const cases = [
  ['the script ends while native threads still call back', 'script_ends_while_threads_call.cjs', 'spinning'],
  ['a Worker that made callbacks ends; the main thread is still served', 'worker_ends.cjs', 'main still served'],
  ['an unload from inside a callback returns', 'reentrant_unload.cjs', 'unloaded from inside'],
  ['an idle callback context does not keep the process alive', 'idle_context.cjs', 'idle'],
];
for (const [what, script, printed] of cases) {
  test(what, () => {
    const r = runChild(script);
    assert.deepEqual({ status: r.status, signal: r.signal }, { status: 0, signal: null }, `${script}\n${r.stderr}`);
    assert.equal(r.stdout.trim(), printed);
  });
}
