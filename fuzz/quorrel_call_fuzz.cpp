// quorrel's call planning and calls with many arguments: a signature of up to 40 arguments (15 or
// more take the stack) is bound to a libffi closure made here from the same kinds, mapped to
// libffi types independently of the core; each argument written into its slot must reach the
// callee unchanged and the callee's result must come back. Input: the argument count, the
// status flag and the result kind, one byte per argument kind, then the argument bytes.
#include <ffi.h>

#include <cstring>
#include <vector>

#include "call.hpp"
#include "fuzz_contract.hpp"
#include "module.hpp"

using namespace quorrel::core;

namespace {

// Turns the input into a random signature, builds a libffi closure for it, binds the closure's
// address through the core and compares the bytes on both sides of the call. Expected is the state
// the two sides share: the fuzz entry fills in the argument values and the result before invoke,
// callee reads them and sets the flags during the call, and the entry checks the flags afterwards.
// LLVMFuzzerInitialize has to run first, because the size of buffer arguments and results is read
// from g_buffer_type, which libffi completes there.
constexpr Tag kArgTags[] = {Tag::UInt8,   Tag::Int8,    Tag::UInt16, Tag::Int16,      Tag::UInt32,
                            Tag::Int32,   Tag::UInt64,  Tag::Int64,  Tag::Float32,    Tag::Float64,
                            Tag::Handle,  Tag::VoidPointer, Tag::RustBuffer, Tag::Callback};
constexpr Tag kReturnTags[] = {Tag::Void,   Tag::UInt8,   Tag::Int8,    Tag::UInt16, Tag::Int16,  Tag::UInt32,
                               Tag::Int32,  Tag::UInt64,  Tag::Int64,   Tag::Float32, Tag::Float64, Tag::Handle,
                               Tag::VoidPointer, Tag::RustBuffer};

ffi_type g_buffer_type;
// Two 64-bit integers and a pointer, 24 bytes on a 64-bit target; the closing null is how libffi
// finds the end of the list.
ffi_type* g_buffer_elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_pointer, nullptr};

// The reference mapping: what each kind is in C.
ffi_type* reference_type(Tag tag) {
  switch (tag) {
    case Tag::UInt8: return &ffi_type_uint8;
    case Tag::Int8: return &ffi_type_sint8;
    case Tag::UInt16: return &ffi_type_uint16;
    case Tag::Int16: return &ffi_type_sint16;
    case Tag::UInt32: return &ffi_type_uint32;
    case Tag::Int32: return &ffi_type_sint32;
    case Tag::UInt64: case Tag::Handle: return &ffi_type_uint64;
    case Tag::Int64: return &ffi_type_sint64;
    case Tag::Float32: return &ffi_type_float;
    case Tag::Float64: return &ffi_type_double;
    case Tag::RustBuffer: return &g_buffer_type;
    case Tag::Void: return &ffi_type_void;
    // VoidPointer and Callback from the tables end up here, as both cross the call as a plain
    // pointer.
    default: return &ffi_type_pointer;
  }
}

// Void needs its own answer, because libffi gives ffi_type_void a size of 1 and a void result must
// hold no bytes.
std::size_t reference_size(Tag tag) { return tag == Tag::Void ? 0 : reference_type(tag)->size; }

struct Expected {
  std::vector<Tag> args;
  std::vector<std::vector<unsigned char>> values;  // one per argument, then the status pointer
  Tag ret = Tag::Void;
  std::vector<unsigned char> result;
  bool called = false;
  // Starts true and is only ever cleared, so a call without arguments passes; called is kept apart
  // to catch a callee that was never reached.
  bool all_equal = true;
};

void callee(ffi_cif*, void* ret, void** args, void* context) {
  auto& expected = *static_cast<Expected*>(context);
  expected.called = true;
  // Runs over values, not args, so the status pointer pushed last is compared as well. Comparing
  // bytes instead of numbers lets NaN patterns count as equal.
  for (std::size_t i = 0; i < expected.values.size(); ++i)
    if (std::memcmp(args[i], expected.values[i].data(), expected.values[i].size()) != 0) expected.all_equal = false;
  if (expected.ret == Tag::Void) return;
  // Integer results narrower than a register are returned widened, as libffi asks.
  const auto size = expected.result.size();
  // Float32 is narrower than ffi_arg too, but it is not an integer and must be stored as its own
  // four bytes.
  if (size < sizeof(ffi_arg) && expected.ret != Tag::Float32) {
    ffi_arg wide = 0;
    std::memcpy(&wide, expected.result.data(), size);
    const bool is_signed = expected.ret == Tag::Int8 || expected.ret == Tag::Int16 || expected.ret == Tag::Int32;
    // The last byte holds the sign on a little-endian target. An Int8 of 0x80 has size 1, so all
    // bits from bit 8 up are set and a 64-bit wide becomes 0xFFFFFFFFFFFFFF80.
    if (is_signed && (expected.result[size - 1] & 0x80)) wide |= ~ffi_arg(0) << (8 * size);
    std::memcpy(ret, &wide, sizeof wide);
  } else {
    std::memcpy(ret, expected.result.data(), size);
  }
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end of the input the position keeps counting and yields the low byte of position *
  // 131, so position 3 gives 393 - 256 = 137. Short inputs therefore still fill every value, and
  // the same way each run.
  unsigned char next() { return at_ < size_ ? data_[at_++] : static_cast<unsigned char>(at_++ * 131); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zero size and alignment ask libffi to work out the struct's layout from its elements.
  g_buffer_type.size = 0;
  g_buffer_type.alignment = 0;
  g_buffer_type.type = FFI_TYPE_STRUCT;
  g_buffer_type.elements = g_buffer_elements;
  ffi_cif warm;
  ffi_prep_cif(&warm, FFI_DEFAULT_ABI, 0, &g_buffer_type, nullptr);  // fills in its size
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmar::fuzz::never_throws([&] {
    Bytes in(data, size);
    Expected expected;
    const std::size_t count = in.next() % 41;
    const unsigned char flags = in.next();
    const bool status = flags & 1;
    // The lowest bit is the status flag, the rest picks the result. An empty input gives count 0
    // and flags 131: status on, and 65 % 14 = 9, which is Float32.
    expected.ret = kReturnTags[(flags >> 1) % std::size(kReturnTags)];
    for (std::size_t i = 0; i < count; ++i) expected.args.push_back(kArgTags[in.next() % std::size(kArgTags)]);

    FunctionSpec spec;
    // The cif keeps a pointer to this array and not a copy, so it must be complete before
    // ffi_prep_cif and stay alive until the call is over.
    std::vector<ffi_type*> types;
    for (Tag tag : expected.args) {
      spec.args.emplace_back(tag);
      types.push_back(reference_type(tag));
    }
    spec.ret = FfiType(expected.ret);
    spec.has_rust_call_status = status;
    if (status) types.push_back(&ffi_type_pointer);
    ffi_cif cif;
    pelmar::fuzz::require(ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()),
                                       reference_type(expected.ret), types.data()) == FFI_OK,
                          "the reference signature prepares");
    // libffi hands out two addresses: code is the one to call and bind, closure the one to prepare
    // and free.
    void* code = nullptr;
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    pelmar::fuzz::require(closure && ffi_prep_closure_loc(closure, &cif, callee, &expected, code) == FFI_OK,
                          "the callee is made");

    FieldBudget budget;
    auto bound = bind_function_at(code, "f", spec, {}, budget);
    pelmar::fuzz::require(bound.has_value(), "a signature of scalars and buffers binds");
    const BoundFunction& function = **bound;
    if (count >= 15) pelmar::fuzz::require(function.direct.result == DirectCall::Result::None,
                                           "past the registers a call goes through libffi");
    PreparedCall call(function);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<unsigned char> value(reference_size(expected.args[i]));
      for (auto& b : value) b = in.next();
      auto slot = arg_slot(call, i);
      pelmar::fuzz::require(slot.has_value() && slot->size() == value.size(), "each argument has a slot of its size");
      std::memcpy(slot->data(), value.data(), value.size());
      expected.values.push_back(std::move(value));
    }
    // These eight bytes are an arbitrary pointer value that callee compares but never follows.
    // They go in last, matching the extra pointer type at the end of types.
    if (status) {
      std::vector<unsigned char> value(8);
      for (auto& b : value) b = in.next();
      auto slot = status_slot(call);
      pelmar::fuzz::require(slot.has_value(), "a status signature has a status slot");
      std::memcpy(slot->data(), value.data(), value.size());
      expected.values.push_back(std::move(value));
    }
    // Gaps for alignment are allowed: a one-byte slot at 0 followed by a slot at 8 passes, since 1
    // <= 8.
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t j = i + 1; j < count; ++j) {
        const auto& a = function.layout.slots[i];
        const auto& b = function.layout.slots[j];
        pelmar::fuzz::require(a.offset + a.size <= b.offset, "slots lie in order and never overlap");
      }
    // Must be filled before invoke, because callee copies its return value from here.
    expected.result.resize(reference_size(expected.ret));
    for (auto& b : expected.result) b = in.next();

    auto result = invoke(function, call.buffer());
    pelmar::fuzz::require(result.has_value(), "the call is made");
    pelmar::fuzz::require(expected.called && expected.all_equal, "every argument reaches the callee unchanged");
    if (expected.ret != Tag::Void) {
      // Only the kind's own bytes are compared, so the widened part of a narrow result is not
      // looked at.
      pelmar::fuzz::require(std::memcmp(&result->u8, expected.result.data(), expected.result.size()) == 0,
                            "the callee's result comes back");
    }
    ffi_closure_free(closure);
  });
  return 0;
}
