#pragma once
// Reads the JavaScript library description into a ModuleSpec, checking shape and types only.
#include <node_api.h>

#include <string>
#include <vector>

#include "ffi_type.hpp"
#include "js_error.hpp"

namespace quorrel::napi {

JsResult<core::ModuleSpec> read_spec(napi_env env, napi_value spec);
JsResult<core::FfiType> read_ffi_type(napi_env env, napi_value object);

// Shared property readers, with the description's error texts.
JsResult<napi_value> get_named(napi_env env, napi_value object, const char* key);
JsResult<napi_value> read_object(napi_env env, napi_value object, const char* key);
JsResult<std::string> read_string(napi_env env, napi_value object, const char* key);
JsResult<bool> read_bool(napi_env env, napi_value object, const char* key);
JsResult<std::string> to_utf8(napi_env env, napi_value value);
// Enumerable string keys, own first, then inherited ones, integer-like keys as text.
JsResult<std::vector<std::string>> property_names(napi_env env, napi_value object);

}  // namespace quorrel::napi
