#include "closure.hpp"

#include <cstring>
#include <memory>
#include <mutex>

namespace quorrel::core {

namespace {

// Everything made here lives for the process: native code may keep a pointer to it forever.
// Held from one process-wide list so that it stays reachable (and leak checkers agree).
struct KeptAlive {
  std::mutex lock;
  std::vector<std::unique_ptr<ClosureData>> closures;
  std::vector<std::unique_ptr<std::uint64_t[]>> instances;
};
KeptAlive& kept_alive() {
  static auto* kept = new KeptAlive();  // never destroyed: closures may run during exit
  return *kept;
}

bool is_narrow_int(Tag tag, bool& is_signed) {
  switch (tag) {
    case Tag::UInt8: case Tag::UInt16: case Tag::UInt32: is_signed = false; return true;
    case Tag::Int8: case Tag::Int16: case Tag::Int32: is_signed = true; return true;
    default: return false;
  }
}

// libffi wants integral results narrower than a register widened to a full ffi_arg.
void store_result(const ClosureData& data, void* result, const std::byte* value) {
  bool is_signed = false;
  if (is_narrow_int(data.return_tag, is_signed)) {
    if (is_signed) {
      std::int64_t v = 0;
      switch (data.return_size) {
        case 1: { std::int8_t x; std::memcpy(&x, value, 1); v = x; break; }
        case 2: { std::int16_t x; std::memcpy(&x, value, 2); v = x; break; }
        default: { std::int32_t x; std::memcpy(&x, value, 4); v = x; break; }
      }
      *static_cast<ffi_sarg*>(result) = static_cast<ffi_sarg>(v);
    } else {
      std::uint64_t v = 0;
      std::memcpy(&v, value, data.return_size);  // little-endian: the low bytes
      *static_cast<ffi_arg*>(result) = static_cast<ffi_arg>(v);
    }
    return;
  }
  if (data.return_size) std::memcpy(result, value, data.return_size);
}

// A zero-filled scratch buffer, on the stack when small.
class Scratch {
 public:
  explicit Scratch(std::size_t size) {
    if (size > sizeof inline_) heap_ = std::make_unique<std::byte[]>(size);  // value-initialised
    else std::memset(inline_, 0, size);
  }
  std::byte* data() { return heap_ ? heap_.get() : inline_; }

 private:
  alignas(16) std::byte inline_[256];
  std::unique_ptr<std::byte[]> heap_;
};

void closure_handler(ffi_cif*, void* result, void** args, void* user_data) {
  const auto& data = *static_cast<const ClosureData*>(user_data);
  static constexpr std::byte kZeros[32] = {};
  if (data.unloading->load()) {
    store_result(data, result, kZeros);  // RustBuffer is the largest result: 24 bytes
    return;
  }
  Scratch arguments(data.layout.total_size);
  std::byte* buffer = arguments.data();
  const auto& slots = data.layout.slots;
  for (std::size_t i = 0; i < slots.size(); ++i) std::memcpy(buffer + slots[i].offset, args[i], slots[i].size);
  if (data.layout.status) std::memcpy(buffer + data.layout.status->offset, args[slots.size()], 8);
  Scratch ret(data.return_size);
  if (data.is_js_thread(data.context)) data.body(buffer, ret.data(), data.context);
  else data.dispatch(data.body, buffer, ret.data(), data.context);
  store_result(data, result, ret.data());
}

}  // namespace

CoreResult<void> callback_cif(const CallbackSpec& entry, const StructMap& structs, ffi_cif& cif, TypeOwner& owner) {
  auto args = ffi_types_of(entry.args, structs, owner);
  if (!args) return fail(std::move(args.error()));
  ffi_type* ret = &ffi_type_void;
  if (entry.out_return) {
    args->push_back(&ffi_type_pointer);
  } else {
    auto mapped = ffi_type_of(entry.ret, structs, owner);
    if (!mapped) return fail(std::move(mapped.error()));
    ret = *mapped;
  }
  if (entry.has_rust_call_status) args->push_back(&ffi_type_pointer);
  return prep_cif(cif, ret, std::move(*args), owner, "callback");
}

CoreResult<void*> make_closure(const ModuleState& state, const std::string& callback, ClosureBody body,
                               ClosureDispatch dispatch, ClosureThreadTest is_js_thread, void* context) {
  auto it = state.spec.callbacks.find(callback);
  if (it == state.spec.callbacks.end()) return fail(CoreError::unknown_callback(callback));
  const CallbackSpec& entry = it->second;
  std::vector<FfiType> types = entry.args;
  if (entry.out_return) types.emplace_back(Tag::VoidPointer);
  auto layout = slot_layout(types, entry.has_rust_call_status);
  if (!layout) return fail(std::move(layout.error()));
  std::uint64_t return_size = 0;
  if (!entry.out_return && entry.ret.tag != Tag::Void) {
    auto sa = slot_size_align(entry.ret);
    if (!sa) return fail(std::move(sa.error()));
    return_size = sa->first;
  }
  auto data = std::make_unique<ClosureData>();
  data->layout = std::move(*layout);
  data->return_size = return_size;
  data->return_tag = entry.out_return ? Tag::Void : entry.ret.tag;
  data->body = body;
  data->dispatch = dispatch;
  data->is_js_thread = is_js_thread;
  data->context = context;
  data->unloading = state.unloading;
  if (auto ok = callback_cif(entry, state.spec.structs, data->cif, data->types); !ok) return fail(std::move(ok.error()));

  void* code = nullptr;
  auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
  if (!closure) return fail(CoreError::message("ffi_closure_alloc failed for callback " + callback));
  if (ffi_prep_closure_loc(closure, &data->cif, closure_handler, data.get(), code) != FFI_OK) {
    ffi_closure_free(closure);
    return fail(CoreError::message("ffi_prep_closure_loc failed for callback " + callback));
  }
  auto& kept = kept_alive();
  std::lock_guard lock(kept.lock);
  kept.closures.push_back(std::move(data));
  return code;
}

CoreResult<void*> build_struct_instance(const ModuleState& state, const std::string& struct_name,
                                        const std::vector<std::pair<std::string, void*>>& fields) {
  auto it = state.spec.structs.find(struct_name);
  if (it == state.spec.structs.end()) return fail(CoreError::unknown_struct(struct_name));
  if (fields.size() != it->second.size())
    return fail(CoreError::message("VTable field count mismatch for " + struct_name + ": spec has " +
                                   std::to_string(it->second.size()) + ", got " + std::to_string(fields.size())));
  auto words = std::make_unique<std::uint64_t[]>(fields.size() ? fields.size() : 1);
  for (std::size_t i = 0; i < fields.size(); ++i) words[i] = reinterpret_cast<std::uintptr_t>(fields[i].second);
  void* address = words.get();
  auto& kept = kept_alive();
  std::lock_guard lock(kept.lock);
  kept.instances.push_back(std::move(words));
  return address;
}

}  // namespace quorrel::core
