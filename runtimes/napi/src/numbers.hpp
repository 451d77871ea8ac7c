#pragma once
// The number and BigInt rules by which JavaScript values become native numbers: integer kinds
// clamped into range and truncated toward zero (NaN gives 0), Float32 rounded, 64-bit kinds
// taken from a BigInt's low 64 bits.
#include <node_api.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ffi_type.hpp"

namespace quorrel::napi {

template <class T>
T clamp_truncate(double d) {
  if (std::isnan(d)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (d <= lo) return std::numeric_limits<T>::min();
  if (d >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(d);  // truncates toward zero
}

inline float to_float32(double d) {
  // Doubles at or beyond FLT_MAX plus half an ulp round to infinity.
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (!std::isnan(d) && std::fabs(d) >= kOverflow) return std::copysign(INFINITY, static_cast<float>(d > 0 ? 1 : -1));
  return static_cast<float>(d);
}

template <class T>
inline void store_value(std::byte* slot, T value) {
  std::memcpy(slot, &value, sizeof(T));
}

// The rules for a kind up to Handle, without building an error: the status of the failed read
// (the caller formats the error, if it reports one). Nothing is written on failure.
__attribute__((always_inline)) inline napi_status store_number(napi_env env, core::Tag tag, napi_value value, std::byte* slot) {
  napi_status st;
  switch (tag) {
    case core::Tag::UInt64: case core::Tag::Handle: {
      std::uint64_t v = 0;
      bool lossless = false;
      st = napi_get_value_bigint_uint64(env, value, &v, &lossless);
      if (st == napi_ok) store_value(slot, v);
      return st;
    }
    case core::Tag::Int64: {
      std::int64_t v = 0;
      bool lossless = false;
      st = napi_get_value_bigint_int64(env, value, &v, &lossless);
      if (st == napi_ok) store_value(slot, v);
      return st;
    }
    default: break;
  }
  double d = 0;
  st = napi_get_value_double(env, value, &d);
  if (st != napi_ok) return st;
  switch (tag) {
    case core::Tag::UInt8: store_value(slot, clamp_truncate<std::uint8_t>(d)); break;
    case core::Tag::Int8: store_value(slot, clamp_truncate<std::int8_t>(d)); break;
    case core::Tag::UInt16: store_value(slot, clamp_truncate<std::uint16_t>(d)); break;
    case core::Tag::Int16: store_value(slot, clamp_truncate<std::int16_t>(d)); break;
    case core::Tag::UInt32: store_value(slot, clamp_truncate<std::uint32_t>(d)); break;
    case core::Tag::Int32: store_value(slot, clamp_truncate<std::int32_t>(d)); break;
    case core::Tag::Float32: store_value(slot, to_float32(d)); break;
    default: store_value(slot, d); break;
  }
  return napi_ok;
}

// store_number with the kind fixed: for callers that choose the rule once, ahead of the calls.
using NumberWriter = napi_status (*)(napi_env env, napi_value value, std::byte* slot);
template <core::Tag K>
napi_status store_number_of(napi_env env, napi_value value, std::byte* slot) {
  return store_number(env, K, value, slot);
}
// The writer of a kind up to Handle.
inline NumberWriter number_writer(core::Tag tag) {
  using core::Tag;
  switch (tag) {
    case Tag::UInt8: return store_number_of<Tag::UInt8>;
    case Tag::Int8: return store_number_of<Tag::Int8>;
    case Tag::UInt16: return store_number_of<Tag::UInt16>;
    case Tag::Int16: return store_number_of<Tag::Int16>;
    case Tag::UInt32: return store_number_of<Tag::UInt32>;
    case Tag::Int32: return store_number_of<Tag::Int32>;
    case Tag::UInt64: return store_number_of<Tag::UInt64>;
    case Tag::Int64: return store_number_of<Tag::Int64>;
    case Tag::Float32: return store_number_of<Tag::Float32>;
    case Tag::Float64: return store_number_of<Tag::Float64>;
    default: return store_number_of<Tag::Handle>;
  }
}

}  // namespace quorrel::napi
