#include "js_error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrel::napi {

namespace {

struct CallbackRegistry {
  std::mutex lock;
  std::vector<napi_threadsafe_function> tsfn_handles;
  std::atomic<bool> env_shutting_down{false};
};

std::atomic<bool> g_js_thread_set{false};
std::thread::id g_js_thread_id;
std::atomic<CallbackRegistry*> g_registry{nullptr};

// Runs while the process loads the add-on, on the loading thread.
__attribute__((constructor)) void module_init() {
  if (g_js_thread_set.load()) {
    std::fputs("module_init called twice\n", stderr);
    std::abort();
  }
  g_js_thread_id = std::this_thread::get_id();
  g_js_thread_set.store(true);
  CallbackRegistry* expected = nullptr;
  auto* registry = new CallbackRegistry();  // lives for the whole process
  if (!g_registry.compare_exchange_strong(expected, registry)) delete registry;
}

}  // namespace

JsError to_napi_error(const core::CoreError& error) { return JsError{error.display(), napi_generic_failure}; }

const char* status_name(napi_status status) {
  static constexpr const char* kNames[] = {
      "Ok", "InvalidArg", "ObjectExpected", "StringExpected", "NameExpected", "FunctionExpected",
      "NumberExpected", "BooleanExpected", "ArrayExpected", "GenericFailure", "PendingException", "Cancelled",
      "EscapeCalledTwice", "HandleScopeMismatch", "CallbackScopeMismatch", "QueueFull", "Closing",
      "BigintExpected", "DateExpected", "ArrayBufferExpected", "DetachableArraybufferExpected", "WouldDeadlock",
      "NoExternalBuffersAllowed"};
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
  if (error.status == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  napi_value code, message, value;
  if (napi_create_string_utf8(env, status_name(error.status), NAPI_AUTO_LENGTH, &code) != napi_ok) return;
  if (napi_create_string_utf8(env, error.message.data(), error.message.size(), &message) != napi_ok) return;
  if (napi_create_error(env, code, message, &value) != napi_ok) return;
  napi_throw(env, value);
}

bool is_js_thread() { return g_js_thread_set.load() && std::this_thread::get_id() == g_js_thread_id; }

bool env_shutting_down() {
  auto* registry = g_registry.load();
  return registry && registry->env_shutting_down.load();
}

void push_tsfn_handle(napi_threadsafe_function handle) {
  auto* registry = g_registry.load();
  if (!registry) return;
  std::lock_guard lock(registry->lock);
  registry->tsfn_handles.push_back(handle);
}

void on_env_cleanup(void*) {
  auto* registry = g_registry.load();
  if (!registry) return;
  registry->env_shutting_down.store(true);
  std::lock_guard lock(registry->lock);
  for (auto handle : registry->tsfn_handles) napi_release_threadsafe_function(handle, napi_tsfn_abort);
}

}  // namespace quorrel::napi
