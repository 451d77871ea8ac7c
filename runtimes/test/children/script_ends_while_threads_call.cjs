'use strict';
// Ends its script while native threads keep calling a callback; the process must exit 0.
const { open, spec, fn } = require('../helpers.cjs');
const fns = open().register(spec({
  qt_spin_start: fn([{ tag: 'Callback', name: 'spin' }, 'Int32'], 'Void'),
  qt_spin_calls: fn([], 'UInt64'),
}, { callbacks: { spin: { ...fn(['Int32'], 'Int32'), outReturn: false } } }));
fns.qt_spin_start((i) => i + 1, 4);
(function wait() {
  if (fns.qt_spin_calls() < 200n) return setImmediate(wait);
  console.log('spinning');
})();
