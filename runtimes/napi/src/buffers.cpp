/*
 * Moves byte buffers between JavaScript and the bound library, and builds the alloc and free
 * functions that JavaScript calls. A native buffer goes out as a Uint8Array laid directly over its
 * memory and is recorded in the registration's live_views under its data address. The free
 * function looks that record up, detaches the view and hands the buffer back to the library. In
 * the other direction, a Uint8Array's bytes go through the library's from_bytes function, which
 * returns a RustBuffer. A view shorter than its buffer also carries the capacity under the
 * registration's Symbol.
 */
#include "buffers.hpp"

#include <cstring>
#include <vector>

#include "functions.hpp"

namespace quorrel::napi {

using core::ForeignBytes;
using core::RustBuffer;
using core::RustCallStatus;

namespace {

using AllocFn = RustBuffer (*)(std::uint64_t, RustCallStatus*);
using FromBytesFn = RustBuffer (*)(ForeignBytes, RustCallStatus*);
using FreeFn = void (*)(RustBuffer, RustCallStatus*);

// Collecting a view does not release the native memory under it; that takes an explicit free.
void ignore_finalize(napi_env, void*, void*) {}

// Shared references, so the module state and the registration stay alive as long as a function
// that uses them.
struct BufferFunctionData {
  core::ModuleRef module;
  RegistrationRef registration;
};

struct CbArgs {
  napi_value argv[1];
  // Goes in as the room in argv and comes back as the number of arguments actually passed, which
  // is how the callers notice a missing one.
  size_t argc = 1;
  BufferFunctionData* data = nullptr;
};

JsResult<CbArgs> read_args(napi_env env, napi_callback_info info) {
  CbArgs args;
  void* data = nullptr;
  napi_status st = napi_get_cb_info(env, info, &args.argc, args.argv, nullptr, &data);
  if (st != napi_ok) return js_fail("Failed to initialize napi function call.", st);
  args.data = static_cast<BufferFunctionData*>(data);
  return args;
}

JsResult<napi_value> js_rustbuffer_alloc(napi_env env, napi_callback_info info) {
  auto args = read_args(env, info);
  if (!args) return std::unexpected(args.error());
  if (args->argc < 1) return js_fail("Arguments index out of range");
  int32_t size = 0;
  napi_status st = napi_get_value_int32(env, args->argv[0], &size);
  if (st != napi_ok) return js_fail(std::string("expect Number, got: ") + type_name_of(env, args->argv[0]), st);
  if (size < 0) return js_fail("rustbuffer_alloc size must be non-negative");
  core::ModuleState& module = *args->data->module;
  // No new buffers once unloading has begun. js_rustbuffer_free is more lenient and works until
  // the library is closed.
  if (module.is_unloading()) return js_fail(core::CoreError::unloading());
  auto buffer = call_rustbuffer_alloc(static_cast<std::uint64_t>(size), module.rustbuffer_alloc);
  if (!buffer) return std::unexpected(buffer.error());
  // Spans the whole capacity, not len, because the caller is going to fill the buffer.
  auto view = external_uint8array(env, buffer->data, buffer->capacity);
  if (!view) return view;
  // insert_or_assign matters when the allocator hands out an address again: a record left from an
  // earlier buffer there is replaced, so a later free uses the current sizes.
  if (buffer->data && buffer->capacity)
    args->data->registration->live_views.insert_or_assign(buffer->data,
                                                          Registration::LiveView{buffer->capacity, buffer->capacity});
  return view;
}

// Frees only a whole, not yet freed view that this registration made over a native buffer,
// and detaches it first so that JavaScript cannot touch the released memory.
JsResult<napi_value> js_rustbuffer_free(napi_env env, napi_callback_info info) {
  auto args = read_args(env, info);
  if (!args) return std::unexpected(args.error());
  if (args->argc < 1) return js_fail("Arguments index out of range");
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value arraybuffer;
  size_t offset = 0;
  if (napi_get_typedarray_info(env, args->argv[0], &type, &length, &data, &arraybuffer, &offset) != napi_ok ||
      type != napi_uint8_array)
    return js_fail("rustbuffer_free expected a Uint8Array argument");
  // Must come before the length test below: a detached array reports length 0, so a second free
  // would otherwise pass as an empty view and return quietly.
  bool detached = false;
  if (napi_is_detached_arraybuffer(env, arraybuffer, &detached) == napi_ok && detached)
    return js_fail("rustbuffer_free: this buffer was already freed");
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  if (length == 0) return undefined;

  Registration& registration = *args->data->registration;
  auto it = registration.live_views.find(static_cast<const std::uint8_t*>(data));
  void* whole_data = nullptr;
  size_t whole_length = 0;
  napi_get_arraybuffer_info(env, arraybuffer, &whole_data, &whole_length);
  // Refuses partial views, which would release memory that other views still cover. For a 16-byte
  // buffer, subarray(4) has a different data address and offset 4, and subarray(0, 8) has the
  // right address but length 8 instead of 16.
  if (it == registration.live_views.end() || offset != 0 || length != it->second.length ||
      whole_data != data || whole_length != length)
    return js_fail("rustbuffer_free accepts only a whole buffer that this registration returned and has not freed");
  core::ModuleState& module = *args->data->module;
  // Tests closed rather than unloading, so that buffers still held by JavaScript can be returned
  // while an unload is pending. After closing, the free function's code is no longer there to
  // call.
  if (module.is_closed()) return js_fail(core::CoreError::unloading());
  // If detaching fails, the record and the native memory are both still in place, so the buffer
  // remains valid and can be freed later.
  napi_status st = napi_detach_arraybuffer(env, arraybuffer);
  if (st != napi_ok) return js_fail("rustbuffer_free could not detach the buffer", st);
  // The capacity comes from the record because the view may be shorter: a buffer of capacity 64
  // seen through a 10-byte view has to go back as 64. It must be read before the erase, which
  // invalidates the iterator.
  RustBuffer buffer{it->second.capacity, 0, static_cast<std::uint8_t*>(data)};
  registration.live_views.erase(it);
  if (module.rustbuffer_free) call_rustbuffer_free(buffer, module.rustbuffer_free);
  return undefined;
}

JsResult<napi_value> make_buffer_function(napi_env env, const char* name, napi_callback cb, core::ModuleRef module,
                                          RegistrationRef registration) {
  return make_owning_function(env, name, NAPI_AUTO_LENGTH, cb,
                              std::make_unique<BufferFunctionData>(std::move(module), std::move(registration)));
}

}  // namespace

// The symbol is still null when create_capacity_symbol fails before making the reference.
Registration::~Registration() {
  if (symbol) napi_delete_reference(env, symbol);
}

JsResult<RegistrationRef> create_capacity_symbol(napi_env env) {
  napi_value description, symbol;
  // 26 is the byte length of the text without its terminator and has to change along with it.
  if (napi_create_string_utf8(env, "uniffi.rustbuffer.capacity", 26, &description) != napi_ok)
    return js_fail("Failed to create symbol description string");
  if (napi_create_symbol(env, description, &symbol) != napi_ok) return js_fail("Failed to create capacity-hint Symbol");
  auto registration = std::make_shared<Registration>();
  registration->env = env;
  // A count of 1 makes the reference strong, so the Symbol survives even when no view carries it.
  if (napi_create_reference(env, symbol, 1, &registration->symbol) != napi_ok)
    return js_fail("Failed to create reference to capacity-hint Symbol");
  return registration;
}

// The result belongs to JavaScript alone and never needs rustbuffer_free. A null pointer or zero
// length skips the copy.
JsResult<napi_value> copy_to_uint8array(napi_env env, const void* data, std::size_t length) {
  napi_value arraybuffer, array;
  void* target = nullptr;
  if (napi_create_arraybuffer(env, length, &target, &arraybuffer) != napi_ok) return js_fail("Failed to create ArrayBuffer");
  if (data && length) std::memcpy(target, data, length);
  if (napi_create_typedarray(env, napi_uint8_array, length, arraybuffer, 0, &array) != napi_ok)
    return js_fail("Failed to create Uint8Array");
  return array;
}

// Copies nothing: the array aliases the native memory and is valid only until that is released.
// Recording it in live_views is left to the caller, and without a record js_rustbuffer_free
// refuses a view that is not empty.
JsResult<napi_value> external_uint8array(napi_env env, void* data, std::size_t length) {
  napi_value arraybuffer, array;
  if (napi_create_external_arraybuffer(env, data, length, ignore_finalize, nullptr, &arraybuffer) != napi_ok)
    return js_fail("Failed to create external ArrayBuffer");
  if (napi_create_typedarray(env, napi_uint8_array, length, arraybuffer, 0, &array) != napi_ok)
    return js_fail("Failed to create Uint8Array view");
  return array;
}

// The view covers the len bytes in use, and the capacity travels beside it. With capacity 64 and
// len 10, JavaScript gets 10 bytes plus a Symbol property of 64n; when the two are equal, the
// length already tells the capacity and no property is set.
JsResult<napi_value> rustbuffer_to_uint8array(napi_env env, const RustBuffer& buffer, Registration& registration) {
  // No native memory to look after here, so a plain empty array is enough and nothing is recorded.
  if (buffer.capacity == 0 || buffer.data == nullptr) return copy_to_uint8array(env, nullptr, 0);
  auto view = external_uint8array(env, buffer.data, buffer.len);
  if (!view) return view;
  // Both numbers are needed later: length to recognise the whole view, capacity to give the buffer
  // back.
  if (buffer.len) registration.live_views.insert_or_assign(buffer.data, Registration::LiveView{buffer.capacity, buffer.len});
  if (buffer.capacity == buffer.len) return view;
  napi_value symbol = nullptr, capacity;
  if (napi_get_reference_value(env, registration.symbol, &symbol) != napi_ok || !symbol)
    return js_fail("Failed to resolve capacity-hint Symbol");
  if (napi_create_bigint_uint64(env, buffer.capacity, &capacity) != napi_ok)
    return js_fail("Failed to create BigInt for capacity hint");
  if (napi_set_property(env, *view, symbol, capacity) != napi_ok) return js_fail("Failed to set capacity-hint property");
  return view;
}

// A missing hint and a failed lookup both come back as nullopt, so a caller cannot tell them
// apart.
std::optional<std::uint64_t> read_capacity_hint(const Registration& registration, napi_env env, napi_value value) {
  napi_value symbol = nullptr, hint;
  bool has = false;
  if (napi_get_reference_value(env, registration.symbol, &symbol) != napi_ok || !symbol) return std::nullopt;
  if (napi_has_property(env, value, symbol, &has) != napi_ok || !has) return std::nullopt;
  if (napi_get_property(env, value, symbol, &hint) != napi_ok) return std::nullopt;
  std::uint64_t out = 0;
  bool lossless = false;
  if (napi_get_value_bigint_uint64(env, hint, &out, &lossless) != napi_ok) return std::nullopt;
  return out;
}

// The pointer must be resolved and have the FromBytesFn signature, as the cast cannot check
// either.
JsResult<RustBuffer> call_rustbuffer_from_bytes(const void* data, std::uint64_t length, void* rustbuffer_from_bytes) {
  // The limit is the largest value of the signed 32-bit len in ForeignBytes. One byte more would
  // turn negative in the cast below, so the test has to come first.
  if (length > 2147483647u) return js_fail("RustBuffer too large for ForeignBytes (max 2GB)");
  ForeignBytes bytes{static_cast<std::int32_t>(length), length ? static_cast<const std::uint8_t*>(data) : nullptr};
  // Zeroed so that the code reads as success unless the library writes something else.
  RustCallStatus status{};
  RustBuffer out = reinterpret_cast<FromBytesFn>(rustbuffer_from_bytes)(bytes, &status);
  if (status.code != 0) return js_fail("rustbuffer_from_bytes failed");
  return out;
}

// The data address already includes the view's offset, so a subarray passes just its own bytes.
// Other typed arrays are refused, even those with one-byte elements.
JsResult<RustBuffer> uint8array_to_rustbuffer(napi_env env, napi_value value, void* rustbuffer_from_bytes) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) != napi_ok ||
      type != napi_uint8_array)
    return js_fail("Expected a Uint8Array argument for RustBuffer");
  return call_rustbuffer_from_bytes(data, length, rustbuffer_from_bytes);
}

JsResult<RustBuffer> call_rustbuffer_alloc(std::uint64_t size, void* rustbuffer_alloc) {
  if (!rustbuffer_alloc) return js_fail("rustbuffer_alloc symbol is unresolved");
  RustCallStatus status{};
  RustBuffer out = reinterpret_cast<AllocFn>(rustbuffer_alloc)(size, &status);
  if (status.code != 0) return js_fail("rustbuffer_alloc failed");
  return out;
}

// Calls through the pointer unconditionally, so callers test it for null first, as
// js_rustbuffer_free and ArgumentBuffers do.
void call_rustbuffer_free(const RustBuffer& buffer, void* rustbuffer_free) {
  RustCallStatus status{};
  reinterpret_cast<FreeFn>(rustbuffer_free)(buffer, &status);
}

// Has to be given the same registration as the matching free function, which accepts only views
// recorded there.
JsResult<napi_value> make_rustbuffer_alloc_function(napi_env env, core::ModuleRef module, RegistrationRef registration) {
  return make_buffer_function(env, "rustbuffer_alloc", js_entry<js_rustbuffer_alloc>, std::move(module),
                              std::move(registration));
}

JsResult<napi_value> make_rustbuffer_free_function(napi_env env, core::ModuleRef module, RegistrationRef registration) {
  return make_buffer_function(env, "rustbuffer_free", js_entry<js_rustbuffer_free>, std::move(module),
                              std::move(registration));
}

}  // namespace quorrel::napi
