#pragma once
// The value kinds of a library description and the description itself, as the core holds them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorrel::core {

enum class Tag : std::uint8_t {
  UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64, Handle,
  RustBuffer, ForeignBytes, RustCallStatus, Callback, Struct, Reference, MutReference,
  VoidPointer, Void,
};

inline constexpr int kTagCount = 20;

// The tag's name as descriptions spell it ("UInt8", "RustBuffer", ...).
const char* tag_name(Tag tag);

struct FfiType {
  Tag tag = Tag::Void;
  std::string name;              // Callback and Struct only
  std::unique_ptr<FfiType> inner;  // Reference and MutReference only

  FfiType() = default;
  FfiType(Tag t) : tag(t) {}  // NOLINT: plain kinds read naturally as FfiType{Tag::Int32}
  FfiType(Tag t, std::string n) : tag(t), name(std::move(n)) {}
  FfiType(Tag t, FfiType in) : tag(t), inner(std::make_unique<FfiType>(std::move(in))) {}
  FfiType(const FfiType& other) : tag(other.tag), name(other.name),
      inner(other.inner ? std::make_unique<FfiType>(*other.inner) : nullptr) {}
  FfiType& operator=(const FfiType& other) {
    if (this != &other) *this = FfiType(other);
    return *this;
  }
  FfiType(FfiType&&) noexcept = default;
  FfiType& operator=(FfiType&&) noexcept = default;
};

// Display form used in messages: Int32, Struct("Name"), MutReference(UInt8).
std::string display(const FfiType& type);

struct FunctionSpec {
  std::vector<FfiType> args;
  FfiType ret;
  bool has_rust_call_status = false;
};

struct CallbackSpec {
  std::vector<FfiType> args;
  FfiType ret;
  bool has_rust_call_status = false;
  bool out_return = false;
};

struct StructField {
  std::string name;
  FfiType type;
};

struct ModuleSpec {
  std::string rustbuffer_alloc;
  std::string rustbuffer_free;
  std::string rustbuffer_from_bytes;
  std::unordered_map<std::string, FunctionSpec> functions;
  std::unordered_map<std::string, CallbackSpec> callbacks;
  std::unordered_map<std::string, std::vector<StructField>> structs;
};

}  // namespace quorrel::core
