'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fn, counters, register, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const KINDS = ['UInt8', 'Int8', 'UInt16', 'Int16', 'UInt32', 'Int32', 'UInt64', 'Int64', 'Float32', 'Float64', 'Handle'];
const NAMES = { UInt8: 'u8', Int8: 'i8', UInt16: 'u16', Int16: 'i16', UInt32: 'u32', Int32: 'i32', UInt64: 'u64', Int64: 'i64', Float32: 'f32', Float64: 'f64', Handle: 'handle' };
const fns = register({
  ...Object.fromEntries(KINDS.map((k) => [`qt_id_${NAMES[k]}`, fn([k], k)])),
  qt_add_i32: fn(['Int32', 'Int32'], 'Int32'),
  qt_mix: fn(['UInt8', 'Int16', 'UInt64', 'Float32', 'Int8', 'Float64'], 'Float64'),
  qt_void: fn([], 'Void'),
  qt_ptr: fn(['UInt64'], 'VoidPointer'),
});
// The same functions described with a trailing status pointer take the general call path
// (argument buffer, libffi or register call); the native functions ignore the extra argument.
const general = register(Object.fromEntries(KINDS.map((k) => [`qt_id_${NAMES[k]}`, fn([k], k, true)])));
const ptrAs = (tag) => register({ qt_ptr: fn(['UInt64'], tag) }).qt_ptr;
const id = (kind) => fns[`qt_id_${NAMES[kind]}`];
const paths = [
  ['register path', id],
  ['general path', (kind) => (v) => general[`qt_id_${NAMES[kind]}`](v, { code: 0 })],
];

test('number kinds: clamped into range and truncated toward zero', () => {
  const cases = {
    UInt8: [[300, 255], [-5, 0], [3.9, 3], [NaN, 0], [255, 255], [Infinity, 255], [-Infinity, 0], [-0.5, 0]],
    Int8: [[-200, -128], [200, 127], [-3.9, -3], [NaN, 0], [-Infinity, -128]],
    UInt16: [[70000, 65535], [-1, 0], [65535.9, 65535], [1234.5, 1234]],
    Int16: [[-40000, -32768], [40000, 32767], [-32768, -32768]],
    UInt32: [[-1, 0], [4294967296, 4294967295], [4294967295, 4294967295], [1e20, 4294967295], [2.9, 2]],
    Int32: [[1e12, 2147483647], [-1e12, -2147483648], [-7.8, -7], [NaN, 0], [Infinity, 2147483647]],
    Float32: [[1.5, 1.5], [1e40, Infinity], [-1e40, -Infinity], [0.1, Math.fround(0.1)], [3.4028235e38, 3.4028234663852886e38], [3.4028235677973366e38, Infinity]],
    Float64: [[0.1, 0.1], [-1e300, -1e300], [Infinity, Infinity]],
  };
  for (const [path, call] of paths) {
    for (const [kind, table] of Object.entries(cases)) {
      for (const [input, expected] of table) assert.equal(call(kind)(input), expected, `${path}: ${kind}(${input})`);
    }
    assert.ok(Number.isNaN(call('Float32')(NaN)));
    assert.ok(Number.isNaN(call('Float64')(NaN)));
  }
});

test('64-bit kinds take BigInts and keep the low 64 bits', () => {
  const cases = [
    ['UInt64', 2n ** 64n + 5n, 5n], ['UInt64', -1n, 18446744073709551615n], ['UInt64', 0n, 0n],
    ['Handle', 2n ** 64n - 1n, 18446744073709551615n], ['Handle', 42n, 42n],
    ['Int64', -(2n ** 63n), -(2n ** 63n)], ['Int64', 2n ** 63n, -(2n ** 63n)], ['Int64', -1n, -1n], ['Int64', 2n ** 64n + 7n, 7n],
  ];
  for (const [path, call] of paths) {
    for (const [kind, input, expected] of cases) assert.equal(call(kind)(input), expected, `${path}: ${kind}(${input})`);
  }
});

test('returns of each kind become the right JavaScript value', () => {
  assert.equal(fns.qt_id_i8(-3), -3);
  assert.equal(fns.qt_id_u32(4294967295), 4294967295);
  assert.equal(fns.qt_id_handle(2n ** 64n - 1n), 18446744073709551615n);
  assert.equal(fns.qt_void(), undefined);
  assert.equal(fns.qt_ptr(2n ** 64n - 1n), 18446744073709551615n);
  for (const tag of ['VoidPointer', 'Handle', 'UInt64']) assert.equal(ptrAs(tag)(123n), 123n, tag);
  assert.equal(ptrAs({ tag: 'Reference', inner: { tag: 'UInt8' } })(9n), 9n);
  assert.equal(ptrAs({ tag: 'Callback', name: 'any' })(10n), 10n);
  assert.equal(ptrAs('Int64')(2n ** 64n - 2n), -2n);
  assert.equal(ptrAs('UInt8')(0x1ffn), 0xff);
  assert.equal(ptrAs('Int16')(0xfffen), -2);
  assert.equal(typeof fns.qt_id_f32(1.25), 'number');
  // Every slot lands where the native side reads it.
  assert.equal(fns.qt_mix(7, -2, 3n, 0.5, 1, 0.25), 7 - 2e3 + 3e6 + 0.5 + 1e9 + 0.25);
});

test('refused calls never reach native code', () => {
  const withRefused = register({
    qt_void: fn(['VoidPointer'], 'Void'),
    qt_id_u8: fn([{ tag: 'MutReference', inner: { tag: 'UInt8' } }], 'UInt8'),
    qt_record_make: fn([], { tag: 'Struct', name: 'Rec' }),
    qt_status_set: fn([], 'RustCallStatus', true),
  }, { structs: { Rec: [{ name: 'tag', type: { tag: 'UInt8' } }] } });
  const cases = [
    ['number for Int64', () => fns.qt_id_i64(5), '', 'BigintExpected'],
    ['number for Int64, general path', () => general.qt_id_i64(5, { code: 0 }), '', 'BigintExpected'],
    ['string for UInt8, general path', () => general.qt_id_u8('5', { code: 0 }), 'expect Number, got: String', 'InvalidArg'],
    ['string for UInt64', () => fns.qt_id_u64('5'), '', 'BigintExpected'],
    ['BigInt for Int32', () => fns.qt_id_i32(5n), 'expect Number, got: BigInt', 'InvalidArg'],
    ['boolean for Int8', () => fns.qt_id_i8(true), 'expect Number, got: Boolean', 'InvalidArg'],
    ['string for Float64', () => fns.qt_id_f64('1'), 'expect Number, got: String', 'InvalidArg'],
    ['null for UInt16', () => fns.qt_id_u16(null), 'expect Number, got: Null', 'InvalidArg'],
    ['object for Float32', () => fns.qt_id_f32({}), 'expect Number, got: Object', 'InvalidArg'],
    ['too few arguments', () => fns.qt_add_i32(1), 'Arguments index out of range', 'GenericFailure'],
    ['no arguments', () => fns.qt_id_u8(), 'Arguments index out of range', 'GenericFailure'],
    ['VoidPointer argument', () => withRefused.qt_void(1n), 'Unsupported argument type for write_js_to_slot: VoidPointer', 'GenericFailure'],
    ['MutReference argument', () => withRefused.qt_id_u8(1n), 'Unsupported argument type for write_js_to_slot: MutReference(UInt8)', 'GenericFailure'],
    ['Struct return', () => withRefused.qt_record_make(), 'unsupported type: return type Struct("Rec") not yet supported', 'GenericFailure'],
    ['RustCallStatus return', () => withRefused.qt_status_set({ code: 0 }), 'unsupported type: return type RustCallStatus not yet supported', 'GenericFailure'],
  ];
  for (const [what, call, message, code] of cases) {
    const before = counters.qt_calls();
    throwsWith(call, message, code);
    assert.equal(counters.qt_calls(), before, `${what}: native code was not called`);
  }
  // Extra arguments are ignored, also beyond the four collected without a second look.
  assert.equal(fns.qt_add_i32(1, 2, 3), 3);
  assert.equal(fns.qt_mix(1, 0, 0n, 0, 0, 0, 'extra', 8), 1);
});

test('functions with more arguments than registers', () => {
  // 15 Int32 (the rest on the stack), 14 plus the status pointer, and 10 Float64.
  const many = register({
    qt_weigh_i32_15: fn(Array(15).fill('Int32'), 'Int64'),
    qt_weigh_i32_14_status: fn(Array(14).fill('Int32'), 'Int64', true),
    qt_weigh_f64_10: fn(Array(10).fill('Float64'), 'Float64'),
  });
  const weigh = (values) => values.reduce((sum, v, i) => sum + (i + 1) * v, 0);
  const ints = Array.from({ length: 15 }, (_, i) => 1000 * (i + 1) - 7);
  assert.equal(many.qt_weigh_i32_15(...ints), BigInt(weigh(ints)));
  // Clamping still applies to every argument.
  assert.equal(many.qt_weigh_i32_15(...Array(15).fill(1e12)), BigInt(weigh(Array(15).fill(2147483647))));
  const status = { code: 0 };
  assert.equal(many.qt_weigh_i32_14_status(...ints.slice(0, 14), status), BigInt(weigh(ints.slice(0, 14))));
  assert.equal(status.code, 1);
  const doubles = Array.from({ length: 10 }, (_, i) => i / 4);
  assert.equal(many.qt_weigh_f64_10(...doubles), weigh(doubles));
  throwsWith(() => many.qt_weigh_i32_15(...ints.slice(0, 14)), 'Arguments index out of range', 'GenericFailure');
});

test('two arguments of any two kinds reach their registers', () => {
  // An identity function reads the first register of its kind's class (integer or float), so
  // declared with a second argument it answers the first; declared after an argument of the
  // other class, it answers its own.
  const samples = { UInt8: [200, 200], Int16: [-7.9, -7], UInt32: [1e20, 4294967295], UInt64: [2n ** 64n - 3n, 2n ** 64n - 3n], Int64: [-5n, -5n], Float32: [0.1, Math.fround(0.1)], Float64: [-2.5, -2.5] };
  const isFloat = (k) => k.startsWith('Float');
  for (const [a, [inA, outA]] of Object.entries(samples)) {
    for (const [b, [inB, outB]] of Object.entries(samples)) {
      const pair = register({
        [`qt_id_${NAMES[a]}`]: fn([a, b], a),
        [`qt_id_${NAMES[b]}`]: fn([a, b], b),
      });
      const what = `(${a}, ${b})`;
      assert.equal(pair[`qt_id_${NAMES[a]}`](inA, inB), outA, `${what} answers the first`);
      // Of the other class, the second argument is the first register of its class.
      if (isFloat(a) !== isFloat(b)) assert.equal(pair[`qt_id_${NAMES[b]}`](inA, inB), outB, `${what} answers the second`);
    }
  }
});
