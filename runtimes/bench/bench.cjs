'use strict';
// ns per call of the same native functions through quorrel, through koffi and through a
// hand-written Node-API add-on (the floor). Every measurement runs in a process of its own;
// rounds interleave the three so that machine noise spreads over all of them.
//   node runtimes/bench/bench.cjs [--rounds N] [--build build/release] [--cases 'i32 add,...']
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const root = path.resolve(__dirname, '..', '..');
const build = path.resolve(root, opt('--build', 'build/release'));
const paths = {
  addon: path.join(build, 'runtimes/napi/quorrel.node'),
  floor: path.join(build, 'runtimes/bench/quorrel_floor.node'),
  testlib: path.join(build, 'tests/quorrel_core/libquorrel_testlib.so'),
};
const ALL_CASES = ['i32 add', 'i32 add + status', 'u64 BigInt identity', '64 B buffer round trip', '64 KiB buffer round trip',
  'stored callback on the JS thread', 'callback from another thread'];
const CASES = opt('--cases') ? opt('--cases').split(',') : ALL_CASES;
for (const c of CASES) if (!ALL_CASES.includes(c)) throw new Error(`unknown case: ${c}`);
// Cases without a hand-written floor.
const NO_FLOOR = new Set(['stored callback on the JS thread', 'callback from another thread']);
const IMPLS = ['quorrel', 'koffi', 'floor'];

function setUp(impl) {
  const T = (tag) => ({ tag });
  if (impl === 'quorrel') {
    const { UniffiNativeModule } = require(paths.addon);
    const f = UniffiNativeModule.open(paths.testlib).register({
      symbols: { rustbuffer_alloc: 'qt_rustbuffer_alloc', rustbuffer_free: 'qt_rustbuffer_free', rustbuffer_from_bytes: 'qt_rustbuffer_from_bytes' },
      functions: {
        qt_add_i32: { args: [T('Int32'), T('Int32')], ret: T('Int32'), hasRustCallStatus: false },
        qt_add_i32_status: { args: [T('Int32'), T('Int32')], ret: T('Int32'), hasRustCallStatus: true },
        qt_id_u64: { args: [T('UInt64')], ret: T('UInt64'), hasRustCallStatus: false },
        qt_buf_echo: { args: [T('RustBuffer')], ret: T('RustBuffer'), hasRustCallStatus: true },
        qt_store_cb: { args: [{ tag: 'Callback', name: 'stored' }], ret: T('Void'), hasRustCallStatus: false },
        qt_invoke_stored: { args: [T('Int32'), T('Int32')], ret: T('Int64'), hasRustCallStatus: false },
        qt_invoke_stored_on_thread: { args: [T('Int32'), T('Int32')], ret: T('Void'), hasRustCallStatus: false },
        qt_stored_thread_done: { args: [], ret: T('Int32'), hasRustCallStatus: false },
        qt_stored_thread_join: { args: [], ret: T('Int64'), hasRustCallStatus: false },
        qt_stored_thread_ns: { args: [], ret: T('UInt64'), hasRustCallStatus: false },
      },
      callbacks: { stored: { args: [T('Int32')], ret: T('Int32'), hasRustCallStatus: false, outReturn: false } },
    });
    const st = { code: 0 };
    return {
      add: f.qt_add_i32,
      addStatus: f.qt_add_i32_status,
      idU64: f.qt_id_u64,
      roundTrip: (bytes) => f.rustbuffer_free(f.qt_buf_echo(bytes, st)),
      store: f.qt_store_cb,
      invokeStored: f.qt_invoke_stored,
      onThread: f.qt_invoke_stored_on_thread,
      threadDone: f.qt_stored_thread_done,
      threadJoin: f.qt_stored_thread_join,
      threadNs: () => Number(f.qt_stored_thread_ns()),
    };
  }
  if (impl === 'koffi') {
    const koffi = require('koffi');
    const lib = koffi.load(paths.testlib);
    const RustBuffer = koffi.struct('RustBuffer', { capacity: 'uint64_t', len: 'uint64_t', data: 'uint8_t *' });
    const ForeignBytes = koffi.struct('ForeignBytes', { len: 'int32_t', data: 'const uint8_t *' });
    const RustCallStatus = koffi.struct('RustCallStatus', { code: 'int8_t', errorBuf: RustBuffer });
    const add = lib.func('qt_add_i32', 'int32_t', ['int32_t', 'int32_t']);
    const addStatus = lib.func('qt_add_i32_status', 'int32_t', ['int32_t', 'int32_t', koffi.inout(koffi.pointer(RustCallStatus))]);
    const idU64 = lib.func('qt_id_u64', 'uint64_t', ['uint64_t']);
    const fromBytes = lib.func('qt_rustbuffer_from_bytes', RustBuffer, [ForeignBytes, koffi.pointer(RustCallStatus)]);
    const echo = lib.func('qt_buf_echo', RustBuffer, [RustBuffer, koffi.pointer(RustCallStatus)]);
    const free = lib.func('qt_rustbuffer_free', 'void', [RustBuffer, koffi.pointer(RustCallStatus)]);
    const Stored = koffi.proto('int32_t Stored(int32_t)');
    const store = lib.func('qt_store_cb', 'void', [koffi.pointer(Stored)]);
    return {
      store: (fn) => store(koffi.register(fn, koffi.pointer(Stored))),
      invokeStored: lib.func('qt_invoke_stored', 'int64_t', ['int32_t', 'int32_t']),
      onThread: lib.func('qt_invoke_stored_on_thread', 'void', ['int32_t', 'int32_t']),
      threadDone: lib.func('qt_stored_thread_done', 'int32_t', []),
      threadJoin: lib.func('qt_stored_thread_join', 'int64_t', []),
      threadNs: (() => { const ns = lib.func('qt_stored_thread_ns', 'uint64_t', []); return () => Number(ns()); })(),
      add,
      addStatus,
      idU64,
      roundTrip: (bytes) => {
        const rb = echo(fromBytes({ len: bytes.length, data: bytes }, null), null);
        const view = new Uint8Array(koffi.view(rb.data, Number(rb.len)));
        if (view.length !== bytes.length) throw new Error('koffi round trip lost bytes');
        free(rb, null);
      },
    };
  }
  const floor = require(paths.floor);
  floor.init(paths.testlib);
  return { add: floor.add, addStatus: floor.addStatus, idU64: floor.idU64, roundTrip: (bytes) => floor.free(floor.echo(bytes)) };
}

// ns per callback: a stored callback that native code invokes n times in one call on the
// JavaScript thread, or n times in a row from a thread of its own (the round trip, as that
// thread measures it, while the JavaScript thread waits in its event loop).
async function measureCallback(f, which) {
  f.store((v) => v + 1);
  if (which === 'stored callback on the JS thread') {
    const n = 500000;
    f.invokeStored(n / 5, 0);
    const t0 = process.hrtime.bigint();
    if (Number(f.invokeStored(n, 0)) !== (n * (n + 1)) / 2) throw new Error('wrong callback answers');
    return Number(process.hrtime.bigint() - t0) / n;
  }
  const run = async (n) => {
    f.onThread(n, 0);
    while (!f.threadDone()) await new Promise((resolve) => setImmediate(resolve));
    if (Number(f.threadJoin()) !== (n * (n + 1)) / 2) throw new Error('wrong callback answers from the thread');
    return f.threadNs() / n;
  };
  await run(4000);
  return run(20000);
}

function measure(impl, which) {
  const f = setUp(impl);
  if (NO_FLOOR.has(which)) return measureCallback(f, which);
  const status = { code: 0 };
  const big = 2n ** 64n - 3n;
  const small = new Uint8Array(64).fill(7);
  const large = new Uint8Array(64 * 1024).fill(7);
  const bodies = {
    'i32 add': (n) => { let s = 0; for (let i = 0; i < n; i++) s = f.add(i, s) | 0; return s; },
    'i32 add + status': (n) => { let s = 0; for (let i = 0; i < n; i++) s = f.addStatus(i, s, status) | 0; return s; },
    'u64 BigInt identity': (n) => { let s; for (let i = 0; i < n; i++) s = f.idU64(big); return s; },
    '64 B buffer round trip': (n) => { for (let i = 0; i < n; i++) f.roundTrip(small); },
    '64 KiB buffer round trip': (n) => { for (let i = 0; i < n; i++) f.roundTrip(large); },
  };
  const body = bodies[which];
  const calls = which.includes('KiB') ? 20000 : 500000;
  body(calls / 5); // warm up the JIT and the allocator
  const t0 = process.hrtime.bigint();
  body(calls);
  const ns = Number(process.hrtime.bigint() - t0) / calls;
  return ns;
}

if (args[0] === '--child') {
  Promise.resolve(measure(args[1], args[2])).then((ns) => process.stdout.write(String(ns)));
  return;
}

const rounds = Number(opt('--rounds', 5));
const results = Object.fromEntries(CASES.map((c) => [c, Object.fromEntries(IMPLS.map((i) => [i, []]))]));
for (let r = 0; r < rounds; r++) {
  for (const c of CASES) {
    const order = r % 2 ? [...IMPLS].reverse() : IMPLS;
    for (const impl of order) {
      if (impl === 'floor' && NO_FLOOR.has(c)) continue;
      const out = execFileSync(process.execPath, [__filename, '--child', impl, c], { encoding: 'utf8', cwd: __dirname });
      results[c][impl].push(Number(out));
    }
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (cells) => `| ${cells.join(' | ')} |`;
console.log(`node ${process.version}, ${rounds} rounds, median ns per call\n`);
console.log(line(['case', 'quorrel', 'koffi', 'floor', 'quorrel / floor', 'quorrel / koffi']));
console.log(line(['---', '---:', '---:', '---:', '---:', '---:']));
for (const c of CASES) {
  const [q, k, f] = IMPLS.map((i) => (results[c][i].length ? median(results[c][i]) : NaN));
  const cell = (x) => (Number.isNaN(x) ? '-' : x.toFixed(1));
  const ratio = (x) => (Number.isNaN(x) ? '-' : x.toFixed(2));
  console.log(line([c, cell(q), cell(k), cell(f), ratio(q / f), ratio(q / k)]));
}
