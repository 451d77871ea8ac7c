#include "closure.hpp"

#include "call.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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

#if defined(__x86_64__) && defined(__linux__)
// Register closures. A closure whose arguments all travel in registers and whose result comes
// back in one is entered through a compiled entry of its own instead of libffi's generic
// closure code: the entry takes every argument register of the System V convention, whatever
// the native caller's signature (extra registers are ignored, as the callee may), packs the
// declared ones into the slot buffer by a plan made with the closure, and returns through
// both result registers (rax, xmm0). The entries are a fixed set; once they are all taken,
// closures go through libffi.
using ArgumentRegisters = DirectArgs;

// Room for the packed arguments of any planned closure: at most 14 slots of at most 8 bytes.
constexpr std::size_t kPackedArgs = 128;

RegisterClosure plan_register_closure(const CallbackSpec& entry, const SlotLayout& layout) {
  using R = RegisterClosure::Result;
  RegisterClosure plan;
  if (layout.total_size > kPackedArgs) return plan;
  R result = R::None;
  if (!entry.out_return) {
    switch (entry.ret.tag) {
      case Tag::Void: result = R::None; break;
      case Tag::UInt8: result = R::U8; break;
      case Tag::Int8: result = R::I8; break;
      case Tag::UInt16: result = R::U16; break;
      case Tag::Int16: result = R::I16; break;
      case Tag::UInt32: result = R::U32; break;
      case Tag::Int32: result = R::I32; break;
      case Tag::UInt64: case Tag::Int64: case Tag::Handle: case Tag::Callback: case Tag::Reference:
      case Tag::MutReference: case Tag::VoidPointer: result = R::U64; break;
      case Tag::Float32: result = R::F32; break;
      case Tag::Float64: result = R::F64; break;
      default: return plan;  // records come back through memory
    }
  }
  int ints = 0, floats = 0;
  auto add = [&](const Slot& slot, bool is_float) {
    int& used = is_float ? floats : ints;
    if (used == (is_float ? RegisterClosure::kFloatRegisters : RegisterClosure::kIntegerRegisters)) return false;
    plan.args[plan.count++] = {static_cast<std::uint16_t>(slot.offset), static_cast<std::uint8_t>(used++), is_float};
    return true;
  };
  for (std::size_t i = 0; i < layout.slots.size(); ++i) {
    // Declared arguments, then the out-return pointer.
    const Tag tag = i < entry.args.size() ? entry.args[i].tag : Tag::VoidPointer;
    bool is_float = false;
    switch (tag) {
      case Tag::UInt8: case Tag::Int8: case Tag::UInt16: case Tag::Int16: case Tag::UInt32: case Tag::Int32:
      case Tag::UInt64: case Tag::Int64: case Tag::Handle: case Tag::Callback: case Tag::Reference:
      case Tag::MutReference: case Tag::VoidPointer: break;
      case Tag::Float32: case Tag::Float64: is_float = true; break;
      default: return RegisterClosure{};  // records by value and empty slots go through libffi
    }
    if (!add(layout.slots[i], is_float)) return RegisterClosure{};
  }
  if (layout.status && !add(*layout.status, false)) return RegisterClosure{};
  plan.floats = floats > 0;
  plan.result = result;
  return plan;
}

ResultRegisters widen_result(RegisterClosure::Result kind, const std::byte* ret) {
  using R = RegisterClosure::Result;
  ResultRegisters out{0, 0};
  switch (kind) {
    case R::Unplanned: case R::None: break;
    case R::U8: out.integer = read_bytes<std::uint8_t>(ret); break;
    case R::I8: out.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int8_t>(ret))); break;
    case R::U16: out.integer = read_bytes<std::uint16_t>(ret); break;
    case R::I16: out.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int16_t>(ret))); break;
    case R::U32: out.integer = read_bytes<std::uint32_t>(ret); break;
    case R::I32: out.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_bytes<std::int32_t>(ret))); break;
    case R::U64: out.integer = read_bytes<std::uint64_t>(ret); break;
    case R::F32: std::memcpy(&out.floating, ret, 4); break;  // a float result is the low 32 bits of xmm0
    case R::F64: out.floating = read_bytes<double>(ret); break;
  }
  return out;
}

__attribute__((noinline)) ResultRegisters enter_register_closure(const ClosureData& data, const ArgumentRegisters& regs) {
  alignas(16) std::byte ret[32] = {};
  if (!data.unloading->load()) {
    // Each argument is copied as its whole register, in ascending slot order: the upper bytes
    // of a narrow one spill only into padding or into the next slot, which is written after
    // it. Bytes outside the slots are never read. Room for the last register's spill: 8 bytes.
    alignas(16) std::byte args[kPackedArgs + 8];
    const RegisterClosure& plan = data.registers;
    for (unsigned i = 0; i < plan.count; ++i) {
      const auto& a = plan.args[i];
      std::memcpy(args + a.offset, a.is_float ? static_cast<const void*>(&regs.x[a.reg]) : &regs.g[a.reg], 8);
    }
    if (data.is_js_thread(data.context)) data.body(args, ret, data.context);
    else data.dispatch(data.body, args, ret, data.context);
  }
  return widen_result(data.registers.result, ret);
}

constexpr std::size_t kRegisterEntries = kRegisterClosureEntries;
std::atomic<const ClosureData*> g_register_entries[kRegisterEntries];
std::atomic<std::size_t> g_register_entries_taken{0};

template <std::size_t I>
ResultRegisters register_entry(std::uint64_t g0, std::uint64_t g1, std::uint64_t g2, std::uint64_t g3, std::uint64_t g4,
                               std::uint64_t g5, double x0, double x1, double x2, double x3, double x4, double x5,
                               double x6, double x7) {
  const ArgumentRegisters regs{{g0, g1, g2, g3, g4, g5}, {x0, x1, x2, x3, x4, x5, x6, x7}};
  return enter_register_closure(*g_register_entries[I].load(std::memory_order_acquire), regs);
}

// The entry of a closure without float arguments: the float registers are neither saved nor
// read.
template <std::size_t I>
ResultRegisters integer_register_entry(std::uint64_t g0, std::uint64_t g1, std::uint64_t g2, std::uint64_t g3,
                                       std::uint64_t g4, std::uint64_t g5) {
  ArgumentRegisters regs;
  regs.g[0] = g0, regs.g[1] = g1, regs.g[2] = g2, regs.g[3] = g3, regs.g[4] = g4, regs.g[5] = g5;
  return enter_register_closure(*g_register_entries[I].load(std::memory_order_acquire), regs);
}

template <std::size_t... I>
constexpr auto register_entry_table(std::index_sequence<I...>) {
  return std::array{&register_entry<I>...};
}
template <std::size_t... I>
constexpr auto integer_register_entry_table(std::index_sequence<I...>) {
  return std::array{&integer_register_entry<I>...};
}
constexpr auto kRegisterEntryTable = register_entry_table(std::make_index_sequence<kRegisterEntries>{});
constexpr auto kIntegerRegisterEntryTable = integer_register_entry_table(std::make_index_sequence<kRegisterEntries>{});

// A free compiled entry for `data`, or null once all are taken.
void* take_register_entry(const ClosureData& data) {
  const std::size_t index = g_register_entries_taken.fetch_add(1);
  if (index >= kRegisterEntries) return nullptr;
  g_register_entries[index].store(&data, std::memory_order_release);
  if (!data.registers.floats) return reinterpret_cast<void*>(kIntegerRegisterEntryTable[index]);
  return reinterpret_cast<void*>(kRegisterEntryTable[index]);
}
#endif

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

  auto& kept = kept_alive();
#if defined(__x86_64__) && defined(__linux__)
  data->registers = plan_register_closure(entry, data->layout);
  if (data->registers.result != RegisterClosure::Result::Unplanned) {
    if (void* entry_code = take_register_entry(*data)) {
      std::lock_guard lock(kept.lock);
      kept.closures.push_back(std::move(data));
      return entry_code;
    }
  }
#endif
  void* code = nullptr;
  auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
  if (!closure) return fail(CoreError::message("ffi_closure_alloc failed for callback " + callback));
  if (ffi_prep_closure_loc(closure, &data->cif, closure_handler, data.get(), code) != FFI_OK) {
    ffi_closure_free(closure);
    return fail(CoreError::message("ffi_prep_closure_loc failed for callback " + callback));
  }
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
