/* A native library that follows the UniFFI calling convention, for quorrel's tests: the three
 * buffer functions over an instrumented allocator, number identities, status records, buffers
 * in and out, a record layout and calls that block for in-flight tests. */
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
