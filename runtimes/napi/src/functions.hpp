#pragma once
// JavaScript functions backed by native code: their Node-API entry points and the data they
// own.
#include <node_api.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "js_error.hpp"

namespace quorrel::napi {

// What an entry point returns to Node-API: the value, or nullptr once the error is thrown.
inline napi_value return_or_throw(napi_env env, const JsResult<napi_value>& result) {
  if (!result) {
    throw_error(env, result.error());
    return nullptr;
  }
  return *result;
}

// The entry point of a body that reads its own callback info.
template <JsResult<napi_value> (*Body)(napi_env, napi_callback_info)>
napi_value js_entry(napi_env env, napi_callback_info info) {
  return return_or_throw(env, Body(env, info));
}

// The entry point of a function that calls into native code: reads the arguments (up to four
// without allocating) and hands them with the function's data to `Call`.
template <class Binding, JsResult<napi_value> (*Call)(napi_env, const napi_value*, size_t, const Binding&)>
napi_value native_call_entry(napi_env env, napi_callback_info info) {
  constexpr size_t kInline = 4;
  napi_value inline_argv[kInline];
  size_t argc = kInline;
  void* data = nullptr;
  napi_status st = napi_get_cb_info(env, info, &argc, inline_argv, nullptr, &data);
  if (st != napi_ok) {
    throw_error(env, JsError{"Failed to initialize napi function call.", st});
    return nullptr;
  }
  const napi_value* argv = inline_argv;
  std::vector<napi_value> more;
  if (argc > kInline) {
    more.assign(argc, nullptr);
    st = napi_get_cb_info(env, info, &argc, more.data(), nullptr, nullptr);
    if (st != napi_ok) {
      throw_error(env, JsError{"Failed to initialize napi function call.", st});
      return nullptr;
    }
    argv = more.data();
  }
  return return_or_throw(env, Call(env, argv, argc, *static_cast<const Binding*>(data)));
}

// A JavaScript function whose entry point gets `data`; the function owns it from then on and
// frees it when it is collected.
template <class Data>
JsResult<napi_value> make_owning_function(napi_env env, const char* name, size_t name_length, napi_callback entry,
                                          std::unique_ptr<Data> data) {
  napi_value fn;
  napi_status st = napi_create_function(env, name, name_length, entry, data.get(), &fn);
  if (st != napi_ok) return js_fail("", st);
  auto finalize = [](napi_env, void* owned, void*) { delete static_cast<Data*>(owned); };
  st = napi_add_finalizer(env, fn, data.get(), finalize, nullptr, nullptr);
  if (st != napi_ok) return js_fail("", st);
  data.release();
  return fn;
}

}  // namespace quorrel::napi
