'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fn, counters, register, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const fns = register({
  qt_add_i32_status: fn(['Int32', 'Int32'], 'Int32', true),
  qt_status_set: fn(['UInt8', 'UInt32', 'UInt32'], 'Void', true),
});

test('the status object: read before the call, written after', () => {
  const cases = [
    // [code passed in, what native code sees]
    [0, 0], [1, 1], [257, 1], [255, -1], [-1, -1], [3.9, 3], [NaN, 0], [2 ** 32 + 2, 2], [-129, 127],
  ];
  for (const [code, seen] of cases) {
    const status = { code };
    assert.equal(fns.qt_add_i32_status(40, 2, status), 42);
    assert.equal(counters.qt_last_status_in(), seen, `code ${code}`);
    assert.equal(status.code, seen, 'native left the code as it was, so it reads back');
    assert.equal('errorBuf' in status, false);
  }
});

test('status codes written by native code read back as signed bytes', () => {
  for (const [set, read] of [[0, 0], [1, 1], [127, 127], [128, -128], [255, -1], [254, -2]]) {
    const status = { code: 0 };
    fns.qt_status_set(set, 0, 0, status);
    assert.equal(status.code, read, `native ${set}`);
    assert.equal(status.errorBuf, undefined);
  }
});

test('an error buffer is copied and the native buffer freed with its capacity', () => {
  const status = { code: 0 };
  assert.equal(fns.qt_status_set(1, 5, 11, status), undefined, 'a failure status never throws');
  assert.equal(status.code, 1);
  assert.ok(status.errorBuf instanceof Uint8Array);
  assert.deepEqual([...status.errorBuf], [...Buffer.from('abcde')]);
  assert.equal(counters.qt_last_free_capacity(), 16n);
  // A later successful call keeps the old errorBuf; only code changes.
  const kept = status.errorBuf;
  fns.qt_status_set(0, 0, 0, status);
  assert.equal(status.code, 0);
  assert.equal(status.errorBuf, kept);
  // Native code that sets a buffer with code 0: not copied, still released.
  const quiet = { code: 0 };
  fns.qt_status_set(0, 3, 0, quiet);
  assert.equal(quiet.errorBuf, undefined);
  assert.equal(counters.qt_last_free_capacity(), 3n);
});

test('status object errors', () => {
  const cases = [
    ['no status object', () => fns.qt_add_i32_status(1, 2), 'Arguments index out of range', 'GenericFailure'],
    ['empty object', () => fns.qt_add_i32_status(1, 2, {}), "Object property 'code' type mismatch. Expect value to be Number, but received Undefined", 'InvalidArg'],
    ['code a string', () => fns.qt_add_i32_status(1, 2, { code: '0' }), "Object property 'code' type mismatch. Expect value to be Number, but received String", 'InvalidArg'],
  ];
  // Reading `code` of undefined or null leaves the engine's TypeError pending, and that reaches the caller.
  for (const bad of [undefined, null]) {
    const before = counters.qt_calls();
    assert.throws(() => fns.qt_add_i32_status(1, 2, bad), (e) => e instanceof TypeError);
    assert.equal(counters.qt_calls(), before);
  }
  for (const [what, call, message, code] of cases) {
    const before = counters.qt_calls();
    throwsWith(call, message, code);
    assert.equal(counters.qt_calls(), before, what);
  }
  const getter = { get code() { throw new SyntaxError('code getter'); } };
  assert.throws(() => fns.qt_add_i32_status(1, 2, getter), (e) => e instanceof SyntaxError && e.message === 'code getter');
  // A frozen status object silently keeps its old code; the call still answers.
  const frozen = Object.freeze({ code: 0 });
  assert.equal(fns.qt_add_i32_status(1, 2, frozen), 3);
  assert.equal(frozen.code, 0);
});
