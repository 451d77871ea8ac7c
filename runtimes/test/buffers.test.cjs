'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { fn, counters, register, throwsWith, checkBuffersAfterEach } = require('./helpers.cjs');

checkBuffersAfterEach();

const functions = {
  qt_buf_make: fn(['UInt32', 'UInt32'], 'RustBuffer'),
  qt_buf_nodata: fn(['UInt64'], 'RustBuffer'),
  qt_buf_digest: fn(['RustBuffer'], 'UInt64'),
  qt_buf_echo: fn(['RustBuffer'], 'RustBuffer', true),
};
const fns = register(functions);
const capacitySymbol = (view) => Object.getOwnPropertySymbols(view).find((s) => s.description === 'uniffi.rustbuffer.capacity');
const digest = (bytes) => (BigInt(bytes.length) << 32n) | BigInt(bytes.reduce((a, b) => a + b, 0));

test('returned buffers become views, with the capacity hint when it differs from the length', () => {
  const cases = [
    // [len, extra, view length, hint]
    [10, 6, 10, 16n], [8, 0, 8, undefined], [1, 0, 1, undefined], [0, 0, 0, undefined],
  ];
  for (const [len, extra, length, hint] of cases) {
    const view = fns.qt_buf_make(len, extra);
    assert.ok(view instanceof Uint8Array);
    assert.equal(view.length, length);
    assert.deepEqual([...view], [...Array(length).keys()]);
    const symbol = capacitySymbol(view);
    assert.equal(symbol === undefined ? undefined : view[symbol], hint, `hint for ${len}+${extra}`);
    if (length) {
      fns.rustbuffer_free(view);
      assert.equal(counters.qt_last_free_capacity(), BigInt(len + extra), 'freed with its capacity');
      assert.equal(counters.qt_last_free_len(), 0n);
      assert.equal(view.length, 0, 'the freed view is detached');
      assert.equal(view.buffer.byteLength, 0);
    } else {
      fns.rustbuffer_free(view); // an empty copy: nothing to release
    }
  }
  // A buffer without memory becomes an empty copy and nothing is released.
  const empty = fns.qt_buf_nodata(5n);
  assert.equal(empty.length, 0);
  assert.equal(capacitySymbol(empty), undefined);
});

test('views are zero-copy: native memory seen through the view', () => {
  const view = fns.qt_buf_make(4, 0);
  view[0] = 200;
  const copy = Uint8Array.from(view);
  assert.equal(fns.qt_buf_digest(view), digest(copy), 'the argument copies what the view shows');
  fns.rustbuffer_free(view);
});

test('Uint8Arrays go in as copies made by rustbuffer_from_bytes', () => {
  const big = new Uint8Array(16).map((_, i) => i * 3);
  const part = big.subarray(4, 10);
  assert.equal(fns.qt_buf_digest(part), digest([...part]));
  assert.equal(counters.qt_last_from_bytes_len(), 6n);
  assert.deepEqual([...big.subarray(4, 10)], [12, 15, 18, 21, 24, 27], 'the caller keeps its array unchanged');
  assert.equal(fns.qt_buf_digest(new Uint8Array(0)), 0n);
  assert.equal(counters.qt_last_from_bytes_len(), 0n);
  assert.equal(counters.qt_last_from_bytes_null(), 1, 'an empty array hands over a null pointer');
  assert.equal(fns.qt_buf_digest(Buffer.from('hello')), digest([...Buffer.from('hello')]), 'a Buffer is a Uint8Array');
});

test('a buffer echoed back is owned by JavaScript until freed', () => {
  const status = { code: 0 };
  const echoed = fns.qt_buf_echo(new Uint8Array([1, 2, 3]), status);
  assert.deepEqual([...echoed], [1, 2, 3]);
  assert.equal(status.code, 0);
  assert.equal(capacitySymbol(echoed), undefined);
  fns.rustbuffer_free(echoed);
  assert.equal(counters.qt_last_free_capacity(), 3n);
});

test('RustBuffer argument errors', () => {
  const cases = [new Uint16Array(2), [1, 2], 'text', 5, null, undefined, new DataView(new ArrayBuffer(2))];
  for (const value of cases) {
    const before = counters.qt_calls();
    throwsWith(() => fns.qt_buf_digest(value), 'Expected a Uint8Array argument for RustBuffer', 'GenericFailure');
    assert.equal(counters.qt_calls(), before);
  }
  counters.qt_fail_allocs(1);
  throwsWith(() => fns.qt_buf_digest(new Uint8Array(3)), 'rustbuffer_from_bytes failed', 'GenericFailure');
  // A later argument that fails releases the buffer already made for an earlier one.
  // (the call is refused before native code runs, so the symbol's real signature does not matter)
  const two = register({ qt_mix: fn(['RustBuffer', 'RustBuffer'], 'Void') }, {});
  throwsWith(() => two.qt_mix(new Uint8Array(4), 'x'), 'Expected a Uint8Array argument for RustBuffer', 'GenericFailure');
});

test('too large for ForeignBytes: refused before the library is called', () => {
  let huge;
  try {
    huge = new Uint8Array(2 ** 31);
  } catch {
    return; // this machine cannot hold the array; nothing to check
  }
  const before = counters.qt_last_from_bytes_len();
  throwsWith(() => fns.qt_buf_digest(huge), 'RustBuffer too large for ForeignBytes (max 2GB)', 'GenericFailure');
  assert.equal(counters.qt_last_from_bytes_len(), before);
});

test('rustbuffer_alloc', () => {
  const view = fns.rustbuffer_alloc(5);
  assert.equal(view.length, 5);
  assert.equal(capacitySymbol(view), undefined);
  assert.equal(counters.qt_last_alloc_size(), 5n);
  view.set([1, 2, 3, 4, 5]);
  fns.rustbuffer_free(view);
  assert.equal(counters.qt_last_free_capacity(), 5n);

  const wrapped = fns.rustbuffer_alloc(2 ** 32 + 5);
  assert.equal(counters.qt_last_alloc_size(), 5n, 'the size wraps modulo 2^32');
  fns.rustbuffer_free(wrapped);
  const truncated = fns.rustbuffer_alloc(3.7);
  assert.equal(truncated.length, 3);
  fns.rustbuffer_free(truncated);
  fns.rustbuffer_free(new Uint8Array(0)); // length 0: nothing happens
  const zero = fns.rustbuffer_alloc(0);
  assert.equal(zero.length, 0);

  throwsWith(() => fns.rustbuffer_alloc(-1), 'rustbuffer_alloc size must be non-negative', 'GenericFailure');
  throwsWith(() => fns.rustbuffer_alloc(), 'Arguments index out of range', 'GenericFailure');
  throwsWith(() => fns.rustbuffer_alloc('5'), 'expect Number, got: String', 'NumberExpected');
  counters.qt_fail_allocs(1);
  throwsWith(() => fns.rustbuffer_alloc(4), 'rustbuffer_alloc failed', 'GenericFailure');
});

test('rustbuffer_free accepts only whole live views of its registration', () => {
  const other = register(functions);
  const view = fns.qt_buf_make(12, 4);
  const refusal = /^rustbuffer_free accepts only a whole buffer that this registration returned and has not freed$/;
  const cases = [
    ['a JavaScript array', new Uint8Array(12)],
    ['a subarray', view.subarray(2)],
    ['the first part', view.subarray(0, 6)],
    ['a Buffer over JavaScript memory', Buffer.alloc(12)],
  ];
  for (const [what, value] of cases) throwsWith(() => fns.rustbuffer_free(value), refusal, 'GenericFailure');
  throwsWith(() => other.rustbuffer_free(view), refusal, 'GenericFailure');
  for (const value of [new Uint16Array(2), [1], 'x', {}]) throwsWith(() => fns.rustbuffer_free(value), 'rustbuffer_free expected a Uint8Array argument', 'GenericFailure');
  throwsWith(() => fns.rustbuffer_free(), 'Arguments index out of range', 'GenericFailure');
  assert.equal(counters.qt_bad_frees(), 0n);
  assert.equal(view.length, 12, 'refusals leave the view usable');

  fns.rustbuffer_free(view);
  assert.equal(counters.qt_last_free_capacity(), 16n);
  throwsWith(() => fns.rustbuffer_free(view), 'rustbuffer_free: this buffer was already freed', 'GenericFailure');
  // The capacity comes from what the registration recorded, not from a hint JavaScript can change.
  const hinted = fns.qt_buf_make(3, 5);
  hinted[capacitySymbol(hinted)] = 1000n;
  fns.rustbuffer_free(hinted);
  assert.equal(counters.qt_last_free_capacity(), 8n);
  // A view over the same memory made by JavaScript frees the buffer and is detached with it.
  const again = fns.qt_buf_make(6, 0);
  const alias = new Uint8Array(again.buffer);
  fns.rustbuffer_free(alias);
  assert.equal(again.length, 0);
});
