'use strict';
// ns per call of the same native functions through quorrel, through koffi and through a
// hand-written Node-API add-on (the floor). Every measurement runs in a process of its own;
// rounds interleave the three so that machine noise spreads over all of them.
//   node runtimes/bench/bench.cjs [--rounds N] [--build build/release]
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
const CASES = ['i32 add', 'i32 add + status', 'u64 BigInt identity', '64 B buffer round trip', '64 KiB buffer round trip'];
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
      },
    });
    const st = { code: 0 };
    return {
      add: f.qt_add_i32,
      addStatus: f.qt_add_i32_status,
      idU64: f.qt_id_u64,
      roundTrip: (bytes) => f.rustbuffer_free(f.qt_buf_echo(bytes, st)),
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
    return {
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

function measure(impl, which) {
  const f = setUp(impl);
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
  process.stdout.write(String(measure(args[1], args[2])));
  return;
}

const rounds = Number(opt('--rounds', 5));
const results = Object.fromEntries(CASES.map((c) => [c, Object.fromEntries(IMPLS.map((i) => [i, []]))]));
for (let r = 0; r < rounds; r++) {
  for (const c of CASES) {
    const order = r % 2 ? [...IMPLS].reverse() : IMPLS;
    for (const impl of order) {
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
  const [q, k, f] = IMPLS.map((i) => median(results[c][i]));
  console.log(line([c, q.toFixed(1), k.toFixed(1), f.toFixed(1), (q / f).toFixed(2), (q / k).toFixed(2)]));
}
