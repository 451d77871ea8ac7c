/* A native library that follows the UniFFI calling convention, for quorrel's tests: the three
 * buffer functions over an instrumented allocator, number identities, status records, buffers
 * in and out, a record layout, calls that block for in-flight tests, and callbacks of every
 * kind: on the caller's thread, from threads of its own, stored for later, VTables and
 * function pointers handed to a callback. */
#include <math.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} RustBuffer;

typedef struct {
  int32_t len;
  const uint8_t* data;
} ForeignBytes;

typedef struct {
  int8_t code;
  RustBuffer error_buf;
} RustCallStatus;

/* ---- instrumented allocator: every live buffer is in the table with its capacity ---- */

#define MAX_LIVE 4096
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static struct { uint8_t* data; uint64_t capacity; } g_live[MAX_LIVE];
static int64_t g_live_count;
static int64_t g_bad_frees;
static int64_t g_frees;
static int32_t g_fail_allocs;
static uint64_t g_calls;
static uint64_t g_last_free_capacity, g_last_free_len, g_last_alloc_size;
static int64_t g_last_from_bytes_len = -1;
static int32_t g_last_from_bytes_null;
static int32_t g_last_status_in;

static void count_call(void) { __atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST); }

static void set_failure(RustCallStatus* st) {
  if (st) st->code = 1;
}

/* Returns 0 when an injected failure consumes this allocation. */
static int take_allocation(void) {
  pthread_mutex_lock(&g_lock);
  int ok = 1;
  if (g_fail_allocs > 0) {
    g_fail_allocs--;
    ok = 0;
  }
  pthread_mutex_unlock(&g_lock);
  return ok;
}

static RustBuffer make_buffer(uint64_t capacity, uint64_t len) {
  RustBuffer b = {capacity, len, NULL};
  b.data = calloc(capacity ? capacity : 1, 1);
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < MAX_LIVE; i++) {
    if (!g_live[i].data) {
      g_live[i].data = b.data;
      g_live[i].capacity = capacity;
      g_live_count++;
      break;
    }
  }
  pthread_mutex_unlock(&g_lock);
  return b;
}

static void release_buffer(RustBuffer b) {
  pthread_mutex_lock(&g_lock);
  g_last_free_capacity = b.capacity;
  g_last_free_len = b.len;
  g_frees++;
  int found = 0;
  if (b.data) {
    for (int i = 0; i < MAX_LIVE; i++) {
      if (g_live[i].data == b.data) {
        found = 1;
        if (g_live[i].capacity != b.capacity) {
          g_bad_frees++; /* freed with the wrong capacity: keep it live, count the fault */
        } else {
          g_live[i].data = NULL;
          g_live_count--;
          free(b.data);
        }
        break;
      }
    }
    if (!found) g_bad_frees++;
  }
  pthread_mutex_unlock(&g_lock);
}

EXPORT RustBuffer qt_rustbuffer_alloc(uint64_t size, RustCallStatus* st) {
  g_last_alloc_size = size;
  if (!take_allocation()) {
    set_failure(st);
    return (RustBuffer){0, 0, NULL};
  }
  if (size == 0) return (RustBuffer){0, 0, NULL};
  return make_buffer(size, 0);
}

EXPORT RustBuffer qt_rustbuffer_from_bytes(ForeignBytes bytes, RustCallStatus* st) {
  g_last_from_bytes_len = bytes.len;
  g_last_from_bytes_null = bytes.data == NULL;
  if (!take_allocation()) {
    set_failure(st);
    return (RustBuffer){0, 0, NULL};
  }
  uint64_t n = bytes.len > 0 ? (uint64_t)bytes.len : 0;
  RustBuffer b = make_buffer(n, n);
  if (n) memcpy(b.data, bytes.data, n);
  return b;
}

EXPORT void qt_rustbuffer_free(RustBuffer b, RustCallStatus* st) { release_buffer(b); }

/* ---- instrumentation (not counted as calls) ---- */

EXPORT int64_t qt_live_buffers(void) {
  pthread_mutex_lock(&g_lock);
  int64_t n = g_live_count;
  pthread_mutex_unlock(&g_lock);
  return n;
}
EXPORT int64_t qt_bad_frees(void) { return g_bad_frees; }
EXPORT int64_t qt_frees(void) {
  pthread_mutex_lock(&g_lock);
  int64_t n = g_frees;
  pthread_mutex_unlock(&g_lock);
  return n;
}
EXPORT uint64_t qt_calls(void) { return __atomic_load_n(&g_calls, __ATOMIC_SEQ_CST); }
EXPORT void qt_fail_allocs(int32_t n) { g_fail_allocs = n; }
EXPORT uint64_t qt_last_free_capacity(void) { return g_last_free_capacity; }
EXPORT uint64_t qt_last_free_len(void) { return g_last_free_len; }
EXPORT uint64_t qt_last_alloc_size(void) { return g_last_alloc_size; }
EXPORT int64_t qt_last_from_bytes_len(void) { return g_last_from_bytes_len; }
EXPORT int32_t qt_last_from_bytes_null(void) { return g_last_from_bytes_null; }
EXPORT int32_t qt_last_status_in(void) { return g_last_status_in; }

/* ---- numbers ---- */

#define IDENTITY(name, type) \
  EXPORT type name(type v) {  \
    count_call();            \
    return v;                \
  }
IDENTITY(qt_id_u8, uint8_t)
IDENTITY(qt_id_i8, int8_t)
IDENTITY(qt_id_u16, uint16_t)
IDENTITY(qt_id_i16, int16_t)
IDENTITY(qt_id_u32, uint32_t)
IDENTITY(qt_id_i32, int32_t)
IDENTITY(qt_id_u64, uint64_t)
IDENTITY(qt_id_i64, int64_t)
IDENTITY(qt_id_f32, float)
IDENTITY(qt_id_f64, double)
IDENTITY(qt_id_handle, uint64_t)

EXPORT int32_t qt_add_i32(int32_t a, int32_t b) {
  count_call();
  return (int32_t)((uint32_t)a + (uint32_t)b);
}

EXPORT int32_t qt_add_i32_status(int32_t a, int32_t b, RustCallStatus* st) {
  count_call();
  g_last_status_in = st->code;
  return (int32_t)((uint32_t)a + (uint32_t)b);
}

/* Mixed kinds: checks each slot's position in the argument buffer. */
EXPORT double qt_mix(uint8_t a, int16_t b, uint64_t c, float d, int8_t e, double f) {
  count_call();
  return a * 1e0 + b * 1e3 + (double)c * 1e6 + d + e * 1e9 + f;
}

EXPORT void qt_void(void) { count_call(); }

/* More arguments than registers: each weighted by its position, so a misplaced one shows. */
EXPORT int64_t qt_weigh_i32_15(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                               int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                               int32_t a13, int32_t a14) {
  count_call();
  int32_t a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
  int64_t sum = 0;
  for (int i = 0; i < 15; ++i) sum += (int64_t)(i + 1) * a[i];
  return sum;
}

EXPORT int64_t qt_weigh_i32_14_status(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                      int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11,
                                      int32_t a12, int32_t a13, RustCallStatus* st) {
  count_call();
  int32_t a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
  int64_t sum = 0;
  for (int i = 0; i < 14; ++i) sum += (int64_t)(i + 1) * a[i];
  st->code = 1;  /* proves the status pointer arrived in its place */
  return sum;
}

EXPORT double qt_weigh_f64_10(double d0, double d1, double d2, double d3, double d4, double d5, double d6, double d7,
                              double d8, double d9) {
  count_call();
  double d[] = {d0, d1, d2, d3, d4, d5, d6, d7, d8, d9};
  double sum = 0;
  for (int i = 0; i < 10; ++i) sum += (i + 1) * d[i];
  return sum;
}

/* Exported under the names "1", "2", "a" and "b", for the order of a registration's members. */
EXPORT void qt_named_1(void) __asm__("\"1\"");
EXPORT void qt_named_2(void) __asm__("\"2\"");
EXPORT void qt_named_a(void) __asm__("\"a\"");
EXPORT void qt_named_b(void) __asm__("\"b\"");
void qt_named_1(void) { count_call(); }
void qt_named_2(void) { count_call(); }
void qt_named_a(void) { count_call(); }
void qt_named_b(void) { count_call(); }

/* Shares its name with the built-in function of a registration. */
EXPORT void rustbuffer_free(void) { count_call(); }

EXPORT void* qt_ptr(uint64_t v) {
  count_call();
  return (void*)(uintptr_t)v;
}

/* ---- status records ---- */

/* Sets the given code; with err_len > 0 the error buffer holds err_len bytes 'a', 'b', ...
 * in a buffer of err_len + err_extra capacity. */
EXPORT void qt_status_set(uint8_t code, uint32_t err_len, uint32_t err_extra, RustCallStatus* st) {
  count_call();
  g_last_status_in = st->code;
  st->code = (int8_t)code;
  if (err_len) {
    RustBuffer b = make_buffer((uint64_t)err_len + err_extra, err_len);
    for (uint32_t i = 0; i < err_len; i++) b.data[i] = (uint8_t)('a' + i % 26);
    st->error_buf = b;
  }
}

/* ---- buffers ---- */

/* Consumes the buffer; returns its length in the high word and the byte sum in the low word. */
EXPORT uint64_t qt_buf_digest(RustBuffer b) {
  count_call();
  uint64_t sum = 0;
  for (uint64_t i = 0; i < b.len; i++) sum += b.data[i];
  uint64_t out = (b.len << 32) | (sum & 0xffffffffu);
  release_buffer(b);
  return out;
}

/* A new buffer of len bytes (byte i = i mod 256) and len + extra capacity; empty for 0, 0. */
EXPORT RustBuffer qt_buf_make(uint32_t len, uint32_t extra) {
  count_call();
  if (len == 0 && extra == 0) return (RustBuffer){0, 0, NULL};
  RustBuffer b = make_buffer((uint64_t)len + extra, len);
  for (uint32_t i = 0; i < len; i++) b.data[i] = (uint8_t)i;
  return b;
}

/* A buffer record with a capacity but no memory. */
EXPORT RustBuffer qt_buf_nodata(uint64_t capacity) {
  count_call();
  return (RustBuffer){capacity, 0, NULL};
}

EXPORT RustBuffer qt_buf_echo(RustBuffer b, RustCallStatus* st) {
  count_call();
  return b;
}

/* ---- records ---- */

typedef struct {
  uint8_t tag;
  RustBuffer first;
  int32_t count;
  RustBuffer second;
  uint16_t flags;
} QtRecord;

typedef struct {
  int8_t head;
  QtRecord record;
  double tail;
  RustCallStatus status;
  void (*callback)(void);
} QtOuter;

/* Offsets of the fields of QtRecord (which 0) or QtOuter (which 1); field 99 is the size. */
EXPORT uint64_t qt_layout(uint32_t which, uint32_t field) {
  static const uint64_t record[] = {offsetof(QtRecord, tag), offsetof(QtRecord, first), offsetof(QtRecord, count),
                                    offsetof(QtRecord, second), offsetof(QtRecord, flags)};
  static const uint64_t outer[] = {offsetof(QtOuter, head), offsetof(QtOuter, record), offsetof(QtOuter, tail),
                                   offsetof(QtOuter, status), offsetof(QtOuter, callback)};
  if (field == 99) return which == 0 ? sizeof(QtRecord) : sizeof(QtOuter);
  if (which == 0 && field < 5) return record[field];
  if (which == 1 && field < 5) return outer[field];
  return UINT64_MAX;
}

EXPORT QtRecord qt_record_make(void) {
  count_call();
  QtRecord r;
  memset(&r, 0, sizeof r);
  return r;
}

/* ---- calls that take time or call back ---- */

EXPORT void qt_sleep_ms(uint32_t ms) {
  count_call();
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static pthread_mutex_t g_block_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_block_cond = PTHREAD_COND_INITIALIZER;
static int g_blocked, g_released;

/* Blocks until qt_unblock; qt_blocked says how many callers are inside. */
EXPORT void qt_block(void) {
  count_call();
  pthread_mutex_lock(&g_block_lock);
  g_blocked++;
  pthread_cond_broadcast(&g_block_cond);
  while (!g_released) pthread_cond_wait(&g_block_cond, &g_block_lock);
  g_blocked--;
  pthread_mutex_unlock(&g_block_lock);
}

EXPORT int32_t qt_blocked(void) {
  pthread_mutex_lock(&g_block_lock);
  int n = g_blocked;
  pthread_mutex_unlock(&g_block_lock);
  return n;
}

EXPORT void qt_unblock(int32_t released) {
  pthread_mutex_lock(&g_block_lock);
  g_released = released;
  pthread_cond_broadcast(&g_block_cond);
  pthread_mutex_unlock(&g_block_lock);
}

EXPORT void qt_call_fn(void (*fn)(void*), void* context) {
  count_call();
  fn(context);
}

static uint64_t g_pair[2];
EXPORT void qt_take_pair(uint64_t a, uint64_t b) {
  count_call();
  g_pair[0] = a;
  g_pair[1] = b;
}
EXPORT uint64_t qt_pair(uint32_t i) { return i < 2 ? g_pair[i] : 0; }

/* ---- callbacks on the caller's thread ---- */

#define CB_IDENTITY(name, type)                     \
  EXPORT type name(type (*cb)(type), type v) {      \
    count_call();                                   \
    return cb(v);                                   \
  }
CB_IDENTITY(qt_cb_u8, uint8_t)
CB_IDENTITY(qt_cb_i8, int8_t)
CB_IDENTITY(qt_cb_u16, uint16_t)
CB_IDENTITY(qt_cb_i16, int16_t)
CB_IDENTITY(qt_cb_u32, uint32_t)
CB_IDENTITY(qt_cb_i32, int32_t)
CB_IDENTITY(qt_cb_u64, uint64_t)
CB_IDENTITY(qt_cb_i64, int64_t)
CB_IDENTITY(qt_cb_f32, float)
CB_IDENTITY(qt_cb_f64, double)

/* Mixed kinds in one call: (200, -3, 2^64 - 1, 1.5) and a pointer. */
EXPORT void qt_cb_mix(void (*cb)(uint8_t, int16_t, uint64_t, float, void*)) {
  count_call();
  cb(200, -3, UINT64_MAX, 1.5f, (void*)(uintptr_t)0x1234);
}

/* Hands a buffer of len bytes (byte i = i) and len + extra capacity to the callback; 0, 0 hands
 * over an empty record without memory. */
EXPORT void qt_cb_buf_arg(void (*cb)(RustBuffer), uint32_t len, uint32_t extra) {
  count_call();
  RustBuffer b = {0, 0, NULL};
  if (len || extra) {
    b = make_buffer((uint64_t)len + extra, len);
    for (uint32_t i = 0; i < len; i++) b.data[i] = (uint8_t)i;
  }
  cb(b);
}

/* Takes the callback's buffer and consumes it: its length in the high word, byte sum low. */
EXPORT uint64_t qt_cb_buf_ret(RustBuffer (*cb)(void)) {
  count_call();
  return qt_buf_digest(cb());
}

/* Whatever a pointer-returning callback answers, as a number. */
EXPORT uint64_t qt_cb_ptr_ret(void* (*cb)(void)) {
  count_call();
  return (uint64_t)(uintptr_t)cb();
}

/* ---- callbacks with a status record ---- */

static int8_t g_cb_code;
static int32_t g_cb_ret;

/* Calls cb(v, status) with the status code preset to code_in (or a null status); keeps the
 * code and result and returns the status's error buffer (the caller owns it). */
EXPORT RustBuffer qt_cb_status(int32_t (*cb)(int32_t, RustCallStatus*), int32_t v, int8_t code_in,
                               int32_t null_status) {
  count_call();
  RustCallStatus st = {code_in, {0, 0, NULL}};
  g_cb_ret = cb(v, null_status ? NULL : &st);
  g_cb_code = st.code;
  return st.error_buf;
}
/* A status record passed by value, which has no JavaScript form. */
EXPORT int32_t qt_cb_status_value(int32_t (*cb)(RustCallStatus)) {
  count_call();
  RustCallStatus st = {1, {0, 0, NULL}};
  return cb(st);
}
EXPORT int32_t qt_cb_last_code(void) { return g_cb_code; }
EXPORT int32_t qt_cb_last_ret(void) { return g_cb_ret; }

/* ---- out-return callbacks ---- */

static uint8_t g_out[32];

/* Fills the out place with the sentinel 0xA5, then calls cb(arg, out[, status]); returns the
 * status's error buffer. qt_out_word reads the out place afterwards. */
EXPORT RustBuffer qt_cb_out(void* cb, uint32_t arg, int32_t with_status, int8_t code_in) {
  count_call();
  memset(g_out, 0xA5, sizeof g_out);
  RustCallStatus st = {code_in, {0, 0, NULL}};
  if (with_status) ((void (*)(uint32_t, void*, RustCallStatus*))cb)(arg, g_out, &st);
  else ((void (*)(uint32_t, void*))cb)(arg, g_out);
  g_cb_code = st.code;
  return st.error_buf;
}
EXPORT uint64_t qt_out_word(uint32_t i) {
  uint64_t w = 0;
  if (i < 4) memcpy(&w, g_out + 8 * i, 8);
  return w;
}
/* The RustBuffer the callback wrote into the out place, handed to the caller. */
EXPORT RustBuffer qt_out_take_buf(void) {
  RustBuffer b;
  memcpy(&b, g_out, sizeof b);
  memset(g_out, 0xA5, sizeof g_out);
  return b;
}

/* ---- callbacks from threads of the library ---- */

#define MAX_THREADS 64
typedef struct {
  void* cb;
  int32_t index;
  int32_t calls;
  int32_t with_status;
} ThreadJob;
static pthread_t g_threads[MAX_THREADS];
static ThreadJob g_jobs[MAX_THREADS];
static int32_t g_thread_count;
static int32_t g_threads_done;
static int32_t g_thread_mismatches;

/* Each thread calls cb(thread, call) and expects thread * 100000 + call back; with a status it
 * also expects the code (thread + call) % 3 and, for a non-zero code, an error buffer holding
 * the one byte `thread`, which it frees. */
static void* thread_job(void* arg) {
  ThreadJob* job = arg;
  int32_t bad = 0;
  for (int32_t c = 0; c < job->calls; c++) {
    int32_t want = job->index * 100000 + c;
    if (job->with_status) {
      RustCallStatus st = {0, {0, 0, NULL}};
      int32_t got = ((int32_t (*)(int32_t, int32_t, RustCallStatus*))job->cb)(job->index, c, &st);
      int8_t code = (int8_t)((job->index + c) % 3);
      if (got != want || st.code != code) bad++;
      if (code && (st.error_buf.len != 1 || !st.error_buf.data || st.error_buf.data[0] != (uint8_t)job->index)) bad++;
      if (st.error_buf.data) release_buffer(st.error_buf);
    } else {
      int32_t got = ((int32_t (*)(int32_t, int32_t))job->cb)(job->index, c);
      if (got != want) bad++;
    }
  }
  __atomic_add_fetch(&g_thread_mismatches, bad, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&g_threads_done, 1, __ATOMIC_SEQ_CST);
  return NULL;
}

/* Starts `threads` threads that call back `calls` times each and returns at once; the caller
 * waits for qt_threads_done() == threads (while serving the callbacks), then qt_threads_join. */
EXPORT int32_t qt_cb_threads(void* cb, int32_t threads, int32_t calls, int32_t with_status) {
  count_call();
  if (threads < 0 || threads > MAX_THREADS || g_thread_count) return 0;
  g_threads_done = 0;
  g_thread_mismatches = 0;
  g_thread_count = threads;
  for (int32_t t = 0; t < threads; t++) {
    g_jobs[t] = (ThreadJob){cb, t, calls, with_status};
    pthread_create(&g_threads[t], NULL, thread_job, &g_jobs[t]);
  }
  return threads;
}
EXPORT int32_t qt_threads_done(void) { return __atomic_load_n(&g_threads_done, __ATOMIC_SEQ_CST); }
/* Joins the threads and returns how many answers were not the thread's own. */
EXPORT int32_t qt_threads_join(void) {
  for (int32_t t = 0; t < g_thread_count; t++) pthread_join(g_threads[t], NULL);
  g_thread_count = 0;
  return __atomic_load_n(&g_thread_mismatches, __ATOMIC_SEQ_CST);
}

/* ---- a stored callback, invoked later ---- */

static int32_t (*g_stored)(int32_t);
EXPORT void qt_store_cb(int32_t (*cb)(int32_t)) {
  count_call();
  g_stored = cb;
}
/* Calls the stored callback n times with arg, arg + 1, ...; returns the sum of its answers. */
EXPORT int64_t qt_invoke_stored(int32_t n, int32_t arg) {
  count_call();
  int64_t sum = 0;
  for (int32_t i = 0; i < n; i++) sum += g_stored(arg + i);
  return sum;
}

static pthread_t g_stored_thread;
static int32_t g_stored_n, g_stored_arg, g_stored_done;
static int64_t g_stored_sum;
static uint64_t g_stored_ns;
static void* stored_job(void* unused) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  int64_t sum = 0;
  for (int32_t i = 0; i < g_stored_n; i++) sum += g_stored(g_stored_arg + i);
  clock_gettime(CLOCK_MONOTONIC, &b);
  g_stored_sum = sum;
  g_stored_ns = (uint64_t)(b.tv_sec - a.tv_sec) * 1000000000u + (uint64_t)(b.tv_nsec - a.tv_nsec);
  __atomic_store_n(&g_stored_done, 1, __ATOMIC_SEQ_CST);
  return NULL;
}
/* The same from a thread of the library; returns at once. qt_stored_thread_done says when the
 * thread is through; qt_stored_thread_join then gives the sum, qt_stored_thread_ns the time. */
EXPORT void qt_invoke_stored_on_thread(int32_t n, int32_t arg) {
  count_call();
  g_stored_n = n;
  g_stored_arg = arg;
  g_stored_done = 0;
  pthread_create(&g_stored_thread, NULL, stored_job, NULL);
}
EXPORT int32_t qt_stored_thread_done(void) { return __atomic_load_n(&g_stored_done, __ATOMIC_SEQ_CST); }
EXPORT int64_t qt_stored_thread_join(void) {
  pthread_join(g_stored_thread, NULL);
  return g_stored_sum;
}
EXPORT uint64_t qt_stored_thread_ns(void) { return g_stored_ns; }

/* ---- threads that keep calling back until stopped (teardown cases) ---- */

static int32_t g_spin_stop, g_spin_count;
static uint64_t g_spin_calls, g_spin_zeros;
static pthread_t g_spin_threads[MAX_THREADS];
static void* spin_job(void* cb) {
  int32_t i = 0;
  while (!__atomic_load_n(&g_spin_stop, __ATOMIC_SEQ_CST)) {
    int32_t got = ((int32_t (*)(int32_t))cb)(i++);
    __atomic_add_fetch(&g_spin_calls, 1, __ATOMIC_SEQ_CST);
    if (got == 0) __atomic_add_fetch(&g_spin_zeros, 1, __ATOMIC_SEQ_CST);
  }
  return NULL;
}
EXPORT void qt_spin_start(int32_t (*cb)(int32_t), int32_t threads) {
  count_call();
  g_spin_stop = 0;
  for (int32_t t = 0; t < threads && g_spin_count < MAX_THREADS; t++)
    pthread_create(&g_spin_threads[g_spin_count++], NULL, spin_job, (void*)cb);
}
EXPORT uint64_t qt_spin_calls(void) { return __atomic_load_n(&g_spin_calls, __ATOMIC_SEQ_CST); }
EXPORT uint64_t qt_spin_zeros(void) { return __atomic_load_n(&g_spin_zeros, __ATOMIC_SEQ_CST); }
/* Stops the threads without waiting for them (a thread may be waiting for a callback that the
 * caller's thread has to serve first); qt_spin_join waits. */
EXPORT void qt_spin_stop(void) { __atomic_store_n(&g_spin_stop, 1, __ATOMIC_SEQ_CST); }
EXPORT void qt_spin_join(void) {
  for (int32_t t = 0; t < g_spin_count; t++) pthread_join(g_spin_threads[t], NULL);
  g_spin_count = 0;
}

/* ---- VTables and function pointers ---- */

typedef struct {
  int32_t (*add)(int32_t, int32_t);
  void (*note)(uint64_t);
} QtVTable;

static const QtVTable* g_vtable;
EXPORT void qt_vtable_set(const QtVTable* vt) {
  count_call();
  g_vtable = vt;
}
/* add(a, b), then note(result * 10); returns the result. */
EXPORT int32_t qt_vtable_run(int32_t a, int32_t b) {
  count_call();
  int32_t r = g_vtable->add(a, b);
  g_vtable->note((uint64_t)r * 10);
  return r;
}
EXPORT uint64_t qt_vtable_size(void) { return sizeof(QtVTable); }

static int32_t g_sink_a;
static uint64_t g_sink_b, g_sink_calls, g_sink_buf;
static void sink(int32_t a, uint64_t b) {
  g_sink_calls++;
  g_sink_a = a;
  g_sink_b = b;
}
static int32_t sink_i32(int32_t a, uint64_t b) {
  g_sink_calls++;
  return a;
}
static void sink_buf(RustBuffer b) {
  g_sink_calls++;
  g_sink_buf = qt_buf_digest(b);
}
/* Hands the callback a native function pointer: 0 the void sink (Int32, UInt64), 1 one that
 * returns Int32, 2 one that consumes a RustBuffer. */
EXPORT void qt_cb_give_fn(void (*cb)(void*), int32_t which) {
  count_call();
  cb(which == 0 ? (void*)sink : which == 1 ? (void*)sink_i32 : (void*)sink_buf);
}
/* 0: the sink's Int32, 1: its UInt64, 2: how often a sink ran, 3: the last buffer's digest. */
EXPORT uint64_t qt_sink(uint32_t i) {
  return i == 0 ? (uint64_t)(int64_t)g_sink_a : i == 1 ? g_sink_b : i == 2 ? g_sink_calls : g_sink_buf;
}
