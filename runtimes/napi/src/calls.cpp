#include "calls.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "callbacks.hpp"
#include "functions.hpp"
#include "spec_reader.hpp"

namespace quorrel::napi {

using core::FfiReturn;
using core::RustBuffer;
using core::RustCallStatus;
using core::Tag;

namespace {

template <class T>
T clamp_truncate(double d) {
  if (std::isnan(d)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (d <= lo) return std::numeric_limits<T>::min();
  if (d >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(d);  // truncates toward zero
}

float to_float32(double d) {
  // Doubles at or beyond FLT_MAX plus half an ulp round to infinity.
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (!std::isnan(d) && std::fabs(d) >= kOverflow) return std::copysign(INFINITY, static_cast<float>(d > 0 ? 1 : -1));
  return static_cast<float>(d);
}

template <class T>
void store(std::byte* slot, T value) {
  std::memcpy(slot, &value, sizeof(T));
}

napi_valuetype value_type(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return static_cast<napi_valuetype>(-1);  // "Unknown"
  return type;
}

constexpr napi_callback function_trampoline = native_call_entry<FunctionBinding, call_registered_function>;

JsResult<std::int32_t> read_status_code(napi_env env, napi_value status_object) {
  napi_value code;
  napi_status st = napi_get_named_property(env, status_object, "code", &code);
  if (st != napi_ok) return js_fail("get_named_property error", st);
  std::int32_t value = 0;
  st = napi_get_value_int32(env, code, &value);
  if (st == napi_number_expected)
    return js_fail(std::string("Object property 'code' type mismatch. Expect value to be Number, but received ") +
                       type_name_of(env, code),
                   napi_invalid_arg);
  if (st != napi_ok) return js_fail("", st);
  return value;
}

JsResult<void> write_status_back(napi_env env, napi_value status_object, const RustCallStatus& status,
                                 const core::ModuleState& module) {
  napi_value code;
  napi_status st = napi_create_int32(env, status.code, &code);
  if (st == napi_ok) st = napi_set_named_property(env, status_object, "code", code);
  if (st != napi_ok) return js_fail("", st);
  const RustBuffer& err = status.error_buf;
  if (status.code != 0 && err.data) {
    auto copy = copy_to_uint8array(env, err.data, err.len);
    if (copy) {
      st = napi_set_named_property(env, status_object, "errorBuf", *copy);
      if (st != napi_ok) return js_fail("", st);
    }
  }
  if (err.capacity != 0 && module.rustbuffer_free) call_rustbuffer_free(err, module.rustbuffer_free);
  return {};
}

#if defined(__x86_64__) && defined(__linux__)
// Whether a function takes only numbers and BigInts, returns a number, BigInt or nothing and
// can be called straight from registers: then its JavaScript arguments go into registers
// without an argument buffer.
bool register_only(const core::BoundFunction& fn, bool has_status) {
  if (has_status || fn.direct.result == core::DirectCall::Result::None || fn.args.size() > 4) return false;
  for (const auto& a : fn.args)
    if (a.tag > Tag::Handle) return false;
  return fn.return_kind != FfiReturn::Kind::RustBuffer;
}

napi_value slow_call(napi_env env, const napi_value* argv, size_t argc, const FunctionBinding& binding) {
  return return_or_throw(env, call_registered_function(env, argv, argc, binding));
}

// Every refusal on this path happens before native code runs and has no side effect, so it
// hands the call to the general path, which reports it.
napi_value register_trampoline(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  size_t argc = 4;
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, &data) != napi_ok) return function_trampoline(env, info);
  argc = argc < 4 ? argc : 4;  // only the declared arguments (at most four) are ever read
  const auto& binding = *static_cast<FunctionBinding*>(data);
  const core::BoundFunction& fn = *binding.function;
  const size_t n = fn.args.size();
  if (argc < n || binding.module->is_unloading()) return slow_call(env, argv, argc, binding);
  core::DirectArgs regs{};
  int gi = 0, xi = 0;
  for (size_t i = 0; i < n; ++i) {
    const Tag tag = fn.args[i].tag;
    if (tag == Tag::UInt64 || tag == Tag::Handle) {
      bool lossless;
      if (napi_get_value_bigint_uint64(env, argv[i], &regs.g[gi++], &lossless) != napi_ok)
        return slow_call(env, argv, argc, binding);
      continue;
    }
    if (tag == Tag::Int64) {
      std::int64_t v;
      bool lossless;
      if (napi_get_value_bigint_int64(env, argv[i], &v, &lossless) != napi_ok) return slow_call(env, argv, argc, binding);
      regs.g[gi++] = static_cast<std::uint64_t>(v);
      continue;
    }
    double d;
    if (napi_get_value_double(env, argv[i], &d) != napi_ok) return slow_call(env, argv, argc, binding);
    auto widen = [](auto v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); };
    switch (tag) {
      case Tag::UInt8: regs.g[gi++] = clamp_truncate<std::uint8_t>(d); break;
      case Tag::Int8: regs.g[gi++] = widen(clamp_truncate<std::int8_t>(d)); break;
      case Tag::UInt16: regs.g[gi++] = clamp_truncate<std::uint16_t>(d); break;
      case Tag::Int16: regs.g[gi++] = widen(clamp_truncate<std::int16_t>(d)); break;
      case Tag::UInt32: regs.g[gi++] = clamp_truncate<std::uint32_t>(d); break;
      case Tag::Int32: regs.g[gi++] = widen(clamp_truncate<std::int32_t>(d)); break;
      case Tag::Float32: {
        float f = to_float32(d);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &f, sizeof f);
        std::memcpy(&regs.x[xi++], &bits, sizeof bits);
        break;
      }
      default: regs.x[xi++] = d; break;
    }
  }
  auto result = core::call_direct(*binding.module, fn, regs);
  if (!result) {
    throw_error(env, to_napi_error(result.error()));
    return nullptr;
  }
  return return_or_throw(env, read_return_to_js(env, *result));
}
#endif

}  // namespace

namespace {

bool is_number_kind(Tag tag) { return tag <= Tag::Handle; }

// The number and BigInt rules of write_js_to_slot, without building an error: the caller
// formats one only when this fails.
inline napi_status store_number(napi_env env, Tag tag, napi_value value, std::byte* slot) {
  napi_status st;
  switch (tag) {
    case Tag::UInt64: case Tag::Handle: {
      std::uint64_t v = 0;
      bool lossless = false;
      st = napi_get_value_bigint_uint64(env, value, &v, &lossless);
      if (st == napi_ok) store(slot, v);
      return st;
    }
    case Tag::Int64: {
      std::int64_t v = 0;
      bool lossless = false;
      st = napi_get_value_bigint_int64(env, value, &v, &lossless);
      if (st == napi_ok) store(slot, v);
      return st;
    }
    default: break;
  }
  double d = 0;
  st = napi_get_value_double(env, value, &d);
  if (st != napi_ok) return st;
  switch (tag) {
    case Tag::UInt8: store(slot, clamp_truncate<std::uint8_t>(d)); break;
    case Tag::Int8: store(slot, clamp_truncate<std::int8_t>(d)); break;
    case Tag::UInt16: store(slot, clamp_truncate<std::uint16_t>(d)); break;
    case Tag::Int16: store(slot, clamp_truncate<std::int16_t>(d)); break;
    case Tag::UInt32: store(slot, clamp_truncate<std::uint32_t>(d)); break;
    case Tag::Int32: store(slot, clamp_truncate<std::int32_t>(d)); break;
    case Tag::Float32: store(slot, to_float32(d)); break;
    default: store(slot, d); break;
  }
  return napi_ok;
}

JsError number_error(napi_env env, Tag tag, napi_value value, napi_status st) {
  if (st == napi_number_expected) return JsError{std::string("expect Number, got: ") + type_name_of(env, value), napi_invalid_arg};
  return JsError{"", st};
}

}  // namespace

JsResult<void> write_js_to_slot(napi_env env, const core::FfiType& type, napi_value value, std::byte* slot) {
  if (!is_number_kind(type.tag)) return js_fail("Unsupported argument type for write_js_to_slot: " + core::display(type));
  napi_status st = store_number(env, type.tag, value, slot);
  if (st != napi_ok) return std::unexpected(number_error(env, type.tag, value, st));
  return {};
}

JsResult<napi_value> read_return_to_js(napi_env env, const FfiReturn& value) {
  napi_value out = nullptr;
  napi_status st = napi_ok;
  using K = FfiReturn::Kind;
  switch (value.kind) {
    case K::Void: st = napi_get_undefined(env, &out); break;
    case K::U8: st = napi_create_uint32(env, value.u8, &out); break;
    case K::U16: st = napi_create_uint32(env, value.u16, &out); break;
    case K::U32: st = napi_create_uint32(env, value.u32, &out); break;
    case K::I8: st = napi_create_int32(env, value.i8, &out); break;
    case K::I16: st = napi_create_int32(env, value.i16, &out); break;
    case K::I32: st = napi_create_int32(env, value.i32, &out); break;
    case K::U64: case K::Pointer: st = napi_create_bigint_uint64(env, value.u64, &out); break;
    case K::I64: st = napi_create_bigint_int64(env, value.i64, &out); break;
    case K::F32: st = napi_create_double(env, value.f32, &out); break;
    case K::F64: st = napi_create_double(env, value.f64, &out); break;
    case K::RustBuffer: return js_fail("RustBuffer returns go through the registration's buffer views");
  }
  if (st != napi_ok) return js_fail("", st);
  return out;
}

JsResult<napi_value> call_registered_function(napi_env env, const napi_value* argv, size_t argc,
                                              const FunctionBinding& binding) {
  core::ModuleState& module = *binding.module;
  const core::BoundFunction& fn = *binding.function;
  // Refused before any argument is converted, so no RustBuffer is made for a call that
  // cannot happen and a closed library is never entered.
  if (module.is_unloading()) return js_fail(core::CoreError::unloading());
  core::PreparedCall call = core::prepare_call(fn);
  ArgumentBuffers made(module.rustbuffer_free);
  const size_t n = fn.args.size();
  for (size_t i = 0; i < n; ++i) {
    if (i >= argc) return js_fail("Arguments index out of range");
    std::byte* slot = call.buffer() + fn.layout.slots[i].offset;
    const core::FfiType& type = fn.args[i];
    if (is_number_kind(type.tag)) {
      if (napi_status st = store_number(env, type.tag, argv[i], slot); st != napi_ok)
        return std::unexpected(number_error(env, type.tag, argv[i], st));
    } else if (type.tag == Tag::RustBuffer) {
      auto buffer = uint8array_to_rustbuffer(env, argv[i], module.rustbuffer_from_bytes);
      if (!buffer) return std::unexpected(buffer.error());
      made.add(*buffer);
      std::memcpy(slot, &*buffer, sizeof(RustBuffer));
    } else if (type.tag == Tag::Callback) {
      if (auto vt = value_type(env, argv[i]); vt != napi_function)
        return js_fail(std::string("expect Function, got: ") + value_type_name(vt), napi_invalid_arg);
      auto code = make_callback_pointer(env, argv[i], type.name, binding.module);
      if (!code) return std::unexpected(code.error());
      std::memcpy(slot, &*code, sizeof(void*));
    } else if (type.tag == Tag::Reference && type.inner && type.inner->tag == Tag::Struct) {
      if (auto vt = value_type(env, argv[i]); vt != napi_object)
        return js_fail(std::string("expect Object, got: ") + value_type_name(vt), napi_invalid_arg);
      auto address = build_vtable_struct(env, binding.module, type.inner->name, argv[i]);
      if (!address) return std::unexpected(address.error());
      std::memcpy(slot, &*address, sizeof(void*));
    } else if (auto ok = write_js_to_slot(env, type, argv[i], slot); !ok) {
      return std::unexpected(ok.error());
    }
  }
  RustCallStatus status{};
  napi_value status_object = nullptr;
  if (binding.has_rust_call_status) {
    if (n >= argc) return js_fail("Arguments index out of range");
    status_object = argv[n];
    auto code = read_status_code(env, status_object);
    if (!code) return std::unexpected(code.error());
    status.code = static_cast<std::int8_t>(static_cast<std::uint8_t>(*code & 0xff));
    RustCallStatus* address = &status;
    std::memcpy(call.buffer() + fn.layout.status->offset, &address, sizeof address);
  }
  auto result = core::call_function(module, std::move(call));
  if (!result) return js_fail(result.error());
  made.handed_over();
  if (binding.has_rust_call_status) {
    if (auto ok = write_status_back(env, status_object, status, module); !ok) return std::unexpected(ok.error());
  }
  if (result->kind == FfiReturn::Kind::RustBuffer)
    return rustbuffer_to_uint8array(env, result->buffer, *binding.registration);
  return read_return_to_js(env, *result);
}

JsResult<std::vector<std::byte>> write_js_struct(napi_env env, napi_value object, const std::string& struct_name,
                                                 const core::ModuleRef& module, ArgumentBuffers* made) {
  auto fields_it = module->spec.structs.find(struct_name);
  if (fields_it == module->spec.structs.end()) return js_fail(core::CoreError::unknown_struct(struct_name));
  auto layout = core::struct_layout(*module, struct_name);
  if (!layout) return js_fail(layout.error());
  std::vector<std::byte> bytes(layout->total_size);
  const auto& fields = fields_it->second;
  const size_t count = std::min(fields.size(), layout->fields.size());
  for (size_t i = 0; i < count; ++i) {
    const core::FfiType& type = fields[i].type;
    std::byte* at = bytes.data() + layout->fields[i].offset;
    napi_value value;
    napi_status st = napi_get_named_property(env, object, fields[i].name.c_str(), &value);
    if (st != napi_ok) return js_fail("get_named_property error", st);
    switch (type.tag) {
      case Tag::UInt8: case Tag::Int8: case Tag::UInt16: case Tag::Int16: case Tag::UInt32: case Tag::Int32:
      case Tag::UInt64: case Tag::Int64: case Tag::Float32: case Tag::Float64: case Tag::Handle:
        if (auto ok = write_js_to_slot(env, type, value, at); !ok) return std::unexpected(ok.error());
        break;
      case Tag::RustBuffer: {
        if (module->is_closed()) return js_fail(core::CoreError::unloading());
        auto buffer = uint8array_to_rustbuffer(env, value, module->rustbuffer_from_bytes);
        if (!buffer) return std::unexpected(buffer.error());
        if (made) made->add(*buffer);
        std::memcpy(at, &*buffer, sizeof(RustBuffer));
        break;
      }
      case Tag::Callback: {
        if (auto vt = value_type(env, value); vt != napi_function)
          return js_fail(std::string("expect Function, got: ") + value_type_name(vt), napi_invalid_arg);
        auto code = make_callback_pointer(env, value, type.name, module);
        if (!code) return std::unexpected(code.error());
        std::memcpy(at, &*code, sizeof(void*));
        break;
      }
      case Tag::Struct: {
        if (auto vt = value_type(env, value); vt != napi_object)
          return js_fail(std::string("expect Object, got: ") + value_type_name(vt), napi_invalid_arg);
        auto nested = write_js_struct(env, value, type.name, module, made);
        if (!nested) return nested;
        std::memcpy(at, nested->data(), std::min<size_t>(nested->size(), layout->fields[i].size));
        break;
      }
      case Tag::RustCallStatus: {
        if (auto vt = value_type(env, value); vt != napi_object)
          return js_fail(std::string("expect Object, got: ") + value_type_name(vt), napi_invalid_arg);
        auto code = read_status_code(env, value);
        if (!code) return std::unexpected(code.error());
        RustCallStatus status{};
        status.code = static_cast<std::int8_t>(static_cast<std::uint8_t>(*code & 0xff));
        bool has = false;
        if (*code != 0 && napi_has_named_property(env, value, "errorBuf", &has) == napi_ok && has) {
          napi_value error_buf;
          st = napi_get_named_property(env, value, "errorBuf", &error_buf);
          if (st != napi_ok) return js_fail("get_named_property error", st);
          if (module->is_closed()) return js_fail(core::CoreError::unloading());
          auto buffer = uint8array_to_rustbuffer(env, error_buf, module->rustbuffer_from_bytes);
          if (!buffer) return std::unexpected(buffer.error());
          if (made) made->add(*buffer);
          status.error_buf = *buffer;
        }
        std::memcpy(at, &status, sizeof status);
        break;
      }
      default: return js_fail("Unsupported struct field type: " + core::display(type));
    }
  }
  return bytes;
}

JsResult<napi_value> make_js_function(napi_env env, const std::string& name, FunctionBinding binding) {
  napi_callback trampoline = function_trampoline;
#if defined(__x86_64__) && defined(__linux__)
  if (register_only(*binding.function, binding.has_rust_call_status)) trampoline = register_trampoline;
#endif
  return make_owning_function(env, name.c_str(), name.size(), trampoline,
                              std::make_unique<FunctionBinding>(std::move(binding)));
}

}  // namespace quorrel::napi
