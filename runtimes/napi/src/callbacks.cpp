/*
 * Turns JavaScript functions into native code pointers and runs them when native code calls those
 * pointers. make_callback_pointer builds a CallbackContext and a closure over it. A call on the
 * environment's own thread goes straight to a body, while a call from another thread goes through
 * dispatch_to_js_thread, which queues a request on its own stack and blocks until tsfn_call_js has
 * run callback_body and answered. The body converts the argument slots to JavaScript values, calls
 * the function, then writes the result, the status record or the out-return place. The context is
 * the shared state: its tsfn_lock guards the thread-safe function against being finalized while a
 * call is being queued, and the shutdown flag is tested before JavaScript is entered.
 */
#include "callbacks.hpp"

#include <algorithm>
#include <cstring>

#include "buffers.hpp"
#include "calls.hpp"
#include "handoff.hpp"
#include "numbers.hpp"
#include "spec_reader.hpp"

namespace quorrel::napi {

using core::FfiType;
using core::RustBuffer;
using core::RustCallStatus;
using core::Tag;

namespace {

// The code a callback's status gets when its JavaScript function threw and set no code itself:
// the calling convention's unexpected error.
constexpr std::int8_t kUnexpectedError = 2;

// One invocation from another thread on its way to the JavaScript thread. It lives on the
// waiting thread's stack, with the argument and return buffers it points to; the serving side
// answers or drops it exactly once and does not touch it afterwards.
struct DispatchRequest {
  std::byte* args;
  std::byte* ret;
  CallbackContext* context;
  // Wakes the waiting thread. On the Answered outcome dispatch_to_js_thread leaves ret as the body
  // left it; on any other outcome it zeroes ret.
  core::Handoff handoff;
};

// Bounds the life of the handles made during one invocation. Native code may call back many times
// inside one outer JavaScript call, and without a scope of their own those handles would pile up
// until the outer call returns. The scope is closed only if it was opened, so callers test ok()
// first.
class HandleScope {
 public:
  explicit HandleScope(napi_env env) : env_(env) { ok_ = napi_open_handle_scope(env, &scope_) == napi_ok; }
  ~HandleScope() {
    if (ok_) napi_close_handle_scope(env_, scope_);
  }
  bool ok() const { return ok_; }

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
  bool ok_ = false;
};

// Node-API refuses most calls while an exception is pending, so paths that swallow a failure end
// here before more work is done or control returns to native code. `exception` is written only
// when something was pending, so a caller must initialise it to null.
void clear_pending_exception(napi_env env, napi_value* exception = nullptr) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return;
  napi_value value = nullptr;
  napi_get_and_clear_last_exception(env, &value);
  if (exception) *exception = value;
}

using core::read_bytes;

// tsfn_call_js calls this after it has served a request; the null it returns reaches JavaScript as
// undefined.
napi_value noop_dispatch_target(napi_env, napi_callback_info) { return nullptr; }

// The text a thrown value reports to native code: its `message` when that is a string, else
// the value as a string.
std::string thrown_message(napi_env env, napi_value exception) {
  // An Error made with "x" gives "x", a thrown 42 gives "42", and an object whose `message` is the
  // number 5 fails the string test and is itself converted to a string.
  napi_valuetype type = napi_undefined;
  if (exception && napi_typeof(env, exception, &type) == napi_ok && (type == napi_object || type == napi_function)) {
    napi_value message;
    napi_valuetype message_type;
    if (napi_get_named_property(env, exception, "message", &message) == napi_ok &&
        napi_typeof(env, message, &message_type) == napi_ok && message_type == napi_string) {
      if (auto text = to_utf8(env, message)) return *text;
    }
    // A `message` getter may itself have thrown; left pending, that exception would make the
    // conversion below fail.
    clear_pending_exception(env);
  }
  napi_value shown;
  if (exception && napi_coerce_to_string(env, exception, &shown) == napi_ok) {
    if (auto text = to_utf8(env, shown)) return *text;
  }
  // Conversion to a string can run a user's toString, which may throw, and it fails for a Symbol.
  // Such values end at the fixed text.
  clear_pending_exception(env);
  return "JavaScript callback threw";
}

// A callback whose function threw reports it through its status record, unless the function
// set a code of its own before throwing.
void report_thrown(napi_env env, napi_value exception, RustCallStatus* status, const core::ModuleState& module) {
  if (!status || status->code != 0) return;
  // Set before the module is checked, so a closed module still reports the failure, just without a
  // message.
  status->code = kUnexpectedError;
  if (module.is_closed() || !module.rustbuffer_from_bytes) return;
  std::string message = thrown_message(env, exception);
  if (auto buffer = call_rustbuffer_from_bytes(message.data(), message.size(), module.rustbuffer_from_bytes))
    status->error_buf = *buffer;
}

// The low 8 bits of a numeric `code` property; other values leave the native code as it was.
void read_code_into(napi_env env, napi_value object, RustCallStatus& status) {
  napi_value code;
  napi_valuetype type;
  if (napi_get_named_property(env, object, "code", &code) == napi_ok && napi_typeof(env, code, &type) == napi_ok &&
      type == napi_number) {
    std::int32_t value = 0;
    // 257 is stored as 1, 255 as -1 and 256 as 0, which counts as success. A fraction is cut off,
    // so 1.9 gives 1, and NaN gives 0.
    if (napi_get_value_int32(env, code, &value) == napi_ok)
      status.code = static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xff));
  }
  // The property may be a getter that threw; the code then stays as it was and the exception must
  // not reach the next call.
  clear_pending_exception(env);
}

// Copies the object's `errorBuf` into a new native buffer in the status record.
void read_status_error_buf(napi_env env, napi_value object, RustCallStatus& status, const core::ModuleState& module) {
  napi_value value;
  if (napi_get_named_property(env, object, "errorBuf", &value) != napi_ok) {
    clear_pending_exception(env);
    return;
  }
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  // An `errorBuf` that is missing, empty or not a typed array leaves error_buf as it was. The code
  // already read still stands.
  if (napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) != napi_ok || !data || !length)
    return;
  if (module.is_closed() || !module.rustbuffer_from_bytes) return;
  if (auto buffer = call_rustbuffer_from_bytes(data, length, module.rustbuffer_from_bytes)) status.error_buf = *buffer;
}

// Converts one argument slot to a JavaScript value. The slot is read by the declared kind alone,
// so `type` and `slot` must come from the same position of the context's layout. A failed Node-API
// call is passed on as its bare status, with no text.
JsResult<napi_value> js_value_of(napi_env env, const FfiType& type, const std::byte* slot, const CallbackContext& c) {
  napi_value out = nullptr;
  napi_status st = napi_ok;
  switch (type.tag) {
    case Tag::UInt8: st = napi_create_uint32(env, read_bytes<std::uint8_t>(slot), &out); break;
    case Tag::UInt16: st = napi_create_uint32(env, read_bytes<std::uint16_t>(slot), &out); break;
    case Tag::UInt32: st = napi_create_uint32(env, read_bytes<std::uint32_t>(slot), &out); break;
    case Tag::Int8: st = napi_create_int32(env, read_bytes<std::int8_t>(slot), &out); break;
    case Tag::Int16: st = napi_create_int32(env, read_bytes<std::int16_t>(slot), &out); break;
    case Tag::Int32: st = napi_create_int32(env, read_bytes<std::int32_t>(slot), &out); break;
    // 64-bit kinds become BigInt because a Number is exact only up to 2^53; an address or handle
    // above that would lose its low bits.
    case Tag::UInt64: case Tag::Handle: case Tag::Reference: case Tag::MutReference: case Tag::VoidPointer:
      st = napi_create_bigint_uint64(env, read_bytes<std::uint64_t>(slot), &out);
      break;
    case Tag::Int64: st = napi_create_bigint_int64(env, read_bytes<std::int64_t>(slot), &out); break;
    case Tag::Float32: st = napi_create_double(env, read_bytes<float>(slot), &out); break;
    case Tag::Float64: st = napi_create_double(env, read_bytes<double>(slot), &out); break;
    case Tag::RustBuffer: {
      auto buffer = read_bytes<RustBuffer>(slot);
      // The copy has to come before the free below, which ends the life of buffer.data. If the
      // copy fails the buffer still goes back, and the error is returned after that.
      auto copy = copy_to_uint8array(env, buffer.data, buffer.len);
      // The buffer was handed to us; JavaScript gets a copy, so it goes back at once.
      if (c.module->rustbuffer_free && buffer.data && buffer.capacity && !c.module->is_closed())
        call_rustbuffer_free(buffer, c.module->rustbuffer_free);
      return copy;
    }
    // The argument is itself a native function pointer. JavaScript receives a function that calls
    // it, with the signature looked up under type.name.
    case Tag::Callback: return wrap_fn_pointer(env, read_bytes<void*>(slot), type.name, c.module);
    default: return js_fail("Unsupported callback arg type: " + core::display(type));
  }
  if (st != napi_ok) return js_fail("", st);
  return out;
}

JsResult<void> write_js_out_return(napi_env env, const FfiType& type, napi_value value, void* out,
                                   const core::ModuleRef& module) {
  // Both branches convert the value completely before they touch `out`, so a failed conversion
  // leaves the native caller's memory unchanged. An array passes the object test here, a function
  // does not.
  if (type.tag == Tag::Struct) {
    napi_valuetype vt;
    if (napi_typeof(env, value, &vt) != napi_ok || vt != napi_object)
      return js_fail(std::string("expect Object, got: ") + type_name_of(env, value), napi_invalid_arg);
    auto bytes = write_js_struct(env, value, type.name, module);
    if (!bytes) return std::unexpected(bytes.error());
    std::memcpy(out, bytes->data(), bytes->size());
    return {};
  }
  auto sa = core::slot_size_align(type);
  // A type without a slot size, such as one of size 0, has nothing to write and counts as success.
  if (!sa || sa->first == 0) return {};
  alignas(8) std::byte scratch[24] = {};
  if (auto ok = write_js_return_to_bytes(env, type, value, scratch, sa->first, *module); !ok) return ok;
  std::memcpy(out, scratch, sa->first);
  return {};
}

// The result of an out-return callback: the out-return place and, with a status, the record.
void finish_out_return(napi_env env, const CallbackContext& c, bool failed, napi_value exception, napi_value result,
                       RustCallStatus* status, void* out) {
  // When the function threw, `out` is left untouched and the failure travels through the status
  // alone. A call that failed without an exception changes neither.
  if (failed) {
    if (exception) report_thrown(env, exception, status, *c.module);
    return;
  }
  // Without a status the function's result is the out value itself. With one, the result must be
  // an object that carries `code`, `errorBuf` and `pointee`.
  if (!c.has_rust_call_status) {
    if (out) (void)write_js_out_return(env, c.ret_type, result, out, c.module);
    clear_pending_exception(env);
    return;
  }
  // Anything but an object leaves both the status and the out place as the native caller set them.
  napi_valuetype type;
  if (napi_typeof(env, result, &type) != napi_ok || type != napi_object) return;
  if (status) {
    // The code is read first because it decides the rest: {code: 0, pointee: 7} writes 7 to `out`,
    // while {code: 1, errorBuf: bytes} fills the status and leaves `out` alone. An object without
    // a numeric `code` keeps the code the native caller had set.
    read_code_into(env, result, *status);
    if (status->code != 0) read_status_error_buf(env, result, *status, *c.module);
  }
  if (out && (!status || status->code == 0)) {
    napi_value pointee;
    if (napi_get_named_property(env, result, "pointee", &pointee) == napi_ok)
      (void)write_js_out_return(env, c.ret_type, pointee, out, c.module);
  }
  clear_pending_exception(env);
}

// The argument kinds a plain callback passes to JavaScript.
bool is_plain_arg(Tag tag) {
  // This depends on the order of Tag: the number kinds stand at or below Handle. A tag inserted
  // below Handle would count as plain and be read by plain_js_value as a number.
  return tag <= Tag::Handle || tag == Tag::Reference || tag == Tag::MutReference || tag == Tag::VoidPointer;
}

// Needs a tag that is_plain_arg accepted. The default case reads eight bytes as an unsigned
// integer, which suits UInt64, Handle and the address kinds but would misread anything else.
napi_status plain_js_value(napi_env env, Tag tag, const std::byte* slot, napi_value* out) {
  switch (tag) {
    case Tag::UInt8: return napi_create_uint32(env, read_bytes<std::uint8_t>(slot), out);
    case Tag::UInt16: return napi_create_uint32(env, read_bytes<std::uint16_t>(slot), out);
    case Tag::UInt32: return napi_create_uint32(env, read_bytes<std::uint32_t>(slot), out);
    case Tag::Int8: return napi_create_int32(env, read_bytes<std::int8_t>(slot), out);
    case Tag::Int16: return napi_create_int32(env, read_bytes<std::int16_t>(slot), out);
    case Tag::Int32: return napi_create_int32(env, read_bytes<std::int32_t>(slot), out);
    case Tag::Int64: return napi_create_bigint_int64(env, read_bytes<std::int64_t>(slot), out);
    case Tag::Float32: return napi_create_double(env, read_bytes<float>(slot), out);
    case Tag::Float64: return napi_create_double(env, read_bytes<double>(slot), out);
    default: return napi_create_bigint_uint64(env, read_bytes<std::uint64_t>(slot), out);
  }
}

// callback_body for a plain context: the same steps without the status object, the out-return
// and the records.
void plain_callback_body(std::byte* args, std::byte* ret, const CallbackContext& c) {
  // Has no shutdown test of its own: plain_closure_body and callback_body, its two callers, make
  // that test first. plain_count is at most kPlainArgs, so argv cannot overflow.
  napi_env env = c.env;
  HandleScope scope(env);
  if (!scope.ok()) return;
  napi_value function = nullptr;
  if (napi_get_reference_value(env, c.function_ref, &function) != napi_ok || !function) return;
  const std::size_t n = c.plain_count;
  napi_value argv[CallbackContext::kPlainArgs];
  for (std::size_t i = 0; i < n; ++i) {
    if (plain_js_value(env, c.plain_tags[i], args + c.plain_offsets[i], &argv[i]) != napi_ok) {
      clear_pending_exception(env);
      return;
    }
  }
  napi_value undefined, result = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok) return;
  if (napi_call_function(env, undefined, function, n, argv, &result) != napi_ok) {
    clear_pending_exception(env);  // dropped: without a status the native caller gets zeros
    return;
  }
  // A value of the wrong kind writes nothing: the result stays zero.
  if (ret && c.plain_result && c.plain_result(env, result, ret) != napi_ok) clear_pending_exception(env);
}

// The body a plain context's closure runs on the JavaScript thread.
void plain_closure_body(std::byte* args, std::byte* ret, void* ctx) {
  const auto& c = *static_cast<const CallbackContext*>(ctx);
  if (c.shutting_down->load()) return;  // the result stays zero
  plain_callback_body(args, ret, c);
}

void tsfn_call_js(napi_env env, napi_value js_callback, void*, void* data) {
  auto* request = static_cast<DispatchRequest*>(data);
  if (!env || !js_callback) {
    request->handoff.drop();  // discarded at teardown: the waiting thread answers zeros
    return;
  }
  // Queued calls of plain contexts come here too, and callback_body passes them on. It has to
  // finish before answer(), because it writes to a return buffer on the stack of the waiting
  // thread.
  callback_body(request->args, request->ret, request->context);
  request->handoff.answer();  // the request is gone from here on
  napi_value undefined, ignored;
  if (napi_get_undefined(env, &undefined) == napi_ok) napi_call_function(env, undefined, js_callback, 0, nullptr, &ignored);
  clear_pending_exception(env);
}

void tsfn_finalized(napi_env, void* data, void*) {
  auto* context = static_cast<CallbackContext*>(data);
  {
    // tsfn keeps its old value after this, so the flag is what tells dispatch_to_js_thread not to
    // use it. Setting it under the lock means a caller has either queued its request already or
    // will see the closed state.
    std::lock_guard lock(context->tsfn_lock);
    context->tsfn_closed = true;
  }
  drop_tsfn_handle(*context->env_callbacks, context->tsfn);
}

}  // namespace

JsResult<CallbackContext*> make_callback_context(napi_env env, napi_value function, const std::string& callback_name,
                                                 const core::ModuleRef& module) {
  // Everything that depends on the declaration is worked out here once, so an invocation needs no
  // lookup by name.
  auto it = module->spec.callbacks.find(callback_name);
  if (it == module->spec.callbacks.end()) return js_fail("Unknown callback: " + callback_name);
  const core::CallbackSpec& entry = it->second;
  std::vector<FfiType> types = entry.args;
  // The out-return place travels as one more pointer after the declared arguments. With two
  // declared arguments there are three slots and callback_body finds the place in slots[2];
  // arg_types keeps just the declared two.
  if (entry.out_return) types.emplace_back(Tag::VoidPointer);
  auto layout = core::slot_layout(types, entry.has_rust_call_status);
  if (!layout) return js_fail(layout.error());
  // Stays 0 for a Void result and for an out-return callback, which tells the body that there is
  // no direct result to write.
  std::uint64_t ret_size = 0;
  if (!entry.out_return && entry.ret.tag != Tag::Void) {
    if (auto sa = core::slot_size_align(entry.ret)) ret_size = sa->first;
  }
  napi_ref reference;
  // A count of 1 makes the reference strong: the function must stay alive while native code holds
  // the pointer, even after JavaScript has dropped it.
  if (napi_create_reference(env, function, 1, &reference) != napi_ok)
    return js_fail("Failed to create reference for callback '" + callback_name + "'");
  auto callbacks = env_callbacks(env);
  if (!callbacks) return std::unexpected(callbacks.error());

  auto* context = new CallbackContext();  // never freed: native code may call it at any time
  context->layout = std::move(*layout);
  context->ret_type = entry.ret;
  context->arg_types = entry.args;
  context->module = module;
  context->env = env;
  context->env_callbacks = std::move(*callbacks);
  context->function_ref = reference;
  context->ret_size = ret_size;
  context->has_rust_call_status = entry.has_rust_call_status;
  context->out_return = entry.out_return;
  context->thread_tag = context->env_callbacks->thread_tag;
  context->shutting_down = &context->env_callbacks->shutting_down;
  // A callback taking (UInt32, Handle) and returning UInt64 qualifies. A single RustBuffer
  // argument, a ninth argument or a status sends it down the full path of callback_body.
  context->plain = !entry.has_rust_call_status && !entry.out_return && entry.args.size() <= CallbackContext::kPlainArgs &&
                   (entry.ret.tag == Tag::Void || entry.ret.tag <= Tag::Handle) &&
                   std::all_of(entry.args.begin(), entry.args.end(), [](const FfiType& t) { return is_plain_arg(t.tag); });
  if (context->plain) {
    context->plain_count = static_cast<std::uint8_t>(entry.args.size());
    // Left null for Void, which makes plain_callback_body ignore whatever the function returns.
    if (ret_size) context->plain_result = number_writer(entry.ret.tag);
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
      context->plain_tags[i] = entry.args[i].tag;
      context->plain_offsets[i] = static_cast<std::uint32_t>(context->layout.slots[i].offset);
    }
  }

  napi_value target, resource_name;
  napi_status st = napi_create_function(env, "cb_tsfn_dispatch", NAPI_AUTO_LENGTH, noop_dispatch_target, nullptr, &target);
  if (st != napi_ok) return js_fail("", st);
  st = napi_create_string_utf8(env, "quorrel callback", NAPI_AUTO_LENGTH, &resource_name);
  if (st != napi_ok) return js_fail("", st);
  napi_threadsafe_function tsfn;
  // The 0 sets no limit on the queue, so a blocking call to it does not wait for room while
  // dispatch_to_js_thread holds tsfn_lock. The context is passed twice: first as the data
  // tsfn_finalized receives, then as the context for tsfn_call_js.
  st = napi_create_threadsafe_function(env, target, nullptr, resource_name, 0, 1, context, tsfn_finalized, context,
                                       tsfn_call_js, &tsfn);
  if (st != napi_ok) return js_fail("", st);
  {
    std::lock_guard lock(context->tsfn_lock);
    context->tsfn = tsfn;
  }
  // Registers the handle with the environment; tsfn_finalized takes it out again.
  push_tsfn_handle(*context->env_callbacks, tsfn);
  // An unreferenced thread-safe function does not keep the event loop running, so a process can
  // exit while native code still holds callbacks.
  st = napi_unref_threadsafe_function(env, tsfn);
  if (st != napi_ok) return js_fail("", st);
  return context;
}

JsResult<void*> make_callback_pointer(napi_env env, napi_value function, const std::string& callback_name,
                                      const core::ModuleRef& module) {
  // Each call makes a new context with its own thread-safe function, so passing the same function
  // twice gives two independent contexts.
  auto context = make_callback_context(env, function, callback_name, module);
  if (!context) return std::unexpected(context.error());
  // The closure gets the body for calls on the JavaScript thread and dispatch_to_js_thread for the
  // others, with is_js_thread to tell them apart.
  auto body = (*context)->plain ? plain_closure_body : callback_body;
  auto code = core::make_closure(*module, callback_name, body, dispatch_to_js_thread, is_js_thread, *context);
  if (!code) return js_fail(code.error());
  return *code;
}

// The context's own environment decides: a Worker's callbacks run directly on the Worker's
// thread, and only other threads go through the thread-safe function.
bool is_js_thread(void* context) {
  return static_cast<CallbackContext*>(context)->thread_tag == core::ModuleState::thread_tag();
}

void callback_body(std::byte* args, std::byte* ret, void* ctx) {
  auto& c = *static_cast<CallbackContext*>(ctx);
  // Tested here although dispatch_to_js_thread tests it too, since shutdown may begin while a
  // request is still in the queue.
  if (c.env_callbacks->shutting_down.load()) {
    if (ret && c.ret_size) std::memset(ret, 0, c.ret_size);
    return;
  }
  if (c.plain) return plain_callback_body(args, ret, c);
  napi_env env = c.env;
  HandleScope scope(env);
  if (!scope.ok()) return;
  napi_value function = nullptr;
  if (napi_get_reference_value(env, c.function_ref, &function) != napi_ok || !function) return;

  const std::size_t n = c.arg_types.size();
  constexpr std::size_t kInline = 8;
  napi_value inline_argv[kInline];
  std::vector<napi_value> heap_argv;
  napi_value* argv = inline_argv;
  // One place is kept for the status object: 7 arguments still fit the inline array, 8 move to the
  // heap.
  if (n + 1 > kInline) {
    heap_argv.resize(n + 1);
    argv = heap_argv.data();
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto value = js_value_of(env, c.arg_types[i], args + c.layout.slots[i].offset, c);
    if (!value) {
      clear_pending_exception(env);
      return;
    }
    argv[i] = *value;
  }
  // The slot holds the address of the out place, not the value. It lies right after the n declared
  // arguments, where make_callback_context added it.
  void* out = c.out_return ? read_bytes<void*>(args + c.layout.slots[n].offset) : nullptr;
  RustCallStatus* status = c.has_rust_call_status ? read_bytes<RustCallStatus*>(args + c.layout.status->offset) : nullptr;
  std::size_t argc = n;
  napi_value status_object = nullptr;
  // The function receives this object as an extra last argument and reports by changing its `code`
  // and `errorBuf`. It starts with the native caller's code, or 0 when that passed a null status.
  // Out-return functions report through their result instead.
  if (c.has_rust_call_status && !c.out_return) {
    napi_value code;
    if (napi_create_object(env, &status_object) != napi_ok ||
        napi_create_int32(env, status ? status->code : 0, &code) != napi_ok ||
        napi_set_named_property(env, status_object, "code", code) != napi_ok)
      return;
    argv[argc++] = status_object;
  }

  napi_value undefined, result = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok) return;
  bool failed = napi_call_function(env, undefined, function, argc, argv, &result) != napi_ok;
  napi_value exception = nullptr;
  // The exception must be taken out before the status object is read below, since property reads
  // are refused while one is pending.
  if (failed) clear_pending_exception(env, &exception);  // a call that returned left none
  if (c.out_return) {
    finish_out_return(env, c, failed, exception, result, status, out);
    return;
  }
  // Read even when the function threw, and before report_thrown. A function that sets code 1 and
  // then throws reports 1 with its own errorBuf; one that throws with code 0 reports
  // kUnexpectedError with the exception's message.
  if (status_object && status) {
    read_code_into(env, status_object, *status);
    if (status->code != 0) read_status_error_buf(env, status_object, *status, *c.module);
  }
  if (failed) {
    if (exception) report_thrown(env, exception, status, *c.module);
    return;
  }
  if (ret && c.ret_size && !write_js_return_to_bytes(env, c.ret_type, result, ret, c.ret_size, *c.module))
    clear_pending_exception(env);
}

void dispatch_to_js_thread(core::ClosureBody, std::byte* args, std::byte* ret, void* ctx) {
  auto& c = *static_cast<CallbackContext*>(ctx);
  // Runs on the calling native thread and must not touch JavaScript values; it blocks until the
  // JavaScript thread has served or dropped the request.
  if (c.env_callbacks->shutting_down.load()) return;
  DispatchRequest request{args, ret, &c, {}};
  bool queued = false;
  {
    // The lock covers the test and the queueing together, so the function cannot be marked closed
    // in between. It is released before the wait: held longer, it would block tsfn_finalized and
    // other threads calling the same callback.
    std::lock_guard lock(c.tsfn_lock);
    if (!c.tsfn_closed && c.tsfn)
      queued = napi_call_threadsafe_function(c.tsfn, &request, napi_tsfn_blocking) == napi_ok;
  }
  if (queued && request.handoff.wait() == core::Handoff::Outcome::Answered) return;
  // Reached when the request was not queued or was dropped; the native caller then reads a zero
  // result.
  if (ret && c.ret_size) std::memset(ret, 0, c.ret_size);
}

// Writes a direct result or an out-return value. On failure dst is unchanged. A RustBuffer written
// here belongs to the native side that reads it.
JsResult<void> write_js_return_to_bytes(napi_env env, const FfiType& type, napi_value value, std::byte* dst,
                                        std::size_t dst_len, const core::ModuleState& module) {
  switch (type.tag) {
    case Tag::UInt8: case Tag::Int8: case Tag::UInt16: case Tag::Int16: case Tag::UInt32: case Tag::Int32:
    case Tag::Float32: case Tag::Float64: case Tag::UInt64: case Tag::Handle: case Tag::Int64: {
      alignas(8) std::byte scratch[8] = {};
      // The number is stored in a full-width scratch first and then cut to dst_len: with a length
      // of 1 a single byte reaches dst and its neighbours stay intact.
      if (auto ok = write_js_to_slot(env, type, value, scratch); !ok) return ok;
      std::memcpy(dst, scratch, std::min<std::size_t>(sizeof scratch, dst_len));  // dst_len is the kind's size
      return {};
    }
    case Tag::RustBuffer: {
      // Building the buffer calls into the native library, which must not be entered once the
      // module is closed.
      if (module.is_closed()) return js_fail(core::CoreError::unloading());
      auto buffer = uint8array_to_rustbuffer(env, value, module.rustbuffer_from_bytes);
      if (!buffer) return std::unexpected(buffer.error());
      std::memcpy(dst, &*buffer, std::min<std::size_t>(sizeof(RustBuffer), dst_len));
      return {};
    }
    case Tag::Void: return {};
    default: break;
  }
  return js_fail("Unsupported return type for write_js_return_to_bytes: " + core::display(type));
}

}  // namespace quorrel::napi
