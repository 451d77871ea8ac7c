#include "call.hpp"

namespace quorrel::core {

namespace {

// Calls of any module running on this thread, innermost first.
struct ActiveCall {
  const ModuleState* state;
  ActiveCall* outer;
};
thread_local ActiveCall* t_active_calls = nullptr;

struct InFlight {
  explicit InFlight(ModuleState& s) : state(s), frame{&s, t_active_calls} { t_active_calls = &frame; }
  ~InFlight() {
    t_active_calls = frame.outer;
    state.in_flight.fetch_sub(1);
  }
  ModuleState& state;
  ActiveCall frame;
};

FfiReturn read_result(FfiReturn::Kind kind, const unsigned char* result) {
  FfiReturn out;
  out.kind = kind;
  using K = FfiReturn::Kind;
  switch (kind) {
    case K::Void: break;
    case K::U8: std::memcpy(&out.u8, result, 1); break;
    case K::I8: std::memcpy(&out.i8, result, 1); break;
    case K::U16: std::memcpy(&out.u16, result, 2); break;
    case K::I16: std::memcpy(&out.i16, result, 2); break;
    case K::U32: std::memcpy(&out.u32, result, 4); break;
    case K::I32: std::memcpy(&out.i32, result, 4); break;
    case K::U64: case K::I64: case K::Pointer: std::memcpy(&out.u64, result, 8); break;
    case K::F32: std::memcpy(&out.f32, result, 4); break;
    case K::F64: std::memcpy(&out.f64, result, 8); break;
    case K::RustBuffer: std::memcpy(&out.buffer, result, sizeof(RustBuffer)); break;
  }
  return out;
}

}  // namespace

CoreResult<PreparedCall> prepare_call(const ModuleState& state, const std::string& name) {
  const BoundFunction* fn = find_function(state, name);
  if (!fn) return fail(CoreError::unknown_function(name));
  return PreparedCall(*fn);
}

CoreResult<std::span<std::byte>> arg_slot(PreparedCall& call, std::size_t index) {
  const auto& slots = call.function().layout.slots;
  if (index >= slots.size())
    return fail(CoreError::message("arg slot " + std::to_string(index) + " out of range"));
  return std::span<std::byte>(call.buffer() + slots[index].offset, slots[index].size);
}

std::optional<std::span<std::byte>> status_slot(PreparedCall& call) {
  const auto& status = call.function().layout.status;
  if (!status) return std::nullopt;
  return std::span<std::byte>(call.buffer() + status->offset, 8);
}

CoreResult<FfiReturn> invoke_cif(const BoundFunction& function, std::byte* buffer) {
  constexpr std::size_t kInlineArgs = 16;
  void* inline_args[kInlineArgs];
  std::vector<void*> heap_args;
  void** args = inline_args;
  const auto n = function.arg_offsets.size();
  if (n > kInlineArgs) {
    heap_args.resize(n);
    args = heap_args.data();
  }
  for (std::size_t i = 0; i < n; ++i) args[i] = buffer + function.arg_offsets[i];
  if (function.return_refused)
    return fail(CoreError::unsupported_type("return type " + display(function.ret) + " not yet supported"));
  alignas(16) unsigned char result[32] = {};
  ffi_call(const_cast<ffi_cif*>(&function.cif), FFI_FN(function.symbol), result, args);
  return read_result(function.return_kind, result);
}

CoreResult<FfiReturn> call_function(ModuleState& state, PreparedCall&& call) {
  PreparedCall owned = std::move(call);  // released on every path when it goes out of scope
  if (state.unloading->load()) return fail(CoreError::unloading());
  state.in_flight.fetch_add(1);
  if (state.unloading->load()) {
    state.in_flight.fetch_sub(1);
    return fail(CoreError::unloading());
  }
  InFlight guard(state);
  return invoke_cif(owned.function(), owned.buffer());
}

CoreResult<void> call_callback_ptr(const ModuleState& state, const std::string& callback, void* function,
                                   std::vector<std::vector<std::byte>> arguments) {
  auto cif_it = state.callback_cifs.find(callback);
  if (cif_it == state.callback_cifs.end()) return fail(CoreError::unknown_callback(callback));
  auto spec_it = state.spec.callbacks.find(callback);
  if (spec_it == state.spec.callbacks.end()) return fail(CoreError::unknown_callback(callback));
  const CallbackSpec& spec = spec_it->second;
  if (spec.ret.tag != Tag::Void)
    return fail(CoreError::unsupported_type("call_callback_ptr: non-void return type " + display(spec.ret) +
                                            " not yet supported"));
  // The call description covers the declared arguments only; a pointer that also expects a
  // status or out-return pointer cannot be called through it.
  if (spec.has_rust_call_status || spec.out_return)
    return fail(CoreError::unsupported_type("call_callback_ptr: callback " + display(FfiType(Tag::Callback, callback)) +
                                            " with a status or out-return pointer not yet supported"));
  // A pointer handed out by a library that a force unload closed must not be called.
  if (state.is_closed()) return fail(CoreError::unloading());
  ffi_cif& cif = cif_it->second->cif;
  if (arguments.size() != cif.nargs)
    return fail(CoreError::message("call_callback_ptr: " + callback + " takes " + std::to_string(cif.nargs) +
                                   " arguments, got " + std::to_string(arguments.size())));
  std::vector<void*> addresses(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].size() < cif.arg_types[i]->size)
      return fail(CoreError::message("call_callback_ptr: argument " + std::to_string(i) + " of " + callback +
                                     " is too short"));
    addresses[i] = arguments[i].data();
  }
  alignas(16) unsigned char result[32] = {};
  ffi_call(&cif, FFI_FN(function), result, addresses.data());
  return {};
}

std::uint64_t calls_on_this_thread(const ModuleState& state) {
  std::uint64_t n = 0;
  for (ActiveCall* c = t_active_calls; c; c = c->outer)
    if (c->state == &state) ++n;
  return n;
}

}  // namespace quorrel::core
