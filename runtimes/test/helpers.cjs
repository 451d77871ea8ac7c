'use strict';
// Shared set-up of quorrel's node tests: the add-on and the test library come from the paths
// in QUORREL_ADDON and QUORREL_TESTLIB (tools/test.d/quorrel.sh sets them to the asan build).
const assert = require('node:assert/strict');
const { afterEach, beforeEach } = require('node:test');

const ADDON = process.env.QUORREL_ADDON;
const TESTLIB = process.env.QUORREL_TESTLIB;
if (!ADDON || !TESTLIB) throw new Error('set QUORREL_ADDON and QUORREL_TESTLIB to the built quorrel.node and test library');

const { UniffiNativeModule } = require(ADDON);

const T = (tag) => ({ tag });
const fn = (args, ret, hasRustCallStatus = false) => ({
  args: args.map((a) => (typeof a === 'string' ? T(a) : a)),
  ret: typeof ret === 'string' ? T(ret) : ret,
  hasRustCallStatus,
});
const SYMBOLS = {
  rustbuffer_alloc: 'qt_rustbuffer_alloc',
  rustbuffer_free: 'qt_rustbuffer_free',
  rustbuffer_from_bytes: 'qt_rustbuffer_from_bytes',
};
const spec = (functions, extra = {}) => ({ symbols: { ...SYMBOLS }, functions, ...extra });

// The test library's own counters, through a registration of their own.
const counters = UniffiNativeModule.open(TESTLIB).register(
  spec({
    qt_live_buffers: fn([], 'Int64'),
    qt_bad_frees: fn([], 'Int64'),
    qt_frees: fn([], 'Int64'),
    qt_calls: fn([], 'UInt64'),
    qt_fail_allocs: fn(['Int32'], 'Void'),
    qt_last_free_capacity: fn([], 'UInt64'),
    qt_last_free_len: fn([], 'UInt64'),
    qt_last_alloc_size: fn([], 'UInt64'),
    qt_last_from_bytes_len: fn([], 'Int64'),
    qt_last_from_bytes_null: fn([], 'Int32'),
    qt_last_status_in: fn([], 'Int32'),
  }),
);

const open = () => UniffiNativeModule.open(TESTLIB);
const register = (functions, extra) => open().register(spec(functions, extra));

// Expects a thrown Error with this message (a string, or a RegExp) and code.
function throwsWith(call, message, code) {
  let error;
  try {
    call();
  } catch (e) {
    error = e;
  }
  assert.ok(error instanceof Error, `expected an Error to be thrown (${message})`);
  if (message instanceof RegExp) assert.match(error.message, message);
  else assert.equal(error.message, message);
  assert.equal(error.code, code);
}

// Every test leaves the library's allocator as it found it: no live buffer more, no bad free.
function checkBuffersAfterEach() {
  let live;
  beforeEach(() => {
    live = counters.qt_live_buffers();
    counters.qt_fail_allocs(0);
  });
  afterEach(() => {
    assert.equal(counters.qt_live_buffers(), live, 'live native buffers back to the baseline');
    assert.equal(counters.qt_bad_frees(), 0n, 'no bad frees');
  });
}

module.exports = { ADDON, TESTLIB, UniffiNativeModule, T, fn, spec, SYMBOLS, counters, open, register, throwsWith, checkBuffersAfterEach };
