#pragma once
// Calls of registered functions from JavaScript: argument conversion into the native slot
// buffer, the status object and the conversion of return values.
#include <node_api.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "call.hpp"
#include "js_error.hpp"

namespace quorrel::napi {

// What a call of a function that takes only numbers and BigInts (at most kMaxArgs), returns a
// number, BigInt or nothing and is called straight from registers needs, decided at register
// time: the converter of each argument and of the result.
struct RegisterCall {
  static constexpr unsigned kMaxArgs = 4;
  enum class Arg : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };
  // The range a number kind is clamped into.
  struct Bounds {
    double lo = 0, hi = 0;
  };
  std::uint8_t count = 0;
  Arg args[kMaxArgs] = {};
  Bounds bounds[kMaxArgs] = {};
  core::FfiReturn::Kind ret = core::FfiReturn::Kind::Void;
};

struct FunctionBinding {
  std::string name;
  core::ModuleRef module;
  const core::BoundFunction* function;  // owned by `module`
  RegistrationRef registration;         // the capacity Symbol and live views of the register call
  bool has_rust_call_status;
  RegisterCall register_call{};         // used only by functions planned for register calls
  void* symbol = nullptr;               // the function's address, for register calls
};

std::optional<RegisterCall> plan_register_call(const core::BoundFunction& fn);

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
