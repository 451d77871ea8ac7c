'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { T, fn, SYMBOLS, spec, open, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const ok = fn(['Int32', 'Int32'], 'Int32');
const mismatch = (key, expected, actual) =>
  `Object property '${key}' type mismatch. Expect value to be ${expected}, but received ${actual}`;

test('every description error, with its message and code', () => {
  const cyclic = { tag: 'Reference' };
  cyclic.inner = cyclic;
  const cases = [
    ['no symbols', { functions: {} }, mismatch('symbols', 'Object', 'Undefined'), 'InvalidArg'],
    ['symbols and functions missing: symbols first', {}, mismatch('symbols', 'Object', 'Undefined'), 'InvalidArg'],
    ['symbols null', { symbols: null, functions: {} }, mismatch('symbols', 'Object', 'Null'), 'InvalidArg'],
    ['rustbuffer_alloc missing', { symbols: { rustbuffer_free: 'a', rustbuffer_from_bytes: 'b' }, functions: {} },
      mismatch('rustbuffer_alloc', 'String', 'Undefined'), 'InvalidArg'],
    ['rustbuffer_free a number', { symbols: { ...SYMBOLS, rustbuffer_free: 5 }, functions: {} },
      mismatch('rustbuffer_free', 'String', 'Number'), 'InvalidArg'],
    ['functions missing', { symbols: SYMBOLS }, mismatch('functions', 'Object', 'Undefined'), 'InvalidArg'],
    ['functions a function', { symbols: SYMBOLS, functions: () => {} }, mismatch('functions', 'Object', 'Function'), 'InvalidArg'],
    ['entry a string', spec({ qt_add_i32: 'x' }), mismatch('qt_add_i32', 'Object', 'String'), 'InvalidArg'],
    ['args missing', spec({ qt_add_i32: { ret: T('Int32'), hasRustCallStatus: false } }), mismatch('args', 'Object', 'Undefined'), 'InvalidArg'],
    ['args not an array', spec({ qt_add_i32: { args: {}, ret: T('Int32'), hasRustCallStatus: false } }), 'Object is not array', 'ArrayExpected'],
    ['args element a string', spec({ qt_add_i32: { args: ['Int32'], ret: T('Int32'), hasRustCallStatus: false } }), 'expect Object, got: String', 'InvalidArg'],
    ['args element null', spec({ qt_add_i32: { args: [null], ret: T('Int32'), hasRustCallStatus: false } }), 'expect Object, got: Null', 'InvalidArg'],
    ['ret missing', spec({ qt_add_i32: { args: [], hasRustCallStatus: false } }), mismatch('ret', 'Object', 'Undefined'), 'InvalidArg'],
    ['hasRustCallStatus missing', spec({ qt_add_i32: { args: [], ret: T('Int32') } }), mismatch('hasRustCallStatus', 'Boolean', 'Undefined'), 'InvalidArg'],
    ['hasRustCallStatus a number', spec({ qt_add_i32: { args: [], ret: T('Int32'), hasRustCallStatus: 1 } }), mismatch('hasRustCallStatus', 'Boolean', 'Number'), 'InvalidArg'],
    ['tag missing', spec({ qt_add_i32: fn([{}], 'Int32') }), mismatch('tag', 'String', 'Undefined'), 'InvalidArg'],
    ['tag in lower case', spec({ qt_add_i32: fn(['uint8'], 'Int32') }), 'Unknown FfiType tag: uint8', 'GenericFailure'],
    ['Struct without a name', spec({ qt_add_i32: fn([], { tag: 'Struct' }) }), mismatch('name', 'String', 'Undefined'), 'InvalidArg'],
    ['Reference without inner', spec({ qt_add_i32: fn([{ tag: 'Reference' }], 'Int32') }), mismatch('inner', 'Object', 'Undefined'), 'InvalidArg'],
    ['cyclic inner', spec({ qt_add_i32: fn([cyclic], 'Int32') }), 'FfiType "inner" nested deeper than 64 levels', 'GenericFailure'],
    ['callbacks undefined', spec({}, { callbacks: undefined }), mismatch('callbacks', 'Object', 'Undefined'), 'InvalidArg'],
    ['callback without hasRustCallStatus', spec({}, { callbacks: { cb: { args: [], ret: T('Void') } } }), mismatch('hasRustCallStatus', 'Boolean', 'Undefined'), 'InvalidArg'],
    ['structs entry not an array', spec({}, { structs: { S: {} } }), 'Object is not array', 'ArrayExpected'],
    ['struct field a number', spec({}, { structs: { S: [1] } }), 'expect Object, got: Number', 'InvalidArg'],
    ['struct field without a type', spec({}, { structs: { S: [{ name: 'a' }] } }), mismatch('type', 'Object', 'Undefined'), 'InvalidArg'],
    ['struct field name a number', spec({}, { structs: { S: [{ name: 1, type: T('UInt8') }] } }), mismatch('name', 'String', 'Number'), 'InvalidArg'],
    ['function name with a NUL', spec({ 'qt_\0add': ok }), 'nul byte found in provided data at position: 3', 'GenericFailure'],
  ];
  for (const [what, description, message, code] of cases) {
    const lib = open();
    throwsWith(() => lib.register(description), message, code);
    assert.ok(what);
  }
});

test('a throwing getter reaches the caller unchanged', () => {
  const description = spec({});
  Object.defineProperty(description, 'functions', { get() { throw new RangeError('from the getter'); } });
  assert.throws(() => open().register(description), (e) => e instanceof RangeError && e.message === 'from the getter');
  const inner = { tag: 'Reference', get inner() { throw new TypeError('inner getter'); } };
  assert.throws(() => open().register(spec({ qt_add_i32: fn([inner], 'Int32') })), (e) => e instanceof TypeError && e.message === 'inner getter');
});

test('what the reader accepts', () => {
  const lib = open();
  // Extra keys everywhere are ignored; a Int32 with name and inner is an Int32.
  const fns = lib.register({
    symbols: { ...SYMBOLS, other: 1 },
    functions: { qt_add_i32: { args: [{ tag: 'Int32', name: 'x', inner: 5 }, T('Int32')], ret: T('Int32'), hasRustCallStatus: false, note: 'x' } },
    callbacks: { cb: { args: [T('UInt64')], ret: T('Void'), hasRustCallStatus: false }, vt: { args: [], ret: T('Void'), hasRustCallStatus: false, outReturn: 'yes' } },
    structs: { VTable: [{ name: 'f', type: { tag: 'Callback', name: 'cb' }, extra: true }] },
    comment: 'ignored',
  });
  assert.equal(fns.qt_add_i32(2, 3), 5);
  // A Reference to a struct reads and binds; a Callback naming no callback is accepted by the reader.
  const more = open().register(spec({ qt_void: fn([{ tag: 'Reference', inner: { tag: 'Struct', name: 'VTable' } }], 'Void') }, { structs: { VTable: [{ name: 'f', type: { tag: 'Callback', name: 'nowhere' } }] } }));
  assert.equal(typeof more.qt_void, 'function');
  // Functions given as an array name their indices; "0" is no exported symbol.
  throwsWith(() => open().register({ symbols: SYMBOLS, functions: [ok] }), /^symbol not found: 0: Could not obtain symbol from the library: /, 'GenericFailure');
  // Inherited enumerable keys count as entries.
  const functions = Object.create({ qt_add_i32: ok });
  assert.equal(open().register(spec(functions)).qt_add_i32(1, 1), 2);
});

test('descriptions the core cannot lay out are refused, not crashed on', () => {
  const cases = [
    [{ structs: { Empty: [] } }, 'unsupported type: Struct("Empty") has no fields'],
    [{ structs: { Self: [{ name: 'me', type: { tag: 'Struct', name: 'Self' } }] } }, 'unsupported type: Struct("Self") contains itself by value'],
    [{ structs: { A: [{ name: 'b', type: { tag: 'Struct', name: 'B' } }], B: [{ name: 'a', type: { tag: 'Struct', name: 'A' } }] } }, /^unsupported type: Struct\("[AB]"\) contains itself by value$/],
    [{ callbacks: { cb: { args: [T('ForeignBytes')], ret: T('Void'), hasRustCallStatus: false } } }, 'unsupported type: ForeignBytes has no CIF representation; it is not used in UniFFI function signatures'],
  ];
  for (const [extra, message] of cases) throwsWith(() => open().register(spec({}, extra)), message, 'GenericFailure');
  // Structs nested by value 20000 levels deep (each holding the next), and a few levels that
  // each hold the next one twice (2^40 fields): refused with a clear error.
  const chain = (depth, name, fields) => Object.fromEntries(Array.from({ length: depth }, (_, i) => [`${name}${i}`,
    i + 1 < depth ? fields(`${name}${i + 1}`) : [{ name: 'x', type: T('UInt8') }]]));
  const deep = chain(20000, 'S', (next) => [{ name: 'x', type: T('UInt8') }, { name: 'next', type: { tag: 'Struct', name: next } }]);
  throwsWith(() => open().register(spec({}, { structs: deep })),
    /^unsupported type: Struct\("S\d+"\) nests structs by value deeper than 64 levels$/, 'GenericFailure');
  const wide = chain(41, 'W', (next) => [{ name: 'a', type: { tag: 'Struct', name: next } }, { name: 'b', type: { tag: 'Struct', name: next } }]);
  throwsWith(() => open().register(spec({}, { structs: wide })),
    /^unsupported type: Struct\("W\d+"\) holds more than 65536 fields by value$/, 'GenericFailure');
  throwsWith(() => open().register(spec({ qt_void: fn([{ tag: 'Struct', name: 'S0' }], 'Void') }, { structs: deep })),
    'unsupported type: Struct("S0") nests structs by value deeper than 64 levels', 'GenericFailure');
  throwsWith(() => open().register(spec({ qt_void: fn([{ tag: 'Struct', name: 'P' }], 'Void') }, { structs: { P: [{ name: 'x', type: T('Int32') }] } })),
    'unsupported type: Struct("P") is not allowed as an arg slot (structs go through a pointer arg)', 'GenericFailure');
  // A struct just inside that bound (49150 fields), used by value by many callbacks: a few
  // kilobytes of description, refused by the budget of the whole description.
  const fits = chain(15, 'F', (next) => [{ name: 'a', type: { tag: 'Struct', name: next } }, { name: 'b', type: { tag: 'Struct', name: next } }]);
  const uses = (count) => Object.fromEntries(Array.from({ length: count }, (_, i) =>
    [`cb${i}`, { args: [{ tag: 'Struct', name: 'F0' }], ret: T('Void'), hasRustCallStatus: false }]));
  open().register(spec({}, { structs: fits, callbacks: uses(2) }));
  throwsWith(() => open().register(spec({}, { structs: fits, callbacks: uses(1000) })),
    'unsupported type: the library description holds more than 1000000 struct fields by value in all its uses together', 'GenericFailure');
});
