'use strict';
// Callbacks on the JavaScript thread: every argument and return kind, status records,
// out-returns, VTables, function pointers handed to a callback, and callbacks after unload.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { T, fn, counters, open, spec, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const cb = (name) => ({ tag: 'Callback', name });
const cbEntry = (args, ret, hasRustCallStatus = false, outReturn = false) => ({ ...fn(args, ret, hasRustCallStatus), outReturn });
const ref = (name) => ({ tag: 'Reference', inner: { tag: 'Struct', name } });

const KINDS = ['u8', 'i8', 'u16', 'i16', 'u32', 'i32', 'u64', 'i64', 'f32', 'f64'];
const TAG = { u8: 'UInt8', i8: 'Int8', u16: 'UInt16', i16: 'Int16', u32: 'UInt32', i32: 'Int32', u64: 'UInt64', i64: 'Int64', f32: 'Float32', f64: 'Float64' };

const functions = {};
const callbacks = {};
for (const k of KINDS) {
  callbacks[`id_${k}`] = cbEntry([TAG[k]], TAG[k]);
  functions[`qt_cb_${k}`] = fn([cb(`id_${k}`), TAG[k]], TAG[k]);
}
callbacks.id_handle = cbEntry(['Handle'], 'Handle');
Object.assign(callbacks, {
  mix: cbEntry(['UInt8', 'Int16', 'UInt64', 'Float32', 'VoidPointer'], 'Void'),
  buf_arg: cbEntry(['RustBuffer'], 'Void'),
  buf_ret: cbEntry([], 'RustBuffer'),
  ptr_ret: cbEntry([], 'VoidPointer'),
  status: cbEntry(['Int32'], 'Int32', true),
  status_arg: cbEntry(['RustCallStatus'], 'Int32'),
  out_u32: cbEntry(['UInt32'], 'UInt32', true, true),
  out_u32_plain: cbEntry(['UInt32'], 'UInt32', false, true),
  out_buf: cbEntry(['UInt32'], 'RustBuffer', false, true),
  out_point: cbEntry(['UInt32'], { tag: 'Struct', name: 'Point' }, false, true),
  out_void: cbEntry(['UInt32'], 'Void', true, true),
  stored: cbEntry(['Int32'], 'Int32'),
  add: cbEntry(['Int32', 'Int32'], 'Int32'),
  note: cbEntry(['UInt64'], 'Void'),
  sink: cbEntry(['Int32', 'UInt64'], 'Void'),
  sink_i32: cbEntry(['Int32', 'UInt64'], 'Int32'),
  sink_status: cbEntry(['Int32', 'UInt64'], 'Void', true),
  sink_buf: cbEntry(['RustBuffer'], 'Void'),
  given: cbEntry([cb('sink')], 'Void'),
  given_i32: cbEntry([cb('sink_i32')], 'Void'),
  given_status: cbEntry([cb('sink_status')], 'Void'),
  given_buf: cbEntry([cb('sink_buf')], 'Void'),
  given_unknown: cbEntry([cb('nowhere')], 'Void'),
  with_struct: cbEntry([{ tag: 'Struct', name: 'Point' }], 'Void'),
});
const structs = {
  Point: [{ name: 'x', type: T('Int32') }, { name: 'y', type: T('Float64') }, { name: 'tag', type: T('UInt8') }],
  VTable: [{ name: 'add', type: cb('add') }, { name: 'note', type: cb('note') }],
  NotAVTable: [{ name: 'add', type: cb('add') }, { name: 'count', type: T('UInt64') }],
};
Object.assign(functions, {
  qt_cb_mix: fn([cb('mix')], 'Void'),
  qt_cb_buf_arg: fn([cb('buf_arg'), 'UInt32', 'UInt32'], 'Void'),
  qt_cb_buf_ret: fn([cb('buf_ret')], 'UInt64'),
  qt_cb_ptr_ret: fn([cb('ptr_ret')], 'UInt64'),
  qt_cb_status: fn([cb('status'), 'Int32', 'Int8', 'Int32'], 'RustBuffer'),
  qt_cb_last_code: fn([], 'Int32'),
  qt_cb_last_ret: fn([], 'Int32'),
  qt_out_word: fn(['UInt32'], 'UInt64'),
  qt_out_take_buf: fn([], 'RustBuffer'),
  qt_store_cb: fn([cb('stored')], 'Void'),
  qt_invoke_stored: fn(['Int32', 'Int32'], 'Int64'),
  qt_vtable_set: fn([ref('VTable')], 'Void'),
  qt_vtable_run: fn(['Int32', 'Int32'], 'Int32'),
  qt_vtable_size: fn([], 'UInt64'),
  qt_sink: fn(['UInt32'], 'UInt64'),
});
const lib = open();
const fns = lib.register(spec(functions, { callbacks, structs }));

// The out-return entry point, declared once per callback signature.
const reg = (more) => open().register(spec(more, { callbacks, structs }));
// Calls qt_cb_out with a callback of that signature; the error buffer it returns comes back as bytes.
const outFns = (name) => {
  const r = reg({ qt_cb_out: fn([cb(name), 'UInt32', 'Int32', 'Int8'], 'RustBuffer') });
  return (...args) => take(r.qt_cb_out(...args), r);
};
const giveFn = (name) => reg({ qt_cb_give_fn: fn([cb(name), 'Int32'], 'Void') }).qt_cb_give_fn;
const SENTINEL = 0xa5a5a5a5a5a5a5a5n;

// Takes a native buffer returned to JavaScript: its bytes, then frees it.
function take(view, owner = fns) {
  const bytes = [...view];
  if (view.length) owner.rustbuffer_free(view);
  return bytes;
}

test('every number kind goes in and comes back through a callback', () => {
  const cases = [
    ['u8', 200, 200], ['i8', -3, -3], ['u16', 65535, 65535], ['i16', -32768, -32768], ['u32', 4294967295, 4294967295],
    ['i32', -2147483648, -2147483648], ['u64', 2n ** 64n - 1n, 2n ** 64n - 1n], ['i64', -(2n ** 63n), -(2n ** 63n)],
    ['f32', 1.5, 1.5], ['f64', Math.PI, Math.PI], ['f32', 0.1, Math.fround(0.1)],
  ];
  for (const [k, value, seen] of cases) {
    const got = [];
    const answer = fns[`qt_cb_${k}`]((v) => { got.push(v); return v; }, value);
    assert.deepEqual(got, [seen], `argument ${k}`);
    assert.equal(answer, seen, `return ${k}`);
  }
  let handle;
  // The same native identity, declared with a Handle.
  const handles = reg({ qt_cb_u64: fn([cb('id_handle'), 'Handle'], 'Handle') });
  assert.equal(handles.qt_cb_u64((h) => { handle = h; return h + 1n; }, 41n), 42n);
  assert.equal(handle, 41n);
});

test('returned values are clamped, and values of the wrong kind give zero', () => {
  const cases = [
    ['u8', 300, 255], ['u8', -5, 0], ['u8', 3.9, 3], ['u8', NaN, 0], ['u8', '5', 0], ['i8', -200, -128],
    ['i32', 1e12, 2147483647], ['u32', -1, 0], ['f32', 1e40, Infinity], ['i64', 5, 0n], ['u64', -1n, 2n ** 64n - 1n],
    ['u64', 'x', 0n], ['f64', undefined, 0], ['i16', true, 0],
  ];
  for (const [k, returned, seen] of cases) assert.equal(fns[`qt_cb_${k}`](() => returned, k.includes('64') && k !== 'f64' ? 1n : 1), seen, `${k} returning ${String(returned)}`);
});

test('mixed arguments arrive in order with their kinds', () => {
  let args;
  assert.equal(fns.qt_cb_mix((...a) => { args = a; }), undefined);
  assert.deepEqual(args, [200, -3, 18446744073709551615n, 1.5, 0x1234n]);
});

test('a RustBuffer argument is copied, and the native buffer released before the function runs', () => {
  let bytes;
  let liveInside;
  const live = counters.qt_live_buffers();
  fns.qt_cb_buf_arg((b) => { bytes = b; liveInside = counters.qt_live_buffers(); }, 3, 13);
  assert.ok(bytes instanceof Uint8Array);
  assert.deepEqual([...bytes], [0, 1, 2]);
  assert.equal(liveInside, live, 'already released when JavaScript runs');
  assert.equal(counters.qt_last_free_capacity(), 16n, 'released with its capacity');
  // A record without memory or capacity is not released.
  const frees = counters.qt_frees();
  fns.qt_cb_buf_arg((b) => { bytes = b; }, 0, 0);
  assert.equal(bytes.length, 0);
  assert.equal(counters.qt_frees(), frees);
});

test('a RustBuffer result becomes a new native buffer that the caller owns', () => {
  // The native side consumes it and reports length << 32 | byte sum.
  assert.equal(fns.qt_cb_buf_ret(() => new Uint8Array([1, 2, 3, 4])), (4n << 32n) | 10n);
  assert.equal(counters.qt_last_from_bytes_len(), 4n);
  assert.equal(fns.qt_cb_buf_ret(() => 'not bytes'), 0n, 'a wrong kind gives an empty record');
  assert.equal(fns.qt_cb_ptr_ret(() => 0x1234n), 0n, 'pointer-like results are always zero');
});

test('a callback that throws gives zero and leaves no exception pending', () => {
  assert.equal(fns.qt_cb_i32(() => { throw new Error('boom'); }, 5), 0);
  assert.equal(fns.qt_cb_u64(() => { throw 7; }, 5n), 0n);
  assert.equal(fns.qt_cb_i32((v) => v + 1, 5), 6, 'the next call works');
});

test('status callbacks: code and errorBuf reach native code', () => {
  const cases = [
    // [what the callback does, code native sees, error bytes, result]
    ['answers', (v, s) => { assert.deepEqual(s, { code: 0 }); return v * 2; }, 0, [], 42],
    ['fails', (v, s) => { s.code = 2; s.errorBuf = new Uint8Array([7, 8, 9]); return 1; }, 2, [7, 8, 9], 1],
    ['errorBuf with code 0 is not read', (v, s) => { s.errorBuf = new Uint8Array([1]); return 3; }, 0, [], 3],
    ['code 258 wraps to 2', (v, s) => { s.code = 258; return 0; }, 2, [], 0],
    ['code -1 is the byte 255', (v, s) => { s.code = -1; return 0; }, -1, [], 0],
    ['a code that is not a number keeps the native one', (v, s) => { s.code = 'x'; return 4; }, 0, [], 4],
    ['a code set before throwing stays', (v, s) => { s.code = 1; s.errorBuf = new Uint8Array([5]); throw new Error('after'); }, 1, [5], 0],
    ['a throw without a code is an unexpected error', () => { throw new Error('went wrong'); }, 2, [...Buffer.from('went wrong')], 0],
    ['a thrown non-Error is shown as text', () => { throw 42; }, 2, [...Buffer.from('42')], 0],
  ];
  for (const [what, body, code, error, result] of cases) {
    const errorBuf = fns.qt_cb_status(body, 21, 0, 0);
    assert.equal(fns.qt_cb_last_code(), code, what);
    assert.deepEqual(take(errorBuf), error, what);
    assert.equal(fns.qt_cb_last_ret(), result, what);
  }
  // The preset code is what the callback sees; a null status still gives {code: 0}.
  let seen;
  take(fns.qt_cb_status((v, s) => { seen = s.code; return 0; }, 1, -5, 0));
  assert.equal(seen, -5);
  take(fns.qt_cb_status((v, s) => { seen = { ...s }; s.code = 9; throw new Error('x'); }, 1, 0, 1));
  assert.deepEqual(seen, { code: 0 });
  assert.equal(fns.qt_cb_last_code(), 0, 'nothing is written through a null status');
});

test('a callback whose argument has no JavaScript form is never called', () => {
  const f = reg({ qt_cb_status_value: fn([cb('status_arg')], 'Int32') });
  let called = false;
  assert.equal(f.qt_cb_status_value(() => { called = true; return 5; }), 0);
  assert.equal(called, false);
});

test('out-return callbacks write exactly the out place', () => {
  const out = outFns('out_u32');
  const word0 = () => fns.qt_out_word(0);
  const low32 = (w) => w & 0xffffffffn;
  const high32 = (w) => w >> 32n;
  const cases = [
    // [what, callback result, status code, error bytes, out place low word or null (sentinel)]
    ['value', { code: 0, pointee: 7 }, 0, [], 7n],
    ['failure', { code: 1, errorBuf: new Uint8Array([1, 2, 3, 4]), pointee: 7 }, 1, [1, 2, 3, 4], null],
    ['not an object', 7, 0, [], null],
    ['no code keeps native 0', { pointee: 9 }, 0, [], 9n],
    ['pointee of the wrong kind', { code: 0, pointee: 'x' }, 0, [], null],
  ];
  for (const [what, result, code, error, value] of cases) {
    let args;
    const errorBytes = out((...a) => { args = a; return result; }, 11, 1, 0);
    assert.deepEqual(args, [11], `${what}: only the declared arguments`);
    assert.equal(fns.qt_cb_last_code(), code, what);
    assert.deepEqual(errorBytes, error, what);
    const w = word0();
    if (value === null) assert.equal(w, SENTINEL, `${what}: out place untouched`);
    else {
      assert.equal(low32(w), value, what);
      assert.equal(high32(w), 0xa5a5a5a5n, `${what}: only 4 bytes written`);
    }
    assert.equal(fns.qt_out_word(1), SENTINEL);
  }
  // A throw: code 2 with the message, the out place untouched.
  const thrown = out(() => { throw new Error('nope'); }, 1, 1, 0);
  assert.equal(fns.qt_cb_last_code(), 2);
  assert.equal(word0(), SENTINEL);
  assert.deepEqual(thrown, [...Buffer.from('nope')]);
  // A code the native caller preset stays on a throw.
  out(() => { throw new Error('nope'); }, 1, 1, 3);
  assert.equal(fns.qt_cb_last_code(), 3);

  const plain = outFns('out_u32_plain');
  plain((v) => v * 3, 5, 0, 0);
  assert.equal(low32(word0()), 15n);
  plain(() => { throw new Error('x'); }, 5, 0, 0);
  assert.equal(word0(), SENTINEL, 'a throw without a status writes nothing');

  outFns('out_void')(() => ({ code: 0, pointee: 5 }), 1, 1, 0);
  assert.equal(word0(), SENTINEL, 'Void writes nothing');
});

test('out-return of a RustBuffer and of a struct', () => {
  outFns('out_buf')((n) => new Uint8Array(n).fill(9), 3, 0, 0);
  assert.deepEqual(take(fns.qt_out_take_buf()), [9, 9, 9], 'a new native buffer of 3 bytes in the out place');

  outFns('out_point')((n) => ({ x: -n, y: 2.5, tag: 300 }), 4, 0, 0);
  const words = [0, 1, 2, 3].map((i) => fns.qt_out_word(i));
  assert.equal(words[0], 0xfffffffcn, 'x at 0, its padding zeroed');
  assert.equal(words[1], Buffer.from(new Float64Array([2.5]).buffer).readBigUInt64LE(), 'y at 8');
  assert.equal(words[2], 255n, 'tag at 16, clamped, padding zeroed');
  assert.equal(words[3], SENTINEL, 'nothing beyond the struct');
  outFns('out_point')(() => ({ x: 1, y: 'no' }), 4, 0, 0);
  assert.equal(fns.qt_out_word(0), SENTINEL, 'a field of the wrong kind writes nothing');
});

test('a stored callback is invoked later, as often as native code likes', () => {
  const seen = [];
  fns.qt_store_cb((v) => { seen.push(v); return v * 2; });
  assert.equal(fns.qt_invoke_stored(3, 10), 2n * (10n + 11n + 12n));
  assert.deepEqual(seen, [10, 11, 12]);
  assert.equal(fns.qt_invoke_stored(1000, 0), 999n * 1000n);
  assert.equal(seen.length, 1003);
});

test('the same function passed twice makes two closures', () => {
  const f = (v) => v;
  fns.qt_store_cb(f);
  const first = fns.qt_invoke_stored(1, 5);
  fns.qt_store_cb(f);
  assert.equal(first, fns.qt_invoke_stored(1, 5));
  // Two contexts: a VTable of one function twice gets two distinct pointers (both work).
  fns.qt_vtable_set({ add: (a, b) => a + b, note: () => {} });
  assert.equal(fns.qt_vtable_run(1, 2), 3);
});

test('a VTable: field order, size and the functions behind each field', () => {
  const notes = [];
  fns.qt_vtable_set({ add: (a, b) => a * 100 + b, note: (x) => { notes.push(x); } });
  assert.equal(fns.qt_vtable_size(), 16n, 'two 8-byte pointers, as the description lays them out');
  assert.equal(fns.qt_vtable_run(4, 2), 402);
  assert.deepEqual(notes, [4020n]);
  throwsWith(() => fns.qt_vtable_set({ add: () => 0 }), "Object property 'note' type mismatch. Expect value to be Function, but received Undefined", 'InvalidArg');
  throwsWith(() => fns.qt_vtable_set(5), 'expect Object, got: Number', 'InvalidArg');
  throwsWith(() => fns.qt_vtable_set(null), 'expect Object, got: Null', 'InvalidArg');
  const bad = open().register(spec({ qt_vtable_set: fn([ref('NotAVTable')], 'Void') }, { callbacks, structs }));
  throwsWith(() => bad.qt_vtable_set({ add: () => 0, count: () => 0 }), "VTable field 'count' expected Callback, got UInt64", 'GenericFailure');
  const missing = open().register(spec({ qt_vtable_set: fn([ref('Nowhere')], 'Void') }, { callbacks, structs }));
  throwsWith(() => missing.qt_vtable_set({}), 'unknown struct: Nowhere', 'GenericFailure');
  assert.equal(fns.qt_vtable_run(1, 1), 101, 'the stored VTable is the last one that was set');
});

test('callback argument errors', () => {
  throwsWith(() => fns.qt_cb_i32(5, 1), 'expect Function, got: Number', 'InvalidArg');
  throwsWith(() => fns.qt_cb_i32(undefined, 1), 'expect Function, got: Undefined', 'InvalidArg');
  const unknown = reg({ qt_store_cb: fn([cb('nothing')], 'Void') });
  throwsWith(() => unknown.qt_store_cb(() => 0), 'Unknown callback: nothing', 'GenericFailure');
  const structArg = open().register(spec({ qt_store_cb: fn([cb('with_struct')], 'Void') }, { callbacks, structs }));
  throwsWith(() => structArg.qt_store_cb(() => 0), 'unsupported type: Struct("Point") is not allowed as an arg slot (structs go through a pointer arg)', 'GenericFailure');
});

test('a native function pointer handed to a callback', () => {
  const calls = counters.qt_calls();
  let wrapper;
  giveFn('given')((f) => { wrapper = f; assert.equal(f(5, 6n), undefined); }, 0);
  assert.equal(wrapper.name, 'fn_pointer_wrapper');
  assert.equal(fns.qt_sink(0), 5n);
  assert.equal(fns.qt_sink(1), 6n);
  const sinkCalls = fns.qt_sink(2);
  wrapper(-7, 2n ** 64n + 3n);  // still callable later
  assert.equal(fns.qt_sink(0), BigInt.asUintN(64, -7n));
  assert.equal(fns.qt_sink(1), 3n);
  throwsWith(() => wrapper(1), 'Arguments index out of range', 'GenericFailure');
  throwsWith(() => wrapper(1, 2), '', 'BigintExpected');
  throwsWith(() => wrapper('a', 2n), 'expect Number, got: String', 'InvalidArg');
  assert.equal(fns.qt_sink(2), sinkCalls + 1n, 'refused calls never reach the pointer');
  assert.ok(counters.qt_calls() > calls);

  giveFn('given_i32')((f) => throwsWith(() => f(1, 2n), 'unsupported type: call_callback_ptr: non-void return type Int32 not yet supported', 'GenericFailure'), 1);
  giveFn('given_status')((f) => throwsWith(() => f(1, 2n), /^unsupported type: call_callback_ptr: .* with a status or out-return pointer not yet supported$/, 'GenericFailure'), 0);
  assert.equal(fns.qt_sink(2), sinkCalls + 1n, 'refused variants never call the pointer');

  giveFn('given_buf')((f) => f(new Uint8Array([1, 2, 3])), 2);
  assert.equal(fns.qt_sink(3), (3n << 32n) | 6n, 'a RustBuffer argument is handed over');
  giveFn('given_buf')((f) => f(() => 0), 2);  // not a Uint8Array: refused, nothing made
  let called = false;
  giveFn('given_unknown')(() => { called = true; }, 0);
  assert.equal(called, false, 'a pointer of an unknown callback cannot be wrapped: not called');
});

test('after unload a closure answers zeros without running JavaScript', () => {
  const other = open();
  const mine = other.register(spec({ qt_store_cb: functions.qt_store_cb, qt_invoke_stored: functions.qt_invoke_stored }, { callbacks, structs }));
  let runs = 0;
  mine.qt_store_cb((v) => { runs++; return v + 1; });
  assert.equal(mine.qt_invoke_stored(2, 1), 5n);
  other.unload();
  // Invoked through another registration: the closure of the unloaded one answers 0.
  assert.equal(fns.qt_invoke_stored(3, 1), 0n);
  assert.equal(runs, 2);
  throwsWith(() => mine.qt_invoke_stored(1, 1), 'module is unloading or unloaded', 'GenericFailure');
});
