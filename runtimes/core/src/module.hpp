#pragma once
// A bound library: its description, bound functions, callback call descriptions, struct
// layouts and lifecycle state. Built complete by bind_module and immutable afterwards except
// for the lifecycle fields.
#include <ffi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "error.hpp"
#include "ffi_type.hpp"
#include "records.hpp"
#include "slot.hpp"

namespace quorrel::core {

// A signature whose arguments all travel in registers on x86-64 System V (up to six integer or
// pointer values, up to eight floats) and whose result comes back in a register can be called
// through a plain function pointer instead of ffi_call.
struct DirectCall {
  enum class Load : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, F32, F64 };
  enum class Result : std::uint8_t { None, Integer, F32, F64 };
  struct Arg {
    std::uint32_t offset;
    Load load;
  };
  static constexpr int kIntegerRegisters = 6;
  static constexpr int kFloatRegisters = 8;
  Result result = Result::None;  // None: this signature goes through ffi_call
  std::uint8_t args = 0;
  bool floats = false;  // whether any argument goes in a float register
  Arg arg[kIntegerRegisters + kFloatRegisters];
};

struct BoundFunction {
  std::string name;
  SlotLayout layout;
  FfiType ret;
  std::vector<FfiType> args;
  bool has_rust_call_status = false;
  void* symbol = nullptr;
  ffi_cif cif{};
  TypeOwner types;
  // Offsets of every libffi argument in the slot buffer: the slots, then the status slot.
  std::vector<std::uint64_t> arg_offsets;
  FfiReturn::Kind return_kind = FfiReturn::Kind::Void;
  bool return_refused = false;  // ForeignBytes, RustCallStatus and Struct returns
  DirectCall direct;
};

struct CallbackCif {
  ffi_cif cif{};
  TypeOwner types;
};

using ReleaseHook = void (*)(std::uintptr_t);

struct ModuleState {
  ModuleSpec spec;
  std::unordered_map<std::string, std::unique_ptr<BoundFunction>> bound_functions;
  std::unordered_map<std::string, std::unique_ptr<CallbackCif>> callback_cifs;
  std::unordered_map<std::string, StructLayout> struct_layouts;
  void* rustbuffer_alloc = nullptr;
  void* rustbuffer_free = nullptr;
  void* rustbuffer_from_bytes = nullptr;
  ReleaseHook release_hook = nullptr;
  std::uintptr_t release_context = 0;
  // Shared so that closures made from the module can outlive it and still see the flag.
  std::shared_ptr<std::atomic<bool>> unloading = std::make_shared<std::atomic<bool>>(false);
  // Calls in progress through call_function. Calls on the thread that bound the module (the
  // JavaScript thread, in practice every call) are counted in owner_in_flight, which only that
  // thread writes, so the common call pays no locked instruction; see call.cpp.
  std::atomic<std::uint64_t> in_flight{0};
  std::atomic<std::uint64_t> owner_in_flight{0};
  // The thread that bound the module, by the address of its own tag: comparing it costs no
  // call into the C library.
  const void* owner_tag = thread_tag();
  std::atomic<bool> closed{false};  // set once a force unload took the library out
  std::mutex library_mutex;
  void* library = nullptr;

  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  bool is_unloading() const { return unloading->load(); }
  bool on_owner_thread() const { return owner_tag == thread_tag(); }
  static const void* thread_tag() {
    static __attribute__((tls_model("initial-exec"))) thread_local char tag;
    return &tag;
  }
  bool is_closed() const { return closed.load(); }
  std::uint64_t calls_in_flight() const { return in_flight.load() + owner_in_flight.load(); }
};

using ModuleRef = std::shared_ptr<ModuleState>;

CoreResult<void*> open_library(const std::string& path);
CoreResult<void*> lookup_symbol(void* library, const std::string& name);
CoreResult<ModuleRef> bind_module(const std::string& path, ModuleSpec spec, ReleaseHook release_hook,
                                  std::uintptr_t release_context);

// One function of a description bound to the code at `symbol`: its libffi description, slot
// layout and call plan. Its struct fields count against `budget`.
CoreResult<std::unique_ptr<BoundFunction>> bind_function_at(void* symbol, const std::string& name,
                                                            const FunctionSpec& fs, const StructMap& structs,
                                                            FieldBudget& budget);

// The bound function's signature (and what a call needs), or null.
const BoundFunction* find_function(const ModuleState& state, const std::string& name);
CoreResult<StructLayout> struct_layout(const ModuleState& state, const std::string& name);

}  // namespace quorrel::core
