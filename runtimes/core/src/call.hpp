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

// Register values of a direct call (DirectCall): integer registers, then float registers, each
// in argument order. A Float32 argument sits in the low 32 bits of its double.
struct DirectArgs {
  std::uint64_t g[DirectCall::kIntegerRegisters];
  double x[DirectCall::kFloatRegisters];
};

#if defined(__x86_64__) && defined(__linux__)
// call_function for a function whose `direct.result` is not None, with its arguments already
// in registers: the same unloading check and in-flight count, no argument buffer.
CoreResult<FfiReturn> call_direct(ModuleState& state, const BoundFunction& function, const DirectArgs& regs);
#endif

// Calls a native function pointer with the signature of a callbacks entry; one byte array per
// declared argument, each holding that argument's native bytes.
CoreResult<void> call_callback_ptr(const ModuleState& state, const std::string& callback, void* function,
                                   std::vector<std::vector<std::byte>> arguments);

// How many calls of `state` run further up the current thread's stack (a callback that
// re-entered JavaScript from inside a call of the same module).
std::uint64_t calls_on_this_thread(const ModuleState& state);

// Waits, yielding, until no call of `state` runs on another thread; the unloading flag must
// already be set.
void wait_for_calls(const ModuleState& state);

}  // namespace quorrel::core
