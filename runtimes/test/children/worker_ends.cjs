'use strict';
// A Worker makes callbacks (on its own thread and from native threads) and ends; the main
// thread's callbacks, direct and from threads, keep working afterwards.
const { Worker } = require('node:worker_threads');
const assert = require('node:assert/strict');
const { open, spec, fn } = require('../helpers.cjs');

const cb = (name) => ({ tag: 'Callback', name });
const callbacks = {
  spin: { ...fn(['Int32'], 'Int32'), outReturn: false },
  id: { ...fn(['Int32'], 'Int32'), outReturn: false },
  pair: { ...fn(['Int32', 'Int32'], 'Int32'), outReturn: false },
};
const description = spec({
  qt_spin_start: fn([cb('spin'), 'Int32'], 'Void'),
  qt_spin_calls: fn([], 'UInt64'),
  qt_spin_zeros: fn([], 'UInt64'),
  qt_spin_stop: fn([], 'Void'),
  qt_spin_join: fn([], 'Void'),
  qt_cb_i32: fn([cb('id'), 'Int32'], 'Int32'),
  qt_cb_threads: fn([cb('pair'), 'Int32', 'Int32', 'Int32'], 'Int32'),
  qt_threads_done: fn([], 'Int32'),
  qt_threads_join: fn([], 'Int32'),
}, { callbacks });
const fns = open().register(description);

const worker = new Worker(`
  const { parentPort } = require('node:worker_threads');
  const { open } = require(${JSON.stringify(require.resolve('../helpers.cjs'))});
  const fns = open().register(${JSON.stringify(description)});
  if (fns.qt_cb_i32((v) => v * 2, 21) !== 42) throw new Error('callback on the worker thread');
  fns.qt_spin_start((i) => i + 1, 3);
  (function wait() {
    if (fns.qt_spin_calls() < 100n) return setImmediate(wait);
    parentPort.postMessage('served');
  })();
`, { eval: true });
let served = false;
worker.on('message', (m) => { served = m === 'served'; });
worker.on('error', (e) => { console.error('worker failed', e); process.exitCode = 1; });
worker.on('exit', async () => {
  assert.ok(served, 'the worker served callbacks from native threads');
  // The threads keep calling the ended worker's callback and get zeros at once.
  const zeros = fns.qt_spin_zeros();
  while (fns.qt_spin_zeros() < zeros + 100n) await new Promise((r) => setImmediate(r));
  assert.equal(fns.qt_cb_i32((v) => v + 1, 1), 2, 'direct callbacks of the main thread');
  let runs = 0;
  fns.qt_cb_threads((t, c) => { runs++; return t * 100000 + c; }, 4, 50, 0);
  while (fns.qt_threads_done() !== 4) await new Promise((r) => setImmediate(r));
  assert.equal(fns.qt_threads_join(), 0);
  assert.equal(runs, 200, 'callbacks from threads of the main thread');
  fns.qt_spin_stop();
  fns.qt_spin_join();
  console.log('main still served');
});
