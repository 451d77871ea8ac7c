#pragma once
// Pure rules: FfiType to argument slots, to libffi types, and struct layouts.
#include <ffi.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "ffi_type.hpp"
#include "records.hpp"

namespace quorrel::core {

using StructMap = std::unordered_map<std::string, std::vector<StructField>>;

// Owns the libffi struct types built for one call description; the predefined ffi_type_* are
// static and never owned. Element lists stay at fixed addresses for the owner's life.
class TypeOwner {
 public:
  ffi_type* struct_type(std::vector<ffi_type*> elements);
  // Keeps an argument list alive at a fixed address (libffi's cif points into it).
  ffi_type** keep_list(std::vector<ffi_type*> list);
  void absorb(TypeOwner&& other);

 private:
  std::deque<std::unique_ptr<ffi_type>> types_;
  std::deque<std::unique_ptr<std::vector<ffi_type*>>> lists_;
};

CoreResult<std::pair<std::uint64_t, std::uint64_t>> slot_size_align(const FfiType& type);
CoreResult<SlotLayout> slot_layout(const std::vector<FfiType>& args, bool has_status);

// Bounds of one struct passed by value: how deep structs may nest in it, and how many fields
// (at every depth together) it may hold. Real descriptions stay far below both.
inline constexpr std::size_t kMaxStructNesting = 64;
inline constexpr std::size_t kMaxStructFields = 65536;

// Bound of one library description: the fields built by value for all its uses together (each
// argument, result and structs entry builds its structs afresh), so a short description cannot
// ask for a struct of the per-struct bound thousands of times over.
inline constexpr std::size_t kMaxDescriptionFields = 1'000'000;

// Fields built so far for one description; shared by all the mappings of one bind.
struct FieldBudget {
  std::size_t used = 0;
};

// libffi type of one kind; struct types are built fresh into `owner`. With a `budget`, the
// fields built count against it.
CoreResult<ffi_type*> ffi_type_of(const FfiType& type, const StructMap& structs, TypeOwner& owner,
                                  FieldBudget* budget = nullptr);
CoreResult<std::vector<ffi_type*>> ffi_types_of(const std::vector<FfiType>& types, const StructMap& structs,
                                                 TypeOwner& owner, FieldBudget* budget = nullptr);

// Prepares a cif with the default ABI; a libffi refusal becomes an error naming `what`.
CoreResult<void> prep_cif(ffi_cif& cif, ffi_type* ret, std::vector<ffi_type*> args, TypeOwner& owner,
                          const std::string& what);

// Layout of one structs entry, by the C rules libffi applies.
CoreResult<StructLayout> compute_struct_layout(const std::string& name, const StructMap& structs,
                                               FieldBudget* budget = nullptr);

}  // namespace quorrel::core
