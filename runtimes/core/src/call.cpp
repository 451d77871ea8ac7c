#include "call.hpp"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorrel::core {

namespace {

// Locked calls of any module running on this thread, innermost first: an unload from inside
// one of them (a callback that re-entered) must not wait for them.
struct LockedCall {
  explicit LockedCall(ModuleState& s) : state(s), outer(t_locked_calls) { t_locked_calls = this; }
  ~LockedCall() {
    t_locked_calls = outer;
    state.in_flight.fetch_sub(1);
  }
  ModuleState& state;
  LockedCall* outer;
  static thread_local LockedCall* t_locked_calls;
};
thread_local LockedCall* LockedCall::t_locked_calls = nullptr;

// The owner thread's count is published with plain stores and checked against the unloading
// flag after only a compiler barrier. An unload on another thread makes up for the missing
// hardware fence with membarrier(2), which runs a full barrier on every thread of the process
// (the asymmetric form of the check-increment-recheck protocol). Without membarrier every
// call takes the locked path.
bool register_membarrier() {
  long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

__attribute__((always_inline)) inline FfiReturn read_result(FfiReturn::Kind kind, const unsigned char* result) {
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

#if defined(__x86_64__) && defined(__linux__)
// The System V x86-64 convention passes integer and float arguments in separate register
// files, in order, whatever their mix; extra registers are ignored by the callee. So every
// register-only signature can be called through one of these three pointer types.
using IntegerFn = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                    std::uint64_t, double, double, double, double, double, double, double, double);
using DoubleFn = double (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                            double, double, double, double, double, double, double, double);
using FloatFn = float (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                          double, double, double, double, double, double, double, double);
// Without float arguments the float registers need not be loaded.
using IntegerOnlyFn = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                        std::uint64_t);

double float_register(float f) {
  // A float argument is the low 32 bits of its register.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &f, sizeof f);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void load_registers(const BoundFunction& fn, const std::byte* buffer, DirectArgs& regs) {
  int gi = 0, xi = 0;
  using L = DirectCall::Load;
  for (int i = 0; i < fn.direct.args; ++i) {
    const std::byte* p = buffer + fn.direct.arg[i].offset;
    switch (fn.direct.arg[i].load) {
      case L::U8: regs.g[gi++] = read_bytes<std::uint8_t>(p); break;
      case L::I8: regs.g[gi++] = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int8_t>(p))); break;
      case L::U16: regs.g[gi++] = read_bytes<std::uint16_t>(p); break;
      case L::I16: regs.g[gi++] = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int16_t>(p))); break;
      case L::U32: regs.g[gi++] = read_bytes<std::uint32_t>(p); break;
      case L::I32: regs.g[gi++] = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int32_t>(p))); break;
      case L::U64: regs.g[gi++] = read_bytes<std::uint64_t>(p); break;
      case L::F32: regs.x[xi++] = float_register(read_bytes<float>(p)); break;
      case L::F64: regs.x[xi++] = read_bytes<double>(p); break;
    }
  }
}

#endif

}  // namespace

namespace detail {

const bool owner_path_available = register_membarrier();

#if defined(__x86_64__) && defined(__linux__)
void call_registers(const BoundFunction& fn, const DirectArgs& r, DirectResult& result) {
  void* sym = fn.symbol;
  const auto* g = r.g;
  const auto* x = r.x;
  switch (fn.direct.result) {
    case DirectCall::Result::Integer:
      if (!fn.direct.floats) {
        result.integer = reinterpret_cast<IntegerOnlyFn>(sym)(g[0], g[1], g[2], g[3], g[4], g[5]);
        break;
      }
      result.integer = reinterpret_cast<IntegerFn>(sym)(g[0], g[1], g[2], g[3], g[4], g[5], x[0], x[1], x[2], x[3], x[4],
                                                        x[5], x[6], x[7]);
      break;
    case DirectCall::Result::F64:
      result.f64 = reinterpret_cast<DoubleFn>(sym)(g[0], g[1], g[2], g[3], g[4], g[5], x[0], x[1], x[2], x[3], x[4], x[5],
                                                   x[6], x[7]);
      break;
    case DirectCall::Result::F32:
      result.f32 = reinterpret_cast<FloatFn>(sym)(g[0], g[1], g[2], g[3], g[4], g[5], x[0], x[1], x[2], x[3], x[4], x[5],
                                                  x[6], x[7]);
      break;
    case DirectCall::Result::None: break;
  }
}
#endif

}  // namespace detail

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

CoreResult<FfiReturn> invoke(const BoundFunction& function, std::byte* buffer) {
#if defined(__x86_64__) && defined(__linux__)
  if (function.direct.result != DirectCall::Result::None) {
    DirectArgs regs{};
    load_registers(function, buffer, regs);
    DirectResult result{};
    detail::call_registers(function, regs, result);
    return read_result(function.return_kind, result.bytes);
  }
#endif
  return invoke_cif(function, buffer);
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

namespace {

// The unloading check and in-flight count around one call.
template <class Invoke>
CoreResult<FfiReturn> run_counted(ModuleState& state, Invoke&& invoke_now) {
  if (detail::owner_path_available && state.on_owner_thread()) {
    detail::OwnerCall call(state);
    if (!call.enter()) return fail(CoreError::unloading());
    return invoke_now();
  }
  if (state.unloading->load()) return fail(CoreError::unloading());
  state.in_flight.fetch_add(1);
  if (state.unloading->load()) {
    state.in_flight.fetch_sub(1);
    return fail(CoreError::unloading());
  }
  LockedCall guard(state);
  return invoke_now();
}

}  // namespace

CoreResult<FfiReturn> call_function(ModuleState& state, PreparedCall&& call) {
  struct Release {
    PreparedCall& call;
    ~Release() { call.release(); }
  } release{call};
  return run_counted(state, [&] { return invoke(call.function(), call.buffer()); });
}

#if defined(__x86_64__) && defined(__linux__)
bool call_direct_elsewhere(ModuleState& state, const BoundFunction& function, const DirectArgs& regs,
                           DirectResult& result) {
  return run_counted(state, [&]() -> CoreResult<FfiReturn> {
           detail::call_registers(function, regs, result);
           return FfiReturn{};
         }).has_value();
}
#endif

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

void wait_for_calls(const ModuleState& state) {
  std::uint64_t own_locked = 0;
  for (LockedCall* c = LockedCall::t_locked_calls; c; c = c->outer)
    if (&c->state == &state) ++own_locked;
  // Calls further up our own stack cannot return before we do; only the others are awaited.
  while (state.in_flight.load() > own_locked) std::this_thread::yield();
  if (state.on_owner_thread()) return;  // the owner's calls are all on this stack
  if (detail::owner_path_available) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  while (state.owner_in_flight.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

}  // namespace quorrel::core
