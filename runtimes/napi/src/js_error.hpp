#pragma once
// Process-wide state of the add-on and the one rule by which failures reach JavaScript.
#include <node_api.h>

#include <expected>
#include <string>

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

// Process-wide state used by callbacks: the thread that loaded the add-on and the registry of
// thread-safe functions that the environment clean-up aborts.
bool is_js_thread();
bool env_shutting_down();
void push_tsfn_handle(napi_threadsafe_function handle);
void on_env_cleanup(void* data);

}  // namespace quorrel::napi
