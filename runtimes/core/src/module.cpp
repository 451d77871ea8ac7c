/*
 * Opens a native library and turns its description into a ModuleState that is ready for calls.
 * bind_module opens the library, looks up the three buffer functions, then binds functions,
 * callbacks and struct layouts, all drawing on one field budget. Each function gets a libffi call
 * description, the offsets of its arguments in the packed buffer and, where its signature allows,
 * a plan for calling it through registers alone. The first error ends the bind and is returned as
 * a value, so callers see either a complete state or none.
 */
#include "module.hpp"

#include <dlfcn.h>

namespace quorrel::core {

namespace {

// Decodes each sequence to its code point rather than only checking the byte pattern, because
// overlong forms and surrogates have a valid pattern. An empty string is valid.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p++;
    int extra;
    unsigned min;
    if (c < 0x80) continue;
    if ((c & 0xe0) == 0xc0) { extra = 1; min = 0x80; c &= 0x1f; }
    else if ((c & 0xf0) == 0xe0) { extra = 2; min = 0x800; c &= 0x0f; }
    else if ((c & 0xf8) == 0xf0) { extra = 3; min = 0x10000; c &= 0x07; }
    else return false;
    // A sequence cut off by the end of the string is refused here, before its continuation bytes
    // are read.
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3f);
    }
    p += extra;
    // min is the smallest value that needs this length: 0xc0 0xaf decodes to 0x2f, below 0x80, and
    // is refused as overlong.
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  }
  return true;
}

std::string loader_error() {
  // dlerror clears its message when read, so it is called once and the result kept; it returns
  // null when no error is pending.
  const char* e = dlerror();
  std::string text = e ? e : "unknown loader error";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

FfiReturn::Kind return_kind_of(Tag tag) {
  using K = FfiReturn::Kind;
  switch (tag) {
    case Tag::UInt8: return K::U8;
    case Tag::Int8: return K::I8;
    case Tag::UInt16: return K::U16;
    case Tag::Int16: return K::I16;
    case Tag::UInt32: return K::U32;
    case Tag::Int32: return K::I32;
    case Tag::UInt64: case Tag::Handle: return K::U64;
    case Tag::Int64: return K::I64;
    case Tag::Float32: return K::F32;
    case Tag::Float64: return K::F64;
    case Tag::RustBuffer: return K::RustBuffer;
    case Tag::Callback: case Tag::Reference: case Tag::MutReference: case Tag::VoidPointer: return K::Pointer;
    default: return K::Void;
  }
}

// Plans a call whose arguments all fit in registers. Integers and floats are counted separately
// but stored in one list in declared order: (Float64, Int32) with a status pointer gives three
// entries, using one float and two integer registers. A default DirectCall means that the call
// goes through libffi, which is also the answer on other platforms.
DirectCall plan_direct_call(const FunctionSpec& fs, const SlotLayout& layout) {
  DirectCall plan;
#if defined(__x86_64__) && defined(__linux__)
  using L = DirectCall::Load;
  int ints = 0, floats = 0;
  // False once the signature needs more registers than the convention has: the rest of its
  // arguments would go on the stack, so it takes the libffi road. Checked before each write.
  auto add = [&](std::uint64_t offset, L load) {
    const bool is_float = load == L::F32 || load == L::F64;
    int& used = is_float ? floats : ints;
    if (used == (is_float ? DirectCall::kFloatRegisters : DirectCall::kIntegerRegisters)) return false;
    ++used;
    plan.arg[plan.args++] = {static_cast<std::uint32_t>(offset), load};
    return true;
  };
  for (std::size_t i = 0; i < fs.args.size(); ++i) {
    std::uint64_t offset = layout.slots[i].offset;
    L load;
    // The load fixes the width and signedness with which the slot is read from the packed buffer;
    // pointers and handles are read as plain 64-bit words.
    switch (fs.args[i].tag) {
      case Tag::UInt8: load = L::U8; break;
      case Tag::Int8: load = L::I8; break;
      case Tag::UInt16: load = L::U16; break;
      case Tag::Int16: load = L::I16; break;
      case Tag::UInt32: load = L::U32; break;
      case Tag::Int32: load = L::I32; break;
      case Tag::UInt64: case Tag::Int64: case Tag::Handle: case Tag::Callback: case Tag::Reference:
      case Tag::MutReference: case Tag::VoidPointer: case Tag::RustCallStatus: load = L::U64; break;
      case Tag::Float32: load = L::F32; break;
      case Tag::Float64: load = L::F64; break;
      default: return DirectCall{};  // by-value records and void slots go through libffi
    }
    if (!add(offset, load)) return DirectCall{};
  }
  // The status pointer comes after the declared arguments and takes an integer register like them,
  // so it alone can push a signature over the limit.
  if (layout.status && !add(layout.status->offset, L::U64)) return DirectCall{};
  plan.floats = floats > 0;
  switch (fs.ret.tag) {
    case Tag::Float32: plan.result = DirectCall::Result::F32; break;
    case Tag::Float64: plan.result = DirectCall::Result::F64; break;
    case Tag::RustBuffer: case Tag::ForeignBytes: case Tag::RustCallStatus: case Tag::Struct: return DirectCall{};
    // Void lands here too; return_kind is what tells it from a real integer result.
    default: plan.result = DirectCall::Result::Integer; break;
  }
#endif
  return plan;
}

}  // namespace

// Builds the call description for an address that is already known. The libffi types made on the
// way are kept in fn->types, which has to live as long as the cif that points to them.
CoreResult<std::unique_ptr<BoundFunction>> bind_function_at(void* symbol, const std::string& name,
                                                            const FunctionSpec& fs, const StructMap& structs,
                                                            FieldBudget& budget) {
  auto fn = std::make_unique<BoundFunction>();
  auto args = ffi_types_of(fs.args, structs, fn->types, &budget);
  if (!args) return fail(std::move(args.error()));
  // Appended last, matching arg_offsets below, where the status offset also follows the declared
  // arguments; both lists must keep the same order.
  if (fs.has_rust_call_status) args->push_back(&ffi_type_pointer);
  auto ret = ffi_type_of(fs.ret, structs, fn->types, &budget);
  if (!ret) return fail(std::move(ret.error()));
  if (auto ok = prep_cif(fn->cif, *ret, std::move(*args), fn->types, "function " + name); !ok)
    return fail(std::move(ok.error()));
  auto layout = slot_layout(fs.args, fs.has_rust_call_status);
  if (!layout) return fail(std::move(layout.error()));
  fn->name = name;
  fn->layout = std::move(*layout);
  fn->ret = fs.ret;
  fn->args = fs.args;
  fn->has_rust_call_status = fs.has_rust_call_status;
  fn->symbol = symbol;
  for (const auto& s : fn->layout.slots) fn->arg_offsets.push_back(s.offset);
  if (fn->layout.status) fn->arg_offsets.push_back(fn->layout.status->offset);
  fn->return_kind = return_kind_of(fs.ret.tag);
  // Noted on the function instead of failing the bind. return_kind_of gives Void for these three
  // tags, so this flag is what separates them from a function that returns nothing.
  fn->return_refused = fs.ret.tag == Tag::ForeignBytes || fs.ret.tag == Tag::RustCallStatus || fs.ret.tag == Tag::Struct;
  fn->direct = plan_direct_call(fs, fn->layout);
  return fn;
}

namespace {

CoreResult<std::unique_ptr<BoundFunction>> bind_function(void* library, const std::string& name,
                                                         const FunctionSpec& fs, const StructMap& structs,
                                                         FieldBudget& budget) {
  auto symbol = lookup_symbol(library, name);
  if (!symbol) return fail(std::move(symbol.error()));
  return bind_function_at(*symbol, name, fs, structs, budget);
}

// Describes only the declared arguments and the return value; the out-return and status pointers
// belong to callback_cif.
CoreResult<std::unique_ptr<CallbackCif>> bind_callback(const std::string& name, const CallbackSpec& cs,
                                                       const StructMap& structs, FieldBudget& budget) {
  auto cb = std::make_unique<CallbackCif>();
  auto args = ffi_types_of(cs.args, structs, cb->types, &budget);
  if (!args) return fail(std::move(args.error()));
  auto ret = ffi_type_of(cs.ret, structs, cb->types, &budget);
  if (!ret) return fail(std::move(ret.error()));
  if (auto ok = prep_cif(cb->cif, *ret, std::move(*args), cb->types, "callback " + name); !ok)
    return fail(std::move(ok.error()));
  return cb;
}

}  // namespace

CoreResult<void*> open_library(const std::string& path) {
  // Discards any older message, so that loader_error reports on this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of in a later call, and RTLD_LOCAL keeps
  // the library's symbols out of the lookup of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(CoreError::library_open_failed(path + ": Could not open library: " + loader_error()));
  return handle;
}

CoreResult<void*> lookup_symbol(void* library, const std::string& name) {
  // dlsym stops at the first null, so a name like "a\0b" would otherwise find the symbol "a".
  if (name.find('\0') != std::string::npos)
    return fail(CoreError::symbol_not_found(name + ": String had a null character"));
  dlerror();
  void* address = dlsym(library, name.c_str());
  // A symbol whose address is null counts as missing too; dlerror may then have nothing to say,
  // and the text falls back to "unknown loader error".
  if (!address) {
    return fail(CoreError::symbol_not_found(name + ": Could not obtain symbol from the library: " + loader_error()));
  }
  return address;
}

CoreResult<ModuleRef> bind_module(const std::string& path, ModuleSpec spec, ReleaseHook release_hook,
                                  std::uintptr_t release_context) {
  if (!valid_utf8(path)) return fail(CoreError::library_open_failed("path is not valid UTF-8"));
  auto library = open_library(path);
  if (!library) return fail(std::move(library.error()));
  auto state = std::make_shared<ModuleState>();
  state->library = *library;  // a failed bind keeps its load reference, like every open

  auto alloc = lookup_symbol(*library, spec.rustbuffer_alloc);
  if (!alloc) return fail(std::move(alloc.error()));
  auto free_fn = lookup_symbol(*library, spec.rustbuffer_free);
  if (!free_fn) return fail(std::move(free_fn.error()));
  auto from_bytes = lookup_symbol(*library, spec.rustbuffer_from_bytes);
  if (!from_bytes) return fail(std::move(from_bytes.error()));

  FieldBudget budget;  // one for the whole description
  for (const auto& [name, fs] : spec.functions) {
    auto fn = bind_function(*library, name, fs, spec.structs, budget);
    if (!fn) return fail(std::move(fn.error()));
    state->bound_functions.emplace(name, std::move(*fn));
  }
  for (const auto& [name, cs] : spec.callbacks) {
    auto cb = bind_callback(name, cs, spec.structs, budget);
    if (!cb) return fail(std::move(cb.error()));
    state->callback_cifs.emplace(name, std::move(*cb));
  }
  for (const auto& [name, fields] : spec.structs) {
    // Computed for every struct at bind time, so a bad layout fails the bind and struct_layout is
    // a plain lookup later.
    auto layout = compute_struct_layout(name, spec.structs, &budget);
    if (!layout) return fail(std::move(layout.error()));
    state->struct_layouts.emplace(name, std::move(*layout));
  }
  state->rustbuffer_alloc = *alloc;
  state->rustbuffer_free = *free_fn;
  state->rustbuffer_from_bytes = *from_bytes;
  state->release_hook = release_hook;
  state->release_context = release_context;
  // Moved last, because the loops above iterate over the maps in spec and pass its structs along.
  state->spec = std::move(spec);
  return state;
}

// The result is null for an unknown name; otherwise the state owns it, so it must not outlive the
// state.
const BoundFunction* find_function(const ModuleState& state, const std::string& name) {
  auto it = state.bound_functions.find(name);
  return it == state.bound_functions.end() ? nullptr : it->second.get();
}

CoreResult<StructLayout> struct_layout(const ModuleState& state, const std::string& name) {
  auto it = state.struct_layouts.find(name);
  if (it == state.struct_layouts.end()) return fail(CoreError::unknown_struct(name));
  return it->second;
}

}  // namespace quorrel::core
