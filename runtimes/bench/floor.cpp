// The floor for quorrel's benchmark: the same native calls written by hand against Node-API,
// with nothing generic in between. init(path) opens the test library.
#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>

namespace {

// Loads a native library and exposes a few of its functions to JavaScript, each wrapper unpacking
// its arguments, calling through a plain function pointer and wrapping the result. The pointers
// are shared by the whole process and stay null until init has bound them, so init must succeed
// before anything else is called. Echoed bytes remain in library memory, viewed by the returned
// array, until that array is handed to free.
struct RustBuffer {
  std::uint64_t capacity, len;
  std::uint8_t* data;
};
struct ForeignBytes {
  std::int32_t len;
  const std::uint8_t* data;
};
// Passed by address and written by the callee, so field order and widths must match the library's
// own; error_buf starts at offset 8 because of its 64-bit members.
struct RustCallStatus {
  std::int8_t code;
  RustBuffer error_buf;
};

std::int32_t (*add_i32)(std::int32_t, std::int32_t);
std::int32_t (*add_i32_status)(std::int32_t, std::int32_t, RustCallStatus*);
std::uint64_t (*id_u64)(std::uint64_t);
RustBuffer (*from_bytes)(ForeignBytes, RustCallStatus*);
RustBuffer (*echo)(RustBuffer, RustCallStatus*);
void (*free_buffer)(RustBuffer, RustCallStatus*);

// F is deduced from the target pointer, so the cast always matches the declared signature.
template <class F>
bool bind(void* lib, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(lib, name));
  return target != nullptr;
}

napi_value init(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  char path[4096];
  size_t len = 0;
  napi_get_value_string_utf8(env, arg, path, sizeof path, &len);
  // RTLD_NOW resolves every function symbol here, so no timed call pays for lazy binding.
  void* lib = dlopen(path, RTLD_NOW);
  if (!lib || !bind(lib, "qt_add_i32", add_i32) || !bind(lib, "qt_add_i32_status", add_i32_status) ||
      !bind(lib, "qt_id_u64", id_u64) || !bind(lib, "qt_rustbuffer_from_bytes", from_bytes) ||
      !bind(lib, "qt_buf_echo", echo) || !bind(lib, "qt_rustbuffer_free", free_buffer)) {
    napi_throw_error(env, nullptr, "floor: cannot open the test library");
  }
  return nullptr;
}

napi_value add(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2], out;
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  std::int32_t a = 0, b = 0;
  napi_get_value_int32(env, argv[0], &a);
  napi_get_value_int32(env, argv[1], &b);
  napi_create_int32(env, add_i32(a, b), &out);
  return out;
}

napi_value add_status(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3], code, out;
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  std::int32_t a = 0, b = 0, c = 0;
  napi_get_value_int32(env, argv[0], &a);
  napi_get_value_int32(env, argv[1], &b);
  napi_get_named_property(env, argv[2], "code", &code);
  napi_get_value_int32(env, code, &c);
  // The code is narrowed to eight bits on the way in: 300 becomes 44, and 44 is what the library
  // sees.
  RustCallStatus status{static_cast<std::int8_t>(c), {}};
  std::int32_t r = add_i32_status(a, b, &status);
  // The callee may have changed the code, so it is copied back into the caller's object.
  napi_create_int32(env, status.code, &code);
  napi_set_named_property(env, argv[2], "code", code);
  napi_create_int32(env, r, &out);
  return out;
}

napi_value identity_u64(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg, out;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  std::uint64_t v = 0;
  bool lossless = false;
  // Values beyond 64 bits are reduced to their low 64 bits, so 2^64 + 5 arrives as 5; lossless is
  // not consulted.
  napi_get_value_bigint_uint64(env, arg, &v, &lossless);
  napi_create_bigint_uint64(env, id_u64(v), &out);
  return out;
}

// The memory belongs to the library, so collecting the ArrayBuffer must not release it.
void no_finalize(napi_env, void*, void*) {}

// The bytes of the one Uint8Array argument.
struct Bytes {
  std::uint8_t* data = nullptr;
  size_t length = 0;
};
Bytes typed_array_arg(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  napi_typedarray_type type;
  Bytes bytes;
  void* data = nullptr;
  // The data pointer already includes the view's byte offset, and the length counts elements,
  // which equals bytes for a Uint8Array.
  napi_get_typedarray_info(env, arg, &type, &bytes.length, &data, nullptr, nullptr);
  bytes.data = static_cast<std::uint8_t*>(data);
  return bytes;
}

napi_value echo_buffer(napi_env env, napi_callback_info info) {
  Bytes in = typed_array_arg(env, info);
  napi_value ab, out;
  RustCallStatus status{};
  RustBuffer b = from_bytes({static_cast<std::int32_t>(in.length), in.data}, &status);
  // The result replaces b, so the view below covers the buffer echo returned, not the one passed
  // in.
  b = echo(b, &status);
  napi_create_external_arraybuffer(env, b.data, b.len, no_finalize, nullptr, &ab);
  napi_create_typedarray(env, napi_uint8_array, b.len, ab, 0, &out);
  return out;
}

napi_value free_view(napi_env env, napi_callback_info info) {
  Bytes view = typed_array_arg(env, info);
  RustCallStatus status{};
  // A view carries no capacity, so its length is passed as the capacity, with len 0. The view is
  // not detached: scripts must neither read it afterwards nor free it twice.
  free_buffer({view.length, 0, view.data}, &status);
  return nullptr;
}

}  // namespace

// Node looks this symbol up by name, so it must stay visible even when the build hides symbols by
// default.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_property_descriptor props[] = {
      {"init", nullptr, init, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"add", nullptr, add, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"addStatus", nullptr, add_status, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"idU64", nullptr, identity_u64, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"echo", nullptr, echo_buffer, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"free", nullptr, free_view, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, sizeof props / sizeof props[0], props);
  return exports;
}
