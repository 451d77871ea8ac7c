/*
 * Makes JavaScript functions that call native ones, and converts arguments, structs, status
 * records and results between the two sides. make_js_function chooses the entry point: on 64-bit
 * x86 Linux a function with simple arguments gets a trampoline that loads registers directly, and
 * other functions take the general road through call_registered_function, which fills an argument
 * buffer. The fast trampolines hand a call they cannot take to that general road, but only before
 * native code has run, so the error is reported in one place and the native function is not called
 * twice. The FunctionBinding attached to each JavaScript function carries the module, the native
 * function and the register plan from creation to call.
 */
#include "calls.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "callbacks.hpp"
#include "functions.hpp"
#include "numbers.hpp"
#include "spec_reader.hpp"

namespace quorrel::napi {

using core::FfiReturn;
using core::RustBuffer;
using core::RustCallStatus;
using core::Tag;

namespace {


// A failed lookup gives a value outside the enumeration. It equals no expected type, so the
// callers' type checks reject it like any wrong value.
napi_valuetype value_type(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return static_cast<napi_valuetype>(-1);  // "Unknown"
  return type;
}

// The general entry point, for any signature. The register trampolines also turn to it when they
// cannot read their callback info.
constexpr napi_callback function_trampoline = native_call_entry<FunctionBinding, call_registered_function>;

// A missing `code` property reads as undefined and ends in the type mismatch error, as does a
// string such as "1". A fraction is truncated.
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

// Copies the native status into the caller's object once the native function has returned. The
// error bytes must be copied before the native buffer is given back below.
JsResult<void> write_status_back(napi_env env, napi_value status_object, const RustCallStatus& status,
                                 const core::ModuleState& module) {
  napi_value code;
  napi_status st = napi_create_int32(env, status.code, &code);
  if (st == napi_ok) st = napi_set_named_property(env, status_object, "code", code);
  if (st != napi_ok) return js_fail("", st);
  const RustBuffer& err = status.error_buf;
  if (status.code != 0 && err.data) {
    auto copy = copy_to_uint8array(env, err.data, err.len);
    // A failed copy does not fail the call: the object then has its code but no new errorBuf.
    if (copy) {
      st = napi_set_named_property(env, status_object, "errorBuf", *copy);
      if (st != napi_ok) return js_fail("", st);
    }
  }
  // Depends on the capacity and not on the code, so a buffer that came with code 0 goes back as
  // well. A capacity of 0 means there is no allocation to return.
  if (err.capacity != 0 && module.rustbuffer_free) call_rustbuffer_free(err, module.rustbuffer_free);
  return {};
}

#if defined(__x86_64__) && defined(__linux__)
// Starts the call over from the original JavaScript values. That is correct only while the native
// function has not run yet.
napi_value slow_call(napi_env env, const napi_value* argv, size_t argc, const FunctionBinding& binding) {
  return return_or_throw(env, call_registered_function(env, argv, argc, binding));
}

// Sign-extends a narrow signed value to the whole register: -2 becomes 0xFFFFFFFFFFFFFFFE.
// Unsigned kinds need no such step, since their conversion to 64 bits fills with zeros.
inline std::uint64_t widen(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// One JavaScript argument into its register by the kind decided at register time. False when
// the value is not of the kind's type; the general path then reports it.
__attribute__((always_inline)) inline bool load_register(napi_env env, RegisterCall::Arg kind, napi_value value, core::DirectArgs& regs, int& gi,
                          int& xi) {
  using A = RegisterCall::Arg;
  // gi and xi advance separately because integer and floating arguments use separate register
  // files: (U32, F64, I64) lands in g[0], x[0] and g[1]. `lossless` is ignored, so a BigInt beyond
  // 64 bits keeps its low 64 bits: 2^64 + 5 arrives as 5.
  if (kind == A::U64 || kind == A::I64) {
    bool lossless;
    if (kind == A::U64) return napi_get_value_bigint_uint64(env, value, &regs.g[gi++], &lossless) == napi_ok;
    std::int64_t v;
    if (napi_get_value_bigint_int64(env, value, &v, &lossless) != napi_ok) return false;
    regs.g[gi++] = static_cast<std::uint64_t>(v);
    return true;
  }
  double d;
  if (napi_get_value_double(env, value, &d) != napi_ok) return false;
  switch (kind) {
    case A::U8: regs.g[gi++] = clamp_truncate<std::uint8_t>(d); break;
    case A::I8: regs.g[gi++] = widen(clamp_truncate<std::int8_t>(d)); break;
    case A::U16: regs.g[gi++] = clamp_truncate<std::uint16_t>(d); break;
    case A::I16: regs.g[gi++] = widen(clamp_truncate<std::int16_t>(d)); break;
    case A::U32: regs.g[gi++] = clamp_truncate<std::uint32_t>(d); break;
    case A::I32: regs.g[gi++] = widen(clamp_truncate<std::int32_t>(d)); break;
    case A::F32: {
      float f = to_float32(d);
      std::uint64_t bits = 0;  // a float argument is the low 32 bits of its register
      std::memcpy(&bits, &f, sizeof f);
      std::memcpy(&regs.x[xi++], &bits, sizeof bits);
      break;
    }
    // Just F64 is left here, as the two BigInt kinds returned above.
    default: regs.x[xi++] = d; break;
  }
  return true;
}

// Tells which result register holds the value of a typed call.
constexpr bool plan_returns_float(FfiReturn::Kind kind) { return kind == FfiReturn::Kind::F32 || kind == FfiReturn::Kind::F64; }

// Narrow kinds are cut to their own width first, because the calling convention does not define
// the upper bits of the register: 0x1FF as U8 gives 255. The default case is F64;
// plan_register_call keeps RustBuffer results away from here.
__attribute__((always_inline)) inline napi_status make_result(napi_env env, FfiReturn::Kind kind, const core::DirectResult& r, napi_value* out) {
  using K = FfiReturn::Kind;
  switch (kind) {
    case K::Void: return napi_get_undefined(env, out);
    case K::U8: return napi_create_uint32(env, static_cast<std::uint8_t>(r.integer), out);
    case K::U16: return napi_create_uint32(env, static_cast<std::uint16_t>(r.integer), out);
    case K::U32: return napi_create_uint32(env, static_cast<std::uint32_t>(r.integer), out);
    case K::I8: return napi_create_int32(env, static_cast<std::int8_t>(r.integer), out);
    case K::I16: return napi_create_int32(env, static_cast<std::int16_t>(r.integer), out);
    case K::I32: return napi_create_int32(env, static_cast<std::int32_t>(r.integer), out);
    case K::U64: case K::Pointer: return napi_create_bigint_uint64(env, r.integer, out);
    case K::I64: return napi_create_bigint_int64(env, static_cast<std::int64_t>(r.integer), out);
    case K::F32: return napi_create_double(env, r.f32, out);
    default: return napi_create_double(env, r.f64, out);
  }
}

// The entry point of a function planned for register calls (RegisterCall) with N arguments:
// they go from JavaScript straight into registers. Every refusal on this path happens before
// native code runs and has no side effect, so it hands the call to the general path, which
// reports it.
// The arguments of a register trampoline: exactly the N declared ones (more are ignored) and
// the binding. When they cannot be read, or fewer were passed, the general path has answered.
template <size_t N>
struct RegisterArguments {
  // C++ has no arrays of length zero, so a function without arguments still gets one place.
  napi_value argv[N ? N : 1];
  const FunctionBinding* binding = nullptr;
  // What the trampoline returns when read() is false. It may be null, for instance after a throw,
  // so callers must test the result of read() and not this field.
  napi_value answered = nullptr;

  bool read(napi_env env, napi_callback_info info) {
    // Goes in as the room in argv and comes back as the number of arguments passed, so a surplus
    // shows as argc above N and is not copied.
    size_t argc = N;
    void* data = nullptr;
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, &data) != napi_ok) {
      // The binding comes from the same failed query, so the general entry is given `info` to read
      // it again.
      answered = function_trampoline(env, info);
      return false;
    }
    binding = static_cast<const FunctionBinding*>(data);
    if (argc < N) {
      // The general road finds the missing index and reports it.
      answered = slow_call(env, argv, argc, *binding);
      return false;
    }
    return true;
  }
};

template <unsigned N>
napi_value register_trampoline(napi_env env, napi_callback_info info) {
  RegisterArguments<N> in;
  if (!in.read(env, info)) return in.answered;
  const napi_value* argv = in.argv;
  const size_t argc = N;
  const FunctionBinding& binding = *in.binding;
  const RegisterCall& plan = binding.register_call;
  core::DirectArgs regs;
  // The registers start out indeterminate. They are cleared so that those without an argument pass
  // a defined value; the floating ones are cleared only if direct.floats is set.
  for (auto& g : regs.g) g = 0;
  if (binding.function->direct.floats)
    for (auto& x : regs.x) x = 0;
  int gi = 0, xi = 0;
  // The first value that does not fit ends the loop. The registers loaded so far are abandoned,
  // and the general road converts again from argv.
  for (unsigned i = 0; i < N; ++i)
    if (!load_register(env, plan.args[i], argv[i], regs, gi, xi)) return slow_call(env, argv, argc, binding);
  core::DirectResult result;
  if (!core::call_direct(*binding.module, *binding.function, regs, result)) return slow_call(env, argv, argc, binding);
  napi_value out;
  // By now the native function has run, so the failure is thrown here. Going to slow_call at this
  // point would run it a second time.
  if (make_result(env, plan.ret, result, &out) != napi_ok) return return_or_throw(env, js_fail("", napi_generic_failure));
  return out;
}

// Indexed by the argument count of the plan, so entry i must be the trampoline for i arguments.
constexpr napi_callback kRegisterTrampolines[RegisterCall::kMaxArgs + 1] = {
    register_trampoline<0>, register_trampoline<1>, register_trampoline<2>, register_trampoline<3>,
    register_trampoline<4>};

// Typed trampolines: for functions of up to two arguments the class of each argument is a
// template parameter, so a call converts each value with no dispatch on its kind and calls the
// native function with exactly its registers.
//   Narrow: the 8- to 32-bit integer kinds, clamped into the bounds planned for the argument.
struct NarrowArg { using Reg = std::uint64_t; };
// Reg is the C++ type that makes the compiler pick the right register: (U64Arg, F64Arg) gives a
// function taking std::uint64_t and double, one general and one floating register. A signed 64-bit
// value travels as its unsigned bit pattern.
struct U64Arg { using Reg = std::uint64_t; };
struct I64Arg { using Reg = std::uint64_t; };
struct F32Arg { using Reg = float; };
struct F64Arg { using Reg = double; };

// Converts one value to its register form, or returns false and leaves the report to the general
// road. `b` is read for NarrowArg alone; plan_register_call fills in no bounds for the other
// classes.
template <class A>
__attribute__((always_inline)) inline bool load_typed(napi_env env, napi_value value, const RegisterCall::Bounds& b,
                                                      typename A::Reg& out) {
  bool lossless;
  if constexpr (std::is_same_v<A, U64Arg>) {
    return napi_get_value_bigint_uint64(env, value, &out, &lossless) == napi_ok;
  } else if constexpr (std::is_same_v<A, I64Arg>) {
    std::int64_t v;
    if (napi_get_value_bigint_int64(env, value, &v, &lossless) != napi_ok) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  } else {
    // With the UInt8 bounds 0 and 255, 300.7 gives 255 and -3 gives 0; with the Int8 bounds, -1.9
    // gives -1, all bits set in the register. NaN is handled apart because it passes through
    // std::max and std::min unchanged, and its conversion to an integer is undefined.
    double d;
    if (napi_get_value_double(env, value, &d) != napi_ok) return false;
    if constexpr (std::is_same_v<A, F32Arg>) {
      out = to_float32(d);
    } else if constexpr (std::is_same_v<A, F64Arg>) {
      out = d;
    } else {
      // Clamped, then truncated toward zero; every bound fits an int64, whose register value
      // is the kind's value sign- or zero-extended, as the callee expects.
      out = d != d ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(std::min(std::max(d, b.lo), b.hi)));
    }
    return true;
  }
}

// One instance exists per combination of argument classes. Up to the native call each refusal goes
// to slow_call; after it, failures are thrown directly.
template <class... A>
napi_value typed_trampoline(napi_env env, napi_callback_info info) {
  constexpr size_t N = sizeof...(A);
  RegisterArguments<N> in;
  if (!in.read(env, info)) return in.answered;
  const napi_value* argv = in.argv;
  const FunctionBinding& binding = *in.binding;
  core::ModuleState& module = *binding.module;
  // Calls from another thread than the one that bound the module take the counted road.
  if (!core::detail::owner_path_available || !module.on_owner_thread()) return slow_call(env, argv, N, binding);
  std::tuple<typename A::Reg...> regs;
  const bool loaded = [&]<size_t... I>(std::index_sequence<I...>) {
    // The fold converts from left to right and stops at the first failure. For a function without
    // arguments it is empty and yields true.
    return (load_typed<A>(env, argv[I], binding.register_call.bounds[I], std::get<I>(regs)) && ...);
  }(std::index_sequence_for<A...>{});
  if (!loaded) return slow_call(env, argv, N, binding);
  core::ResultRegisters r;
  {
    // The guard must cover the native call, and the braces end it before the result becomes a
    // JavaScript value. When enter() refuses, the native function has not been called.
    core::detail::OwnerCall call(module);
    if (!call.enter()) return slow_call(env, argv, N, binding);  // reports the unload
    using Fn = core::ResultRegisters (*)(typename A::Reg...);
    // ResultRegisters takes up the integer and the floating result register together, so one
    // function type serves whatever the native function returns. The planned kind decides below
    // which of the two counts.
    r = std::apply([&](auto... reg) { return reinterpret_cast<Fn>(binding.symbol)(reg...); }, regs);
  }
  core::DirectResult result;
  result.integer = r.integer;
  // The whole floating register is stored, also for an F32 result; make_result then picks the
  // width by kind.
  if (plan_returns_float(binding.register_call.ret)) result.f64 = r.floating;
  napi_value out;
  if (make_result(env, binding.register_call.ret, result, &out) != napi_ok)
    return return_or_throw(env, js_fail("", napi_generic_failure));
  return out;
}

template <class... A>
constexpr napi_callback kTyped = typed_trampoline<A...>;

// The class of the first argument is already fixed, so this chooses the second. The six narrow
// kinds share NarrowArg and differ just in their bounds, which keeps the set at 25 trampolines for
// two arguments, 5 for one and 1 for none.
template <class A0>
constexpr napi_callback typed_for_second(RegisterCall::Arg a1) {
  using A = RegisterCall::Arg;
  switch (a1) {
    case A::U64: return kTyped<A0, U64Arg>;
    case A::I64: return kTyped<A0, I64Arg>;
    case A::F32: return kTyped<A0, F32Arg>;
    case A::F64: return kTyped<A0, F64Arg>;
    default: return kTyped<A0, NarrowArg>;
  }
}

template <class A0>
constexpr napi_callback typed_for_first_of(unsigned count, RegisterCall::Arg a1) {
  return count == 1 ? kTyped<A0> : typed_for_second<A0>(a1);
}

// The typed trampoline of a plan of at most two arguments, or null.
napi_callback typed_trampoline_for(const RegisterCall& plan) {
  using A = RegisterCall::Arg;
  if (plan.count == 0) return kTyped<>;
  if (plan.count > 2) return nullptr;
  // With one argument there is no second kind to look up; U8 is a filler that typed_for_first_of
  // ignores when the count is 1.
  const A a1 = plan.count == 2 ? plan.args[1] : A::U8;
  switch (plan.args[0]) {
    case A::U64: return typed_for_first_of<U64Arg>(plan.count, a1);
    case A::I64: return typed_for_first_of<I64Arg>(plan.count, a1);
    case A::F32: return typed_for_first_of<F32Arg>(plan.count, a1);
    case A::F64: return typed_for_first_of<F64Arg>(plan.count, a1);
    // The narrow integer kinds arrive here, since plan_register_call refuses any tag without a
    // RegisterCall::Arg.
    default: return typed_for_first_of<NarrowArg>(plan.count, a1);
  }
}
#endif

}  // namespace

namespace {

// Relies on the order of Tag, where the number kinds run up to Handle. is_plain_arg in the
// callback code rests on the same order.
bool is_number_kind(Tag tag) { return tag <= Tag::Handle; }

// A value that should have been a Number gets a readable text. Other failures, a missing BigInt
// among them, keep the Node-API status with an empty message.
JsError number_error(napi_env env, Tag tag, napi_value value, napi_status st) {
  if (st == napi_number_expected) return JsError{std::string("expect Number, got: ") + type_name_of(env, value), napi_invalid_arg};
  return JsError{"", st};
}

}  // namespace

// The slot must have room for the kind; callers pass a place from a computed layout or an 8-byte
// scratch. A type that is not a number is refused before the slot is touched.
JsResult<void> write_js_to_slot(napi_env env, const core::FfiType& type, napi_value value, std::byte* slot) {
  if (!is_number_kind(type.tag)) return js_fail("Unsupported argument type for write_js_to_slot: " + core::display(type));
  napi_status st = store_number(env, type.tag, value, slot);
  if (st != napi_ok) return std::unexpected(number_error(env, type.tag, value, st));
  return {};
}

// Converts the results of the general road. 64-bit integers and pointers become BigInt to stay
// exact. A RustBuffer is refused because it needs the registration, so call_registered_function
// handles that kind before it comes here.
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
  // Records the RustBuffers made for this call until handed_over() marks them as the callee's. It
  // is needed because any later argument may fail after earlier ones have been given a buffer.
  ArgumentBuffers made(module.rustbuffer_free);
  const size_t n = fn.args.size();
  for (size_t i = 0; i < n; ++i) {
    // Too few arguments are an error, while extra ones are ignored. The native function has not
    // been called at this point.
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
      // Checked before make_callback_pointer, which creates a context that is not freed again.
      if (auto vt = value_type(env, argv[i]); vt != napi_function)
        return js_fail(std::string("expect Function, got: ") + value_type_name(vt), napi_invalid_arg);
      auto code = make_callback_pointer(env, argv[i], type.name, binding.module);
      if (!code) return std::unexpected(code.error());
      std::memcpy(slot, &*code, sizeof(void*));
    } else if (type.tag == Tag::Reference && type.inner && type.inner->tag == Tag::Struct) {
      if (auto vt = value_type(env, argv[i]); vt != napi_object)
        return js_fail(std::string("expect Object, got: ") + value_type_name(vt), napi_invalid_arg);
      // A reference to a struct is passed as an object of JavaScript functions. They become a
      // native table of code pointers, and the slot receives the address of that table.
      auto address = build_vtable_struct(env, binding.module, type.inner->name, argv[i]);
      if (!address) return std::unexpected(address.error());
      std::memcpy(slot, &*address, sizeof(void*));
    } else if (auto ok = write_js_to_slot(env, type, argv[i], slot); !ok) {
      // Remaining types, such as a reference to something other than a struct, end here with the
      // unsupported type error of write_js_to_slot.
      return std::unexpected(ok.error());
    }
  }
  // The native function gets the address of this local through its slot, so it has to stay in
  // scope until call_function has returned and the status has been copied back.
  RustCallStatus status{};
  napi_value status_object = nullptr;
  if (binding.has_rust_call_status) {
    // The status object follows the declared arguments: with two of them it is argv[2].
    if (n >= argc) return js_fail("Arguments index out of range");
    status_object = argv[n];
    auto code = read_status_code(env, status_object);
    if (!code) return std::unexpected(code.error());
    // Keeps the low 8 bits: 257 becomes 1 and 256 becomes 0.
    status.code = static_cast<std::int8_t>(static_cast<std::uint8_t>(*code & 0xff));
    RustCallStatus* address = &status;
    std::memcpy(call.buffer() + fn.layout.status->offset, &address, sizeof address);
  }
  auto result = core::call_function(module, std::move(call));
  if (!result) return js_fail(result.error());
  // The callee owns the argument buffers from here on. This comes straight after the successful
  // call, ahead of the returns below, because giving the buffers back on one of those would free
  // them twice.
  made.handed_over();
  if (binding.has_rust_call_status) {
    // Done before the result is converted, so the caller's object already shows the code if that
    // conversion fails.
    if (auto ok = write_status_back(env, status_object, status, module); !ok) return std::unexpected(ok.error());
  }
  if (result->kind == FfiReturn::Kind::RustBuffer)
    return rustbuffer_to_uint8array(env, result->buffer, *binding.registration);
  return read_return_to_js(env, *result);
}

// Builds the native image of a struct from a JavaScript object, calling itself for nested structs.
// RustBuffers are recorded in `made` when it is given; without it they belong to whoever receives
// the bytes.
JsResult<std::vector<std::byte>> write_js_struct(napi_env env, napi_value object, const std::string& struct_name,
                                                 const core::ModuleRef& module, ArgumentBuffers* made) {
  auto fields_it = module->spec.structs.find(struct_name);
  if (fields_it == module->spec.structs.end()) return js_fail(core::CoreError::unknown_struct(struct_name));
  auto layout = core::struct_layout(*module, struct_name);
  if (!layout) return js_fail(layout.error());
  // The bytes start at zero, so padding between the fields is zero as well.
  std::vector<std::byte> bytes(layout->total_size);
  const auto& fields = fields_it->second;
  const size_t count = std::min(fields.size(), layout->fields.size());
  for (size_t i = 0; i < count; ++i) {
    const core::FfiType& type = fields[i].type;
    std::byte* at = bytes.data() + layout->fields[i].offset;
    napi_value value;
    // A missing property reads as undefined and is refused by the conversion of its type. The read
    // may run a JavaScript getter.
    napi_status st = napi_get_named_property(env, object, fields[i].name.c_str(), &value);
    if (st != napi_ok) return js_fail("get_named_property error", st);
    switch (type.tag) {
      case Tag::UInt8: case Tag::Int8: case Tag::UInt16: case Tag::Int16: case Tag::UInt32: case Tag::Int32:
      case Tag::UInt64: case Tag::Int64: case Tag::Float32: case Tag::Float64: case Tag::Handle:
        if (auto ok = write_js_to_slot(env, type, value, at); !ok) return std::unexpected(ok.error());
        break;
      case Tag::RustBuffer: {
        // Tested at the field itself, right before the library is entered to build the buffer.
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
        // The nested struct shares `made`, so the caller keeps track of buffers at any depth.
        auto nested = write_js_struct(env, value, type.name, module, made);
        if (!nested) return nested;
        // The copy is limited to the size the outer layout gives this field, so it cannot run into
        // the next one.
        std::memcpy(at, nested->data(), std::min<size_t>(nested->size(), layout->fields[i].size));
        break;
      }
      case Tag::RustCallStatus: {
        if (auto vt = value_type(env, value); vt != napi_object)
          return js_fail(std::string("expect Object, got: ") + value_type_name(vt), napi_invalid_arg);
        auto code = read_status_code(env, value);
        if (!code) return std::unexpected(code.error());
        // Starts with an empty error_buf, which is what native code sees unless the branch below
        // fills it.
        RustCallStatus status{};
        status.code = static_cast<std::int8_t>(static_cast<std::uint8_t>(*code & 0xff));
        bool has = false;
        // errorBuf is optional, unlike the other properties: it is looked at only for a nonzero
        // code, and its absence is no error.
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

std::optional<RegisterCall> plan_register_call(const core::BoundFunction& fn) {
#if defined(__x86_64__) && defined(__linux__)
  // No plan means the general road. A status needs its record and its write-back, and a RustBuffer
  // result needs the registration's views; the register trampolines provide neither.
  if (fn.has_rust_call_status || fn.direct.result == core::DirectCall::Result::None ||
      fn.args.size() > RegisterCall::kMaxArgs || fn.return_kind == FfiReturn::Kind::RustBuffer)
    return std::nullopt;
  using A = RegisterCall::Arg;
  RegisterCall plan;
  plan.count = static_cast<std::uint8_t>(fn.args.size());
  plan.ret = fn.return_kind;
  // The third parameter serves only to pass the integer type; its value is unused. The limits of
  // types up to 32 bits are exact as double, for example 4294967295 for UInt32, so clamping
  // against them does not round.
  auto narrow = [&](size_t i, A kind, auto type_of_kind) {
    using T = decltype(type_of_kind);
    plan.args[i] = kind;
    plan.bounds[i] = {static_cast<double>(std::numeric_limits<T>::min()), static_cast<double>(std::numeric_limits<T>::max())};
  };
  for (size_t i = 0; i < fn.args.size(); ++i) {
    switch (fn.args[i].tag) {
      case Tag::UInt8: narrow(i, A::U8, std::uint8_t{}); break;
      case Tag::Int8: narrow(i, A::I8, std::int8_t{}); break;
      case Tag::UInt16: narrow(i, A::U16, std::uint16_t{}); break;
      case Tag::Int16: narrow(i, A::I16, std::int16_t{}); break;
      case Tag::UInt32: narrow(i, A::U32, std::uint32_t{}); break;
      case Tag::Int32: narrow(i, A::I32, std::int32_t{}); break;
      // BigInt kinds have no bounds: a value too large for 64 bits wraps instead of being clamped.
      case Tag::UInt64: case Tag::Handle: plan.args[i] = A::U64; break;
      case Tag::Int64: plan.args[i] = A::I64; break;
      case Tag::Float32: plan.args[i] = A::F32; break;
      case Tag::Float64: plan.args[i] = A::F64; break;
      // One argument of another type, such as a callback or a RustBuffer, sends the whole function
      // to the general road.
      default: return std::nullopt;
    }
  }
  return plan;
#else
  (void)fn;
  // On other platforms there is no register plan, so make_js_function keeps the general entry
  // point.
  return std::nullopt;
#endif
}

JsResult<napi_value> make_js_function(napi_env env, const std::string& name, FunctionBinding binding) {
  napi_callback trampoline = function_trampoline;
#if defined(__x86_64__) && defined(__linux__)
  // (UInt8, Float64) gets the typed trampoline for NarrowArg and F64Arg, three numbers get
  // register_trampoline<3>, and a function with a status keeps the general one. The plan and the
  // symbol must be stored before the binding is moved away below, since the trampolines read them
  // from it on each call.
  if (auto plan = plan_register_call(*binding.function)) {
    binding.register_call = *plan;
    binding.symbol = binding.function->symbol;
    trampoline = typed_trampoline_for(*plan);
    if (!trampoline) trampoline = kRegisterTrampolines[plan->count];
  }
#endif
  // The JavaScript function takes ownership of the heap copy of the binding, which its trampoline
  // receives as callback data.
  return make_owning_function(env, name.c_str(), name.size(), trampoline,
                              std::make_unique<FunctionBinding>(std::move(binding)));
}

}  // namespace quorrel::napi
