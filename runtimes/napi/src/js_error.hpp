#pragma once
// Process-wide state of the add-on and the one rule by which failures reach JavaScript.
#include <node_api.h>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "error.hpp"

namespace quorrel::napi {

// An error record: the message JavaScript sees and the Node-API status that names its `code`.
struct JsError {
  std::string message;
  napi_status status = napi_generic_failure;
};

template <class T>
using JsResult = std::expected<T, JsError>;

inline std::unexpected<JsError> js_fail(std::string message, napi_status status = napi_generic_failure) {
  return std::unexpected<JsError>(JsError{std::move(message), status});
}

JsError to_napi_error(const core::CoreError& error);
inline std::unexpected<JsError> js_fail(const core::CoreError& error) {
  return std::unexpected<JsError>(to_napi_error(error));
}

const char* status_name(napi_status status);
const char* value_type_name(napi_valuetype type);
// The value's type name as messages show it ("Undefined", "Number", ...).
const char* type_name_of(napi_env env, napi_value value);

// Throws by the three rules: a pending-exception record adds nothing, an exception already
// pending is thrown again, otherwise a new Error with `code` set to the status name.
void throw_error(napi_env env, const JsError& error);

// The callback state of one environment: the thread its JavaScript runs on, the thread-safe
// functions of its callback contexts that Node.js has not finalized yet, and whether its
// clean-up ran. Shared by the environment and every callback context made in it, so that a
// context outliving its environment (a Worker that ended) still finds the flag.
struct EnvCallbacks {
  std::thread::id thread;
  const void* thread_tag = nullptr;  // core::ModuleState::thread_tag() of that thread
  std::mutex lock;
  std::unordered_set<napi_threadsafe_function> tsfn_handles;
  std::atomic<bool> shutting_down{false};
};
using EnvCallbacksRef = std::shared_ptr<EnvCallbacks>;

// The environment's callback state, made on first use together with its clean-up hook.
JsResult<EnvCallbacksRef> env_callbacks(napi_env env);
void push_tsfn_handle(EnvCallbacks& callbacks, napi_threadsafe_function handle);
// Called when Node.js finalizes a thread-safe function: the handle must not be touched again.
void drop_tsfn_handle(EnvCallbacks& callbacks, napi_threadsafe_function handle);
// The clean-up hook: marks the environment as shutting down and aborts its own thread-safe
// functions (never another environment's).
void on_env_cleanup(void* data);

}  // namespace quorrel::napi
