#pragma once
// Native function pointers that call back into the binding layer: libffi closures for one
// callbacks entry of the description, and struct instances (VTables) made of such pointers.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "module.hpp"

namespace quorrel::core {

// Runs the JavaScript side of one invocation on the JavaScript thread: reads the packed
// arguments, writes `return_size` bytes of result.
using ClosureBody = void (*)(std::byte* args, std::byte* ret, void* context);
// Runs `body` on the JavaScript thread from another thread and returns once it is done.
using ClosureDispatch = void (*)(ClosureBody body, std::byte* args, std::byte* ret, void* context);
using ClosureThreadTest = bool (*)(void* context);

// How a closure whose arguments all travel in registers (x86-64 System V) is entered without
// libffi: each libffi argument's register and slot, and how its result is widened.
struct RegisterClosure {
  static constexpr int kIntegerRegisters = DirectCall::kIntegerRegisters;
  static constexpr int kFloatRegisters = DirectCall::kFloatRegisters;
  enum class Result : std::uint8_t { Unplanned, None, U8, I8, U16, I16, U32, I32, U64, F32, F64 };
  struct Arg {
    std::uint16_t offset;  // in the packed argument buffer
    std::uint8_t reg;      // index among the integer or the float registers
    bool is_float;
  };
  Result result = Result::Unplanned;  // Unplanned: the closure goes through libffi
  bool floats = false;                 // whether any argument comes in a float register
  std::uint8_t count = 0;
  Arg args[kIntegerRegisters + kFloatRegisters] = {};
};

// How many register closures the process can make; later ones go through libffi.
inline constexpr std::size_t kRegisterClosureEntries = 1024;

// What closure_handler needs on every invocation; immutable once made, never released.
struct ClosureData {
  SlotLayout layout;  // declared arguments, then the out-return pointer; the status slot
  std::uint64_t return_size = 0;
  Tag return_tag = Tag::Void;
  ClosureBody body = nullptr;
  ClosureDispatch dispatch = nullptr;
  ClosureThreadTest is_js_thread = nullptr;
  void* context = nullptr;
  std::shared_ptr<std::atomic<bool>> unloading;
  ffi_cif cif{};
  TypeOwner types;
  RegisterClosure registers;
};

// The call description a closure of `entry` is called through: declared arguments, then the
// out-return pointer, then the status pointer.
CoreResult<void> callback_cif(const CallbackSpec& entry, const StructMap& structs, ffi_cif& cif, TypeOwner& owner);

// A native function with the signature of the callbacks entry `callback`. It stays valid for
// the life of the process; after the module is unloaded it answers zeros without running `body`.
CoreResult<void*> make_closure(const ModuleState& state, const std::string& callback, ClosureBody body,
                               ClosureDispatch dispatch, ClosureThreadTest is_js_thread, void* context);

// An array of code addresses, one 8-byte word per field in the order given; never released.
CoreResult<void*> build_struct_instance(const ModuleState& state, const std::string& struct_name,
                                        const std::vector<std::pair<std::string, void*>>& fields);

}  // namespace quorrel::core
