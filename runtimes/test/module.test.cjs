'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { ADDON, TESTLIB, UniffiNativeModule, fn, spec, SYMBOLS, counters, open, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const add = { qt_add_i32: fn(['Int32', 'Int32'], 'Int32') };

test('the add-on exports only napi_register_module_v1', () => {
  const out = execFileSync('nm', ['-D', '--defined-only', ADDON], { encoding: 'utf8' });
  const names = out.trim().split('\n').map((line) => line.trim().split(/\s+/).pop());
  assert.deepEqual(names, ['napi_register_module_v1']);
  assert.deepEqual(Object.keys(require(ADDON)), ['UniffiNativeModule']);
});

test('the class: refusing constructor, member attributes, subclasses', () => {
  throwsWith(() => new UniffiNativeModule(), 'Class contains no `constructor`, can not new it!', undefined);
  const open = Object.getOwnPropertyDescriptor(UniffiNativeModule, 'open');
  assert.deepEqual([open.writable, open.enumerable, open.configurable], [false, false, false]);
  for (const name of ['register', 'unload']) {
    const d = Object.getOwnPropertyDescriptor(UniffiNativeModule.prototype, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
  }
  class Throws extends UniffiNativeModule {
    constructor() {
      super();
      throw new EvalError('from the subclass');
    }
  }
  assert.throws(() => Throws.open(TESTLIB), (e) => e instanceof EvalError && e.message === 'from the subclass');
  class Sub extends UniffiNativeModule {}
  const sub = Sub.open(TESTLIB);
  assert.ok(sub instanceof Sub);
  assert.equal(sub.register(spec(add)).qt_add_i32(1, 2), 3);
});

test('open: failures', () => {
  const missing = '/nonexistent/libnothing.so';
  throwsWith(() => UniffiNativeModule.open(missing), new RegExp(`^library open failed: ${missing}: Could not open library: `), 'GenericFailure');
  throwsWith(() => UniffiNativeModule.open(42), 'expect String, got: Number (42)', 'StringExpected');
  throwsWith(() => UniffiNativeModule.open(), 'expect String, got: Undefined (undefined)', 'StringExpected');
  throwsWith(() => UniffiNativeModule.open.call({}, TESTLIB), 'Failed to create instance of class `UniffiNativeModule`', 'InvalidArg');
  // A library without the buffer functions opens; register names the missing one.
  const libc = UniffiNativeModule.open('libc.so.6');
  throwsWith(() => libc.register(spec({})), /^symbol not found: qt_rustbuffer_alloc: Could not obtain symbol from the library: .*undefined symbol/, 'GenericFailure');
  throwsWith(() => open().register(spec({}, { symbols: { ...SYMBOLS, rustbuffer_from_bytes: 'qt_rustbuffer_from_byte' } })), /^symbol not found: qt_rustbuffer_from_byte: /, 'GenericFailure');
});

test('register: member order, names and the built-in buffer functions', () => {
  const ordered = open().register(spec({ b: fn([], 'Void'), a: fn([], 'Void'), 2: fn([], 'Void'), 1: fn([], 'Void') }));
  assert.deepEqual(Object.keys(ordered), ['1', '2', 'b', 'a', 'rustbuffer_alloc', 'rustbuffer_free']);
  const before = counters.qt_calls();
  ordered[1]();
  ordered.a();
  assert.equal(counters.qt_calls(), before + 2n);
  const fns = open().register(spec({ qt_id_u8: fn(['UInt8'], 'UInt8'), qt_add_i32: add.qt_add_i32, qt_id_i8: fn(['Int8'], 'Int8') }));
  assert.deepEqual(Object.keys(fns), ['qt_id_u8', 'qt_add_i32', 'qt_id_i8', 'rustbuffer_alloc', 'rustbuffer_free']);
  assert.equal(fns.qt_add_i32.name, 'qt_add_i32');
  assert.equal(fns.rustbuffer_free.name, 'rustbuffer_free');
  // An entry named rustbuffer_free is replaced by the built-in one.
  const replaced = open().register(spec({ qt_rustbuffer_free: fn(['RustBuffer'], 'Void', true), rustbuffer_free: fn([], 'Void') }, {}));
  assert.equal(replaced.rustbuffer_free.name, 'rustbuffer_free');
  throwsWith(() => replaced.rustbuffer_free(new Uint8Array(3)), /^rustbuffer_free accepts only/, 'GenericFailure');
  throwsWith(() => UniffiNativeModule.prototype.register.call({}, spec(add)),
    'Failed to unwrap exclusive reference of `UniffiNativeModule` type from napi value', 'InvalidArg');
  throwsWith(() => UniffiNativeModule.prototype.unload.call({}),
    'Failed to unwrap exclusive reference of `UniffiNativeModule` type from napi value', 'InvalidArg');
});

test('register twice, failed register, unload and register again', () => {
  const lib = open();
  const first = lib.register(spec(add));
  const second = lib.register(spec(add));
  // A failing register leaves the previous registration in place.
  throwsWith(() => lib.register({}), /^Object property 'symbols'/, 'InvalidArg');
  lib.unload();
  throwsWith(() => second.qt_add_i32(1, 2), 'module is unloading or unloaded', 'GenericFailure');
  assert.equal(first.qt_add_i32(1, 2), 3, 'the first binding is not touched by unloading the second');
  assert.equal(lib.unload(), undefined, 'a second unload does nothing');
  const third = lib.register(spec(add));
  assert.equal(third.qt_add_i32(20, 22), 42);
  lib.unload({ force: true });
  throwsWith(() => third.qt_add_i32(1, 2), 'module is unloading or unloaded', 'GenericFailure');
  assert.equal(first.qt_add_i32(2, 2), 4, 'the library stays loaded: open keeps its reference');
});

test('unload options: only a real true forces', () => {
  const probe = { qt_rustbuffer_alloc: fn(['UInt64'], 'RustBuffer', true) };
  for (const [options, forced] of [[undefined, false], [null, false], [{}, false], [{ force: 1 }, false], [{ force: 'yes' }, false], [5, false], [{ force: true }, true]]) {
    const lib = open();
    const fns = lib.register(spec(probe));
    lib.unload(options);
    // After a soft unload the library is still there for the buffer functions; after a forced one it is not.
    if (forced) throwsWith(() => fns.rustbuffer_free(new Uint8Array(1)), /^rustbuffer_free accepts only/, 'GenericFailure');
    const view = (() => { try { return fns.rustbuffer_alloc(4); } catch (e) { return e; } })();
    assert.ok(view instanceof Error, 'alloc is refused after any unload');
    assert.equal(view.message, 'module is unloading or unloaded');
  }
  const never = open();
  assert.equal(never.unload(), undefined);
  assert.equal(never.unload({ force: true }), undefined);
  const throwing = open();
  const fns = throwing.register(spec(add));
  throwing.unload({ get force() { throw new Error('getter'); } });
  throwsWith(() => fns.qt_add_i32(1, 1), 'module is unloading or unloaded', 'GenericFailure');
});

test('soft then forced unload: the second does nothing', () => {
  const lib = open();
  const fns = lib.register(spec({ ...add, qt_buf_make: fn(['UInt32', 'UInt32'], 'RustBuffer') }));
  const view = fns.qt_buf_make(8, 0);
  lib.unload();
  lib.unload({ force: true });
  // The soft unload kept the library open, so the buffer can still be freed.
  fns.rustbuffer_free(view);
  assert.equal(view.length, 0);
});

test('a forced unload refuses the buffer functions', () => {
  const lib = open();
  const fns = lib.register(spec({ qt_buf_make: fn(['UInt32', 'UInt32'], 'RustBuffer'), qt_buf_digest: fn(['RustBuffer'], 'UInt64') }));
  const view = fns.qt_buf_make(8, 0);
  const copy = Uint8Array.from(view);
  fns.rustbuffer_free(view);
  lib.unload({ force: true });
  throwsWith(() => fns.rustbuffer_alloc(4), 'module is unloading or unloaded', 'GenericFailure');
  const before = counters.qt_calls();
  throwsWith(() => fns.qt_buf_digest(copy), 'module is unloading or unloaded', 'GenericFailure');
  assert.equal(counters.qt_calls(), before);
});
