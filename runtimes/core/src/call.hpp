#pragma once
// Calls of bound functions through libffi under the module's unloading flag and in-flight count.
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "module.hpp"

namespace quorrel::core {

// One call in preparation: a zero-filled argument buffer laid out by the function's slots.
class PreparedCall {
 public:
  explicit PreparedCall(const BoundFunction& function) : function_(&function) {
    auto size = function.layout.total_size;
    if (size > kInline) heap_ = std::make_unique<std::byte[]>(size);  // value-initialised: zeros
    else std::memset(inline_, 0, size);
  }
  PreparedCall(PreparedCall&&) = default;
  PreparedCall& operator=(PreparedCall&&) = default;

  const BoundFunction& function() const { return *function_; }
  std::byte* buffer() { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const { return function_->layout.total_size; }
  void release() { heap_.reset(); }

 private:
  static constexpr std::size_t kInline = 192;
  const BoundFunction* function_;
  alignas(16) std::byte inline_[kInline];
  std::unique_ptr<std::byte[]> heap_;
};

CoreResult<PreparedCall> prepare_call(const ModuleState& state, const std::string& name);
inline PreparedCall prepare_call(const BoundFunction& function) { return PreparedCall(function); }

CoreResult<std::span<std::byte>> arg_slot(PreparedCall& call, std::size_t index);
std::optional<std::span<std::byte>> status_slot(PreparedCall& call);

CoreResult<FfiReturn> call_function(ModuleState& state, PreparedCall&& call);
// Always through libffi's ffi_call.
CoreResult<FfiReturn> invoke_cif(const BoundFunction& function, std::byte* buffer);
// Through a register-only direct call when the signature allows one, else invoke_cif.
CoreResult<FfiReturn> invoke(const BoundFunction& function, std::byte* buffer);

// Register values of a direct call (DirectCall), or those a register closure was entered with:
// integer registers, then float registers, each in argument order. A Float32 argument sits in the low 32 bits of its double. Registers past
// the arguments are passed too and must hold a value; the float ones are read only when the
// signature has a float argument.
struct DirectArgs {
  std::uint64_t g[DirectCall::kIntegerRegisters];
  double x[DirectCall::kFloatRegisters];
};

// The result register of a direct call, read by the function's return kind.
union DirectResult {
  std::uint64_t integer;
  double f64;
  float f32;
  unsigned char bytes[32];  // room for any result that read_result may be asked to copy
};

// call_direct from a thread other than the module's owner: the locked count.
bool call_direct_elsewhere(ModuleState& state, const BoundFunction& function, const DirectArgs& regs,
                           DirectResult& result);

namespace detail {

// Whether calls on a module's owner thread may count themselves with plain stores (see call.cpp).
extern const bool owner_path_available;

void call_registers(const BoundFunction& fn, const DirectArgs& regs, DirectResult& result);

// A call counted on its module's owner thread: plain stores, checked against the unloading
// flag after a compiler barrier; an unload elsewhere makes up for the missing fence with
// membarrier(2). An unload on the owner thread itself never waits for these calls: they are
// all further up its own stack.
class OwnerCall {
 public:
  explicit OwnerCall(ModuleState& state) : state_(state) {}
  // False, with nothing counted, once the module is unloading.
  bool enter() {
    auto& unloading = *state_.unloading;
    if (unloading.load(std::memory_order_relaxed)) return false;
    const auto n = state_.owner_in_flight.load(std::memory_order_relaxed);
    state_.owner_in_flight.store(n + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (unloading.load(std::memory_order_relaxed)) {
      state_.owner_in_flight.store(n, std::memory_order_relaxed);
      return false;
    }
    entered_ = true;
    return true;
  }
  ~OwnerCall() {
    if (entered_)
      state_.owner_in_flight.store(state_.owner_in_flight.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }
  OwnerCall(const OwnerCall&) = delete;
  OwnerCall& operator=(const OwnerCall&) = delete;

 private:
  ModuleState& state_;
  bool entered_ = false;
};

}  // namespace detail

#if defined(__x86_64__) && defined(__linux__)
// call_function for a function whose `direct.result` is not None, with its arguments already
// in registers: the same unloading check and in-flight count, no argument buffer and no
// result record. False, without calling, once the module is unloading.
inline bool call_direct(ModuleState& state, const BoundFunction& function, const DirectArgs& regs,
                        DirectResult& result) {
  if (detail::owner_path_available && state.on_owner_thread()) {
    detail::OwnerCall call(state);
    if (!call.enter()) return false;
    detail::call_registers(function, regs, result);
    return true;
  }
  return call_direct_elsewhere(state, function, regs, result);
}
#endif

// Calls a native function pointer with the signature of a callbacks entry; one byte array per
// declared argument, each holding that argument's native bytes.
CoreResult<void> call_callback_ptr(const ModuleState& state, const std::string& callback, void* function,
                                   std::vector<std::vector<std::byte>> arguments);

// Waits, yielding, until no call of `state` runs on another thread; the unloading flag must
// already be set.
void wait_for_calls(const ModuleState& state);

}  // namespace quorrel::core
