#pragma once
// Native records shared with libraries, argument-buffer layouts and call results.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quorrel::core {

// The value of type T in the bytes at `p`, which need not be aligned.
template <class T>
T read_bytes(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The two result registers of the x86-64 System V convention (rax, xmm0): a function declared
// to return this reads, or gives back, either kind of register result.
struct ResultRegisters {
  std::uint64_t integer;
  double floating;
};

struct RustBuffer {
  std::uint64_t capacity;
  std::uint64_t len;
  std::uint8_t* data;
};
static_assert(sizeof(RustBuffer) == 24 && alignof(RustBuffer) == 8);

struct ForeignBytes {
  std::int32_t len;
  const std::uint8_t* data;
};
static_assert(sizeof(ForeignBytes) == 16 && offsetof(ForeignBytes, data) == 8);

struct RustCallStatus {
  std::int8_t code;
  RustBuffer error_buf;
};
static_assert(sizeof(RustCallStatus) == 32 && offsetof(RustCallStatus, error_buf) == 8);

struct Slot {
  std::uint64_t offset;
  std::uint64_t size;
  bool operator==(const Slot&) const = default;
};

struct SlotLayout {
  std::vector<Slot> slots;
  std::optional<Slot> status;
  std::uint64_t total_size = 0;
};

struct StructLayout {
  std::vector<Slot> fields;
  std::uint64_t total_size = 0;
};

struct FfiReturn {
  enum class Kind : std::uint8_t { Void, U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Pointer, RustBuffer };
  Kind kind = Kind::Void;
  union {
    std::uint8_t u8;
    std::int8_t i8;
    std::uint16_t u16;
    std::int16_t i16;
    std::uint32_t u32;
    std::int32_t i32;
    std::uint64_t u64;
    std::int64_t i64;
    float f32;
    double f64;
    void* pointer;
    RustBuffer buffer;
  };
  FfiReturn() : buffer{0, 0, nullptr} {}
};

}  // namespace quorrel::core
