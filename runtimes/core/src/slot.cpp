/*
 * Translates FfiType descriptions into libffi types, argument-slot offsets and struct layouts,
 * with no calls into the bound library. ffi_type_of is the way in to the recursive pair map_type
 * and map_struct, which build into a scratch TypeOwner that is merged into the caller's owner only
 * on success. prep_cif then ties those types to a cif, so the owner has to live as long as the
 * cif. slot_layout works separately, by plain arithmetic on sizes. compute_struct_layout has
 * libffi do the sizing and keeps only the resulting numbers.
 */
#include "slot.hpp"

#include <algorithm>
#include <functional>

namespace quorrel::core {

namespace {

// One mapping of a type: the structs being mapped, innermost last (a name met again means the
// struct contains itself), and the fields built so far. Both are bounded, so a hostile or
// broken description can neither recurse the stack away nor fan out into runaway memory.
struct Mapping {
  // Points at the keys of the StructMap, so the map must stay unchanged while a mapping runs.
  std::vector<const std::string*> open_structs;
  // Only ever grows during one mapping: a struct used twice counts its fields twice, because it is
  // also built twice.
  std::size_t fields = 0;
  FieldBudget* budget = nullptr;
};

CoreResult<ffi_type*> map_type(const FfiType& type, const StructMap& structs, TypeOwner& owner, Mapping& mapping);

// All the checks come before any element is built, so a refused struct costs no memory of its own.
// The order also picks the message: a struct that contains itself is reported as such long before
// the nesting bound could be reached.
CoreResult<ffi_type*> map_struct(const std::string& name, const StructMap& structs, TypeOwner& owner,
                                 Mapping& mapping) {
  auto it = structs.find(name);
  if (it == structs.end()) return fail(CoreError::unknown_struct(name));
  auto& open = mapping.open_structs;
  if (std::any_of(open.begin(), open.end(), [&](const std::string* n) { return *n == name; }))
    return fail(CoreError::unsupported_type(display(FfiType(Tag::Struct, name)) + " contains itself by value"));
  if (it->second.empty())
    return fail(CoreError::unsupported_type(display(FfiType(Tag::Struct, name)) + " has no fields"));
  // Errors about the bounds name the struct the caller asked for, not the inner one where the
  // count ran out. With nothing open yet, that is this struct itself.
  const std::string& outermost = open.empty() ? it->first : *open.front();
  // With 64 structs already open, the 65th level is refused.
  if (open.size() == kMaxStructNesting)
    return fail(CoreError::unsupported_type(display(FfiType(Tag::Struct, outermost)) +
                                            " nests structs by value deeper than " +
                                            std::to_string(kMaxStructNesting) + " levels"));
  // Counting before descending stops fan-out early. If each struct holds two of the next, the
  // levels add 2 + 4 + 8 and so on: 15 levels make 65534 fields and pass, while a 16th goes over
  // 65536.
  mapping.fields += it->second.size();
  if (mapping.fields > kMaxStructFields)
    return fail(CoreError::unsupported_type(display(FfiType(Tag::Struct, outermost)) + " holds more than " +
                                            std::to_string(kMaxStructFields) + " fields by value"));
  // The budget outlives this mapping and is not rolled back when a later step fails.
  if (mapping.budget) {
    mapping.budget->used += it->second.size();
    if (mapping.budget->used > kMaxDescriptionFields)
      return fail(CoreError::unsupported_type("the library description holds more than " +
                                              std::to_string(kMaxDescriptionFields) +
                                              " struct fields by value in all its uses together"));
  }
  open.push_back(&it->first);
  std::vector<ffi_type*> elements;
  elements.reserve(it->second.size());
  for (const auto& field : it->second) {
    auto t = map_type(field.type, structs, owner, mapping);
    if (!t) return fail(std::move(t.error()));
    elements.push_back(*t);
  }
  // Closing the struct here lets a sibling field use the same struct again without looking like a
  // cycle. The error return above skips this, which is harmless because the failure ends the whole
  // mapping.
  open.pop_back();
  return owner.struct_type(std::move(elements));
}

CoreResult<ffi_type*> map_type(const FfiType& type, const StructMap& structs, TypeOwner& owner, Mapping& mapping) {
  switch (type.tag) {
    case Tag::UInt8: return &ffi_type_uint8;
    case Tag::Int8: return &ffi_type_sint8;
    case Tag::UInt16: return &ffi_type_uint16;
    case Tag::Int16: return &ffi_type_sint16;
    case Tag::UInt32: return &ffi_type_uint32;
    case Tag::Int32: return &ffi_type_sint32;
    case Tag::UInt64: return &ffi_type_uint64;
    case Tag::Int64: return &ffi_type_sint64;
    case Tag::Float32: return &ffi_type_float;
    case Tag::Float64: return &ffi_type_double;
    case Tag::Handle: return &ffi_type_uint64;
    // Same order as the RustBuffer record: capacity, len, data.
    case Tag::RustBuffer: return owner.struct_type({&ffi_type_uint64, &ffi_type_uint64, &ffi_type_pointer});
    case Tag::ForeignBytes:
      return fail(CoreError::unsupported_type(
          "ForeignBytes has no CIF representation; it is not used in UniFFI function signatures"));
    case Tag::RustCallStatus:
      // The nested error_buf is flattened into its three fields. The offsets come out as 0, 8, 16
      // and 24, and the size as 32, just as in the RustCallStatus record.
      return owner.struct_type({&ffi_type_sint8, &ffi_type_uint64, &ffi_type_uint64, &ffi_type_pointer});
    case Tag::Callback:
    case Tag::Reference:
    case Tag::MutReference:
    case Tag::VoidPointer: return &ffi_type_pointer;
    case Tag::Struct: return map_struct(type.name, structs, owner, mapping);
    case Tag::Void: return &ffi_type_void;
  }
  // Reached only if the tag holds a value outside the cases above.
  return fail(CoreError::unsupported_type(display(type)));
}

}  // namespace

// libffi finds the end of the elements by the null entry, and a size and alignment of 0 make
// ffi_prep_cif compute both. Until a cif has been prepared with the type, its size is therefore
// not usable.
ffi_type* TypeOwner::struct_type(std::vector<ffi_type*> elements) {
  elements.push_back(nullptr);
  auto list = std::make_unique<std::vector<ffi_type*>>(std::move(elements));
  auto type = std::make_unique<ffi_type>();
  type->size = 0;
  type->alignment = 0;
  type->type = FFI_TYPE_STRUCT;
  // Stays valid after the moves below: they move the unique_ptr, not the vector it points to, and
  // the list is never resized afterwards.
  type->elements = list->data();
  lists_.push_back(std::move(list));
  types_.push_back(std::move(type));
  return types_.back().get();
}

ffi_type** TypeOwner::keep_list(std::vector<ffi_type*> list) {
  lists_.push_back(std::make_unique<std::vector<ffi_type*>>(std::move(list)));
  return lists_.back()->data();
}

// Moves only the owning pointers, so every ffi_type and list address already handed out by the
// other owner remains good.
void TypeOwner::absorb(TypeOwner&& other) {
  for (auto& t : other.types_) types_.push_back(std::move(t));
  for (auto& l : other.lists_) lists_.push_back(std::move(l));
  other.types_.clear();
  other.lists_.clear();
}

CoreResult<std::pair<std::uint64_t, std::uint64_t>> slot_size_align(const FfiType& type) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  switch (type.tag) {
    case Tag::UInt8: case Tag::Int8: return P{1, 1};
    case Tag::UInt16: case Tag::Int16: return P{2, 2};
    case Tag::UInt32: case Tag::Int32: case Tag::Float32: return P{4, 4};
    case Tag::UInt64: case Tag::Int64: case Tag::Float64: case Tag::Handle: return P{8, 8};
    case Tag::RustBuffer: return P{24, 8};
    // A RustCallStatus takes a pointer-sized slot here, although map_type describes it as the full
    // struct.
    case Tag::RustCallStatus: case Tag::Callback: case Tag::Reference: case Tag::MutReference:
    case Tag::VoidPointer: return P{8, 8};
    case Tag::Void: return P{0, 1};
    case Tag::ForeignBytes: case Tag::Struct: break;
  }
  return fail(CoreError::unsupported_type(
      display(type) + " is not allowed as an arg slot (structs go through a pointer arg)"));
}

// Each offset is rounded up to the slot's own alignment. For UInt8, Float64, UInt16 with a status,
// the slots start at 0, 8 and 16, the end at 18 is rounded up to 24 for the status, and the total
// is 32. Without a status the total stays 18, with no padding at the end.
CoreResult<SlotLayout> slot_layout(const std::vector<FfiType>& args, bool has_status) {
  SlotLayout layout;
  layout.slots.reserve(args.size());
  std::uint64_t offset = 0;
  for (const auto& arg : args) {
    auto sa = slot_size_align(arg);
    if (!sa) return fail(std::move(sa.error()));
    auto [size, align] = *sa;
    offset = (offset + align - 1) / align * align;
    layout.slots.push_back({offset, size});
    offset += size;
  }
  if (has_status) {
    offset = (offset + 7) / 8 * 8;
    layout.status = Slot{offset, 8};
    layout.total_size = offset + 8;
  } else {
    layout.total_size = offset;
  }
  return layout;
}

// Each call starts a new Mapping, so the nesting and field bounds apply per type, while the budget
// carries over from call to call.
CoreResult<ffi_type*> ffi_type_of(const FfiType& type, const StructMap& structs, TypeOwner& owner,
                                  FieldBudget* budget) {
  Mapping mapping;
  mapping.budget = budget;
  TypeOwner scratch;
  auto t = map_type(type, structs, scratch, mapping);
  if (t) owner.absorb(std::move(scratch));  // a failed mapping drops what it built
  return t;
}

// All or nothing: if one type fails, the types built for the earlier ones go away with the scratch
// owner and the caller's owner is left as it was.
CoreResult<std::vector<ffi_type*>> ffi_types_of(const std::vector<FfiType>& types, const StructMap& structs,
                                                 TypeOwner& owner, FieldBudget* budget) {
  std::vector<ffi_type*> out;
  out.reserve(types.size() + 1);
  TypeOwner scratch;
  for (const auto& type : types) {
    auto t = ffi_type_of(type, structs, scratch, budget);
    if (!t) return fail(std::move(t.error()));
    out.push_back(*t);
  }
  owner.absorb(std::move(scratch));
  return out;
}

CoreResult<void> prep_cif(ffi_cif& cif, ffi_type* ret, std::vector<ffi_type*> args, TypeOwner& owner,
                          const std::string& what) {
  auto count = static_cast<unsigned>(args.size());
  // Has to happen before the cif is prepared, since the cif stores this pointer rather than a copy
  // of the list.
  ffi_type** list = owner.keep_list(std::move(args));
  ffi_status st = ffi_prep_cif(&cif, FFI_DEFAULT_ABI, count, ret, list);
  if (st == FFI_OK) return {};
  const char* why = st == FFI_BAD_TYPEDEF ? "FFI_BAD_TYPEDEF" : st == FFI_BAD_ABI ? "FFI_BAD_ABI"
                    : st == FFI_BAD_ARGTYPE ? "FFI_BAD_ARGTYPE" : "unknown libffi status";
  return fail(CoreError::message("ffi_prep_cif failed for " + what + ": " + why));
}

CoreResult<StructLayout> compute_struct_layout(const std::string& name, const StructMap& structs,
                                               FieldBudget* budget) {
  TypeOwner owner;
  auto type = ffi_type_of(FfiType(Tag::Struct, name), structs, owner, budget);
  if (!type) return fail(std::move(type.error()));
  ffi_cif cif;
  // The cif is thrown away. Preparing it with the struct as its return type is what makes libffi
  // fill in the sizes and alignments read below, nested structs included.
  if (auto ok = prep_cif(cif, *type, {}, owner, "struct " + name); !ok) return fail(std::move(ok.error()));
  StructLayout layout;
  std::uint64_t offset = 0;
  for (ffi_type** e = (*type)->elements; *e; ++e) {
    // An alignment of 0 would divide by zero in the next line.
    std::uint64_t align = (*e)->alignment ? (*e)->alignment : 1;
    offset = (offset + align - 1) / align * align;
    layout.fields.push_back({offset, (*e)->size});
    offset += (*e)->size;
  }
  // Taken from libffi because it includes the padding at the end. For Int8, Int32, Int16 the
  // fields lie at 0, 4 and 8 and the loop ends at 10, but the size is 12.
  layout.total_size = (*type)->size;
  return layout;
}

}  // namespace quorrel::core
