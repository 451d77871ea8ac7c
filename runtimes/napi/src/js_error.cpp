/*
 * Turns error records into JavaScript exceptions and keeps one EnvCallbacks per environment. A
 * failure travels as a JsError until throw_error decides whether a new Error is needed.
 * env_callbacks builds the shared state on first use and hands one reference to the instance data
 * and one to the clean-up hook. Thread-safe function handles are added and removed under the
 * state's lock until on_env_cleanup aborts those still listed.
 */
#include "js_error.hpp"
#include "module.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrel::napi {

namespace {

std::atomic<bool> g_js_thread_set{false};
std::thread::id g_js_thread_id;

// Runs while the process loads the add-on, on the loading thread.
__attribute__((constructor)) void module_init() {
  if (g_js_thread_set.load()) {
    std::fputs("module_init called twice\n", stderr);
    std::abort();
  }
  g_js_thread_id = std::this_thread::get_id();
  g_js_thread_set.store(true);
}

// The environment's own reference, dropped when Node.js frees the environment's instance data.
void finalize_instance_data(napi_env, void* data, void*) { delete static_cast<EnvCallbacksRef*>(data); }

}  // namespace

JsError to_napi_error(const core::CoreError& error) { return JsError{error.display(), napi_generic_failure}; }

const char* status_name(napi_status status) {
  // Indexed by the numeric napi_status, so the order must follow that enum: napi_generic_failure
  // is 9 and picks "GenericFailure".
  static constexpr const char* kNames[] = {
      "Ok", "InvalidArg", "ObjectExpected", "StringExpected", "NameExpected", "FunctionExpected",
      "NumberExpected", "BooleanExpected", "ArrayExpected", "GenericFailure", "PendingException", "Cancelled",
      "EscapeCalledTwice", "HandleScopeMismatch", "CallbackScopeMismatch", "QueueFull", "Closing",
      "BigintExpected", "DateExpected", "ArrayBufferExpected", "DetachableArraybufferExpected", "WouldDeadlock",
      "NoExternalBuffersAllowed"};
  // The unsigned cast turns a negative status into a huge index, so one comparison guards both
  // ends of the table.
  auto i = static_cast<unsigned>(status);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "Unknown";
}

const char* value_type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

const char* type_name_of(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return "Unknown";
  return value_type_name(type);
}

void throw_error(napi_env env, const JsError& error) {
  // The exception is already on its way to JavaScript, so the record's message is dropped.
  if (error.status == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    // Clearing and throwing again leaves the same exception pending; the record gives way to it.
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  napi_value code, message, value;
  if (napi_create_string_utf8(env, status_name(error.status), NAPI_AUTO_LENGTH, &code) != napi_ok) return;
  if (napi_create_string_utf8(env, error.message.data(), error.message.size(), &message) != napi_ok) return;
  if (napi_create_error(env, code, message, &value) != napi_ok) return;
  napi_throw(env, value);
}

// The first call must come from the environment's JavaScript thread, because that thread's id and
// tag are stored for good.
JsResult<EnvCallbacksRef> env_callbacks(napi_env env) {
  void* data = nullptr;
  napi_status st = napi_get_instance_data(env, &data);
  if (st != napi_ok) return js_fail("", st);
  // Returns a copy of the shared pointer, so the caller's reference stays valid after the instance
  // data is freed.
  if (data) return *static_cast<EnvCallbacksRef*>(data);
  auto callbacks = std::make_shared<EnvCallbacks>();
  callbacks->thread = std::this_thread::get_id();
  callbacks->thread_tag = core::ModuleState::thread_tag();
  auto* owned = new EnvCallbacksRef(callbacks);
  st = napi_set_instance_data(env, owned, finalize_instance_data, nullptr);
  if (st != napi_ok) {
    delete owned;
    return js_fail("", st);
  }
  // The hook holds a reference of its own: instance data may be freed before the hooks run.
  auto* for_hook = new EnvCallbacksRef(callbacks);
  st = napi_add_env_cleanup_hook(env, on_env_cleanup, for_hook);
  if (st != napi_ok) {
    // Node.js already owns `owned` through the instance data, so only the hook's pointer is freed
    // here.
    delete for_hook;
    return js_fail("", st);
  }
  return callbacks;
}

void push_tsfn_handle(EnvCallbacks& callbacks, napi_threadsafe_function handle) {
  std::lock_guard lock(callbacks.lock);
  callbacks.tsfn_handles.insert(handle);
}

void drop_tsfn_handle(EnvCallbacks& callbacks, napi_threadsafe_function handle) {
  std::lock_guard lock(callbacks.lock);
  callbacks.tsfn_handles.erase(handle);
}

void on_env_cleanup(void* data) {
  auto* owned = static_cast<EnvCallbacksRef*>(data);
  EnvCallbacks& callbacks = **owned;
  // Set before any handle is aborted, so code that runs because of an abort already sees the flag.
  callbacks.shutting_down.store(true);
  {
    // Keeps the set unchanged during the loop. The mutex is not recursive, so nothing called from
    // the loop may enter drop_tsfn_handle on this thread.
    std::lock_guard lock(callbacks.lock);
    for (auto handle : callbacks.tsfn_handles) napi_release_threadsafe_function(handle, napi_tsfn_abort);
  }
  delete owned;
}

}  // namespace quorrel::napi
