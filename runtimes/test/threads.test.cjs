'use strict';
// Callbacks from threads of the native library: each invocation waits for the JavaScript thread
// and gets its own answer.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fn, open, spec, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const cb = (name) => ({ tag: 'Callback', name });
const callbacks = {
  pair: { ...fn(['Int32', 'Int32'], 'Int32'), outReturn: false },
  pair_status: { ...fn(['Int32', 'Int32'], 'Int32', true), outReturn: false },
  stored: { ...fn(['Int32'], 'Int32'), outReturn: false },
};
const lib = open();
const reg = (name) => lib.register(spec({
  qt_cb_threads: fn([cb(name), 'Int32', 'Int32', 'Int32'], 'Int32'),
  qt_threads_done: fn([], 'Int32'),
  qt_threads_join: fn([], 'Int32'),
  qt_store_cb: fn([cb('stored')], 'Void'),
  qt_invoke_stored_on_thread: fn(['Int32', 'Int32'], 'Void'),
  qt_stored_thread_done: fn([], 'Int32'),
  qt_stored_thread_join: fn([], 'Int64'),
}, { callbacks }));
const fns = reg('pair');
const withStatus = reg('pair_status');

// Gives the event loop turns (where the callbacks are served) until `done` holds.
async function until(done) {
  while (!done()) await new Promise((resolve) => setImmediate(resolve));
}

test('many native threads call back at once; each gets its own answer', async () => {
  const THREADS = 8;
  const CALLS = 250;
  let runs = 0;
  let inside = 0;
  let overlapped = false;
  assert.equal(fns.qt_cb_threads((t, c) => {
    runs++;
    if (inside++) overlapped = true;
    inside--;
    return t * 100000 + c;
  }, THREADS, CALLS, 0), THREADS);
  await until(() => fns.qt_threads_done() === THREADS);
  assert.equal(fns.qt_threads_join(), 0, 'every thread got the answer to its own question');
  assert.equal(runs, THREADS * CALLS, 'the function ran exactly threads x calls times');
  assert.equal(overlapped, false, 'one call after the other on the JavaScript thread');
});

test('status records of threads: code and errorBuf land in each thread own record', async () => {
  const THREADS = 6;
  const CALLS = 100;
  let runs = 0;
  withStatus.qt_cb_threads((t, c, status) => {
    runs++;
    assert.equal(status.code, 0);
    status.code = (t + c) % 3;
    if (status.code) status.errorBuf = new Uint8Array([t]);
    return t * 100000 + c;
  }, THREADS, CALLS, 1);
  await until(() => withStatus.qt_threads_done() === THREADS);
  assert.equal(withStatus.qt_threads_join(), 0);
  assert.equal(runs, THREADS * CALLS);
});

test('a stored callback invoked from another thread; a throw gives that thread zero', async () => {
  const cases = [
    ['answers', (v) => v * 6, 7, 42n],
    ['sums its answers', (v) => v, 1, 1n + 2n + 3n],
    ['throws', () => { throw new Error('no'); }, 1, 0n],
  ];
  for (const [what, body, arg, sum] of cases) {
    const calls = what === 'sums its answers' ? 3 : 1;
    fns.qt_store_cb(body);
    fns.qt_invoke_stored_on_thread(calls, arg);
    await until(() => fns.qt_stored_thread_done() === 1);
    assert.equal(fns.qt_stored_thread_join(), sum, what);
  }
});
