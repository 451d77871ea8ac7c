'use strict';
// A callback that unloads its own module while the native call that invoked it still runs.
const assert = require('node:assert/strict');
const { open, spec, fn } = require('../helpers.cjs');

const description = spec({
  qt_store_cb: fn([{ tag: 'Callback', name: 'stored' }], 'Void'),
  qt_invoke_stored: fn(['Int32', 'Int32'], 'Int64'),
}, { callbacks: { stored: { ...fn(['Int32'], 'Int32'), outReturn: false } } });
const probe = open().register(description);
for (const force of [false, true]) {
  const lib = open();
  const fns = lib.register(description);
  let runs = 0;
  fns.qt_store_cb((v) => { runs++; lib.unload({ force }); return v + 5; });
  assert.equal(fns.qt_invoke_stored(3, 0), 5n, 'the running invocation finishes, later ones answer 0');
  assert.equal(runs, 1);
  assert.equal(probe.qt_invoke_stored(1, 0), 0n);
  assert.throws(() => fns.qt_invoke_stored(1, 0), /module is unloading or unloaded/);
}
console.log('unloaded from inside');
