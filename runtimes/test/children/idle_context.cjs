'use strict';
// Only an idle callback context is left: the process exits by itself.
const { open, spec, fn } = require('../helpers.cjs');
const fns = open().register(spec({ qt_store_cb: fn([{ tag: 'Callback', name: 'stored' }], 'Void') },
  { callbacks: { stored: { ...fn(['Int32'], 'Int32'), outReturn: false } } }));
fns.qt_store_cb((v) => v);
console.log('idle');
