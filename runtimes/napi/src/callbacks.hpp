#pragma once
// JavaScript functions handed to native code: one callback context and one native closure per
// function value, invoked directly on the JavaScript thread or through the context's
// thread-safe function from any other thread; out-return results; VTable structs; native
// function pointers handed to callbacks as JavaScript functions.
#include <node_api.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "closure.hpp"
#include "js_error.hpp"
#include "numbers.hpp"

namespace quorrel::napi {

struct CallbackContext {
  core::SlotLayout layout;
  core::FfiType ret_type;
  std::vector<core::FfiType> arg_types;
  core::ModuleRef module;
  napi_env env = nullptr;
  EnvCallbacksRef env_callbacks;  // the environment's thread and shutdown flag
  napi_ref function_ref = nullptr;
  std::uint64_t ret_size = 0;
  std::mutex tsfn_lock;
  napi_threadsafe_function tsfn = nullptr;
  bool tsfn_closed = false;  // set under tsfn_lock when Node.js finalized the thread-safe function
  bool has_rust_call_status = false;
  bool out_return = false;
  const void* thread_tag = nullptr;  // the environment's thread, as is_js_thread compares it
  const std::atomic<bool>* shutting_down = nullptr;  // the environment's flag, kept by env_callbacks
  // Set for a callback without status or out-return of at most kPlainArgs arguments that are
  // all numbers, BigInts or addresses and a number result: its invocations take a shorter road.
  static constexpr std::size_t kPlainArgs = 8;
  bool plain = false;
  std::uint8_t plain_count = 0;
  NumberWriter plain_result = nullptr;  // null for a Void result
  core::Tag plain_tags[kPlainArgs] = {};
  std::uint32_t plain_offsets[kPlainArgs] = {};
};

// Makes the context for `function` (on the JavaScript thread); it is never freed.
JsResult<CallbackContext*> make_callback_context(napi_env env, napi_value function, const std::string& callback_name,
                                                 const core::ModuleRef& module);
// A context and its closure: the native code pointer for `function`.
JsResult<void*> make_callback_pointer(napi_env env, napi_value function, const std::string& callback_name,
                                      const core::ModuleRef& module);

bool is_js_thread(void* context);
void callback_body(std::byte* args, std::byte* ret, void* context);
void dispatch_to_js_thread(core::ClosureBody body, std::byte* args, std::byte* ret, void* context);

JsResult<void> write_js_return_to_bytes(napi_env env, const core::FfiType& type, napi_value value, std::byte* dst,
                                        std::size_t dst_len, const core::ModuleState& module);

// A struct of code pointers built from an object of JavaScript functions, one per field.
JsResult<void*> build_vtable_struct(napi_env env, const core::ModuleRef& module, const std::string& struct_name,
                                    napi_value object);
// A JavaScript function "fn_pointer_wrapper" that calls a native function pointer.
JsResult<napi_value> wrap_fn_pointer(napi_env env, void* fn_ptr, const std::string& callback_name,
                                     const core::ModuleRef& module);

}  // namespace quorrel::napi
