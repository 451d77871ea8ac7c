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
#include <unordered_map>

#include "error.hpp"
#include "ffi_type.hpp"
#include "records.hpp"
#include "slot.hpp"

namespace quorrel::core {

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
  std::atomic<std::uint64_t> in_flight{0};
  std::atomic<bool> closed{false};  // set once a force unload took the library out
  std::mutex library_mutex;
  void* library = nullptr;

  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  bool is_unloading() const { return unloading->load(); }
  bool is_closed() const { return closed.load(); }
};

using ModuleRef = std::shared_ptr<ModuleState>;

CoreResult<void*> open_library(const std::string& path);
CoreResult<void*> lookup_symbol(void* library, const std::string& name);
CoreResult<ModuleRef> bind_module(const std::string& path, ModuleSpec spec, ReleaseHook release_hook,
                                  std::uintptr_t release_context);

// The bound function's signature (and what a call needs), or null.
const BoundFunction* find_function(const ModuleState& state, const std::string& name);
CoreResult<StructLayout> struct_layout(const ModuleState& state, const std::string& name);

}  // namespace quorrel::core
