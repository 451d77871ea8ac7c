// VTable structs built from objects of JavaScript functions, and native function pointers
// that callbacks receive, as JavaScript functions.
#include <cstring>
#include <memory>

#include "buffers.hpp"
#include "callbacks.hpp"
#include "calls.hpp"
#include "functions.hpp"

namespace quorrel::napi {

using core::FfiType;
using core::RustBuffer;
using core::Tag;

namespace {

// Everything a wrapped pointer needs when JavaScript calls it later. The argument types are held
// here, so a call does not look the callback up again.
struct FnPointerBinding {
  std::string name;
  std::shared_ptr<const std::vector<FfiType>> arg_types;
  core::ModuleRef module;
  void* fn_ptr;
};

// Converts one argument into a byte vector of its own, holding the native value as the callee
// takes it. Each RustBuffer created on the way is entered in `made`, so the caller can release
// them together if a later argument fails.
JsResult<std::vector<std::byte>> write_js_to_fn_pointer_arg(napi_env env, const FfiType& type, napi_value value,
                                                            const core::ModuleRef& module, ArgumentBuffers& made) {
  switch (type.tag) {
    case Tag::UInt8: case Tag::Int8: case Tag::UInt16: case Tag::Int16: case Tag::UInt32: case Tag::Int32:
    case Tag::Float32: case Tag::Float64: case Tag::UInt64: case Tag::Int64: case Tag::Handle: {
      // The value is first written to an aligned eight-byte scratch, large enough for each kind in
      // this case, and then only as many bytes as the kind's slot has are copied out.
      std::vector<std::byte> bytes(core::slot_size_align(type)->first);
      alignas(8) std::byte scratch[8] = {};
      if (auto ok = write_js_to_slot(env, type, value, scratch); !ok) return std::unexpected(ok.error());
      std::memcpy(bytes.data(), scratch, bytes.size());
      return bytes;
    }
    // Pointer-like kinds arrive from JavaScript as plain 64-bit integers, so they are read under
    // the UInt64 rule and not under the rule of their own tag.
    case Tag::Callback: case Tag::Reference: case Tag::MutReference: case Tag::VoidPointer: {
      std::vector<std::byte> bytes(8);
      alignas(8) std::byte scratch[8] = {};
      if (auto ok = write_js_to_slot(env, FfiType(Tag::UInt64), value, scratch); !ok)
        return std::unexpected(ok.error());
      std::memcpy(bytes.data(), scratch, 8);
      return bytes;
    }
    case Tag::RustBuffer: {
      auto buffer = uint8array_to_rustbuffer(env, value, module->rustbuffer_from_bytes);
      if (!buffer) return std::unexpected(buffer.error());
      // Recorded before anything else can fail. The bytes below copy only the RustBuffer struct,
      // so they point to the same contents that `made` keeps track of.
      made.add(*buffer);
      std::vector<std::byte> bytes(sizeof(RustBuffer));
      std::memcpy(bytes.data(), &*buffer, sizeof(RustBuffer));
      return bytes;
    }
    case Tag::Struct: {
      napi_valuetype vt;
      if (napi_typeof(env, value, &vt) != napi_ok || vt != napi_object)
        return js_fail(std::string("expect Object, got: ") + type_name_of(env, value), napi_invalid_arg);
      // Passing `made` on puts buffers created for the struct's fields under the same release rule
      // as top-level arguments.
      return write_js_struct(env, value, type.name, module, &made);
    }
    default: break;
  }
  return js_fail("Unsupported fn pointer arg type: " + core::display(type));
}

JsResult<napi_value> call_fn_pointer(napi_env env, const napi_value* argv, size_t argc, const FnPointerBinding& b) {
  // A pointer into a library that a forced unload closed must not be reached, nor its
  // buffer functions used for the arguments.
  if (b.module->is_closed()) return js_fail(core::CoreError::unloading());
  // Lives outside the loop so that it covers all arguments: if the third conversion fails, the
  // buffers made for the first two are still held here when the function returns.
  ArgumentBuffers made(b.module->rustbuffer_free);
  std::vector<std::vector<std::byte>> arguments;
  arguments.reserve(b.arg_types->size());
  for (size_t i = 0; i < b.arg_types->size(); ++i) {
    // Too few arguments are an error, while extra ones are ignored because the loop runs over the
    // declared types.
    if (i >= argc) return js_fail("Arguments index out of range");
    auto bytes = write_js_to_fn_pointer_arg(env, (*b.arg_types)[i], argv[i], b.module, made);
    if (!bytes) return std::unexpected(bytes.error());
    arguments.push_back(std::move(*bytes));
  }
  // A refused call releases the buffers made for it; a call that happened handed them over.
  auto called = core::call_callback_ptr(*b.module, b.name, b.fn_ptr, std::move(arguments));
  if (!called) return js_fail(called.error());
  // Only after the success check: from here the callee owns the buffers, and releasing them here
  // too would free them twice.
  made.handed_over();
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  // JavaScript gets undefined after each successful call; no native return value is converted.
  return undefined;
}

// The entry point of every "fn_pointer_wrapper" function: the same argument gathering as a
// registered function's, around a call of the pointer.
constexpr napi_callback fn_pointer_trampoline = native_call_entry<FnPointerBinding, call_fn_pointer>;

}  // namespace

// The struct's declaration drives the loop, so the object must have a function for each declared
// field, and properties beyond those are ignored.
JsResult<void*> build_vtable_struct(napi_env env, const core::ModuleRef& module, const std::string& struct_name,
                                    napi_value object) {
  auto it = module->spec.structs.find(struct_name);
  if (it == module->spec.structs.end()) return js_fail(core::CoreError::unknown_struct(struct_name));
  std::vector<std::pair<std::string, void*>> fields;
  fields.reserve(it->second.size());
  for (const auto& field : it->second) {
    if (field.type.tag != Tag::Callback)
      return js_fail("VTable field '" + field.name + "' expected Callback, got " + core::display(field.type));
    napi_value value;
    // The lookup follows the prototype chain, so methods of a class instance are found as well as
    // own properties.
    napi_status st = napi_get_named_property(env, object, field.name.c_str(), &value);
    if (st != napi_ok) return js_fail("get_named_property error", st);
    napi_valuetype type;
    st = napi_typeof(env, value, &type);
    if (st != napi_ok) return js_fail("", st);
    if (type != napi_function)
      return js_fail("Object property '" + field.name + "' type mismatch. Expect value to be Function, but received " +
                         value_type_name(type),
                     napi_invalid_arg);
    auto code = make_callback_pointer(env, value, field.type.name, module);
    if (!code) return std::unexpected(code.error());
    // The pair carries the callback's name from the field's type, not the field's own name. Pairs
    // stay in declaration order.
    fields.emplace_back(field.type.name, *code);
  }
  auto instance = core::build_struct_instance(*module, struct_name, fields);
  if (!instance) return js_fail(instance.error());
  return *instance;
}

JsResult<napi_value> wrap_fn_pointer(napi_env env, void* fn_ptr, const std::string& callback_name,
                                     const core::ModuleRef& module) {
  // The callback's entry supplies the argument types, so an unknown name is refused before
  // anything is allocated.
  auto it = module->spec.callbacks.find(callback_name);
  if (it == module->spec.callbacks.end()) return js_fail("Unknown callback: " + callback_name);
  // The argument types are copied out of the spec once, and the finished binding then moves into
  // the JavaScript function that is returned.
  auto binding = std::make_unique<FnPointerBinding>(
      callback_name, std::make_shared<const std::vector<FfiType>>(it->second.args), module, fn_ptr);
  return make_owning_function(env, "fn_pointer_wrapper", NAPI_AUTO_LENGTH, fn_pointer_trampoline, std::move(binding));
}

}  // namespace quorrel::napi
