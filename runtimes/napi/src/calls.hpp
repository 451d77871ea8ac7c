#pragma once
// Calls of registered functions from JavaScript: argument conversion into the native slot
// buffer, the status object and the conversion of return values.
#include <node_api.h>

#include <span>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "call.hpp"
#include "js_error.hpp"

namespace quorrel::napi {

struct FunctionBinding {
  std::string name;
  core::ModuleRef module;
  const core::BoundFunction* function;  // owned by `module`
  RegistrationRef registration;         // the capacity Symbol and live views of the register call
  bool has_rust_call_status;
};

JsResult<napi_value> make_js_function(napi_env env, const std::string& name, FunctionBinding binding);
JsResult<napi_value> call_registered_function(napi_env env, const napi_value* argv, size_t argc,
                                              const FunctionBinding& binding);
JsResult<void> write_js_to_slot(napi_env env, const core::FfiType& type, napi_value value, std::byte* slot);
JsResult<napi_value> read_return_to_js(napi_env env, const core::FfiReturn& value);
// The native bytes of one structs entry, laid out from a JavaScript object; buffers made for
// RustBuffer fields are recorded in `made` when given.
JsResult<std::vector<std::byte>> write_js_struct(napi_env env, napi_value object, const std::string& struct_name,
                                                 const core::ModuleRef& module, ArgumentBuffers* made = nullptr);

}  // namespace quorrel::napi
