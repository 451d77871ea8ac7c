// quorrel's library description reader (read_spec) and the core's rules over what it read:
// argument slots, libffi types and call descriptions, struct layouts. The input is the
// description as JSON; a small stand-in for Node-API serves it to the reader as JavaScript
// values would be (objects, arrays, strings, booleans, numbers, null; a missing member reads
// as undefined).
#include <node_api.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <deque>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "slot.hpp"
#include "spec_reader.hpp"

namespace {

using nlohmann::json;

// Values made while one input is read: property-name lists, and the one undefined.
struct Heap {
  std::deque<json> made;
  json undefined = json(json::value_t::discarded);
};
Heap* heap = nullptr;

const json& value_of(napi_value value) { return *reinterpret_cast<const json*>(value); }
napi_value handle_of(const json& value) { return reinterpret_cast<napi_value>(const_cast<json*>(&value)); }

}  // namespace

extern "C" {

napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
  const json& v = value_of(value);
  switch (v.type()) {
    case json::value_t::discarded: *result = napi_undefined; break;
    case json::value_t::null: *result = napi_null; break;
    case json::value_t::boolean: *result = napi_boolean; break;
    case json::value_t::string: *result = napi_string; break;
    case json::value_t::object:
    case json::value_t::array: *result = napi_object; break;
    default: *result = napi_number; break;
  }
  return napi_ok;
}

napi_status napi_get_named_property(napi_env, napi_value object, const char* name, napi_value* result) {
  const json& v = value_of(object);
  if (v.is_discarded() || v.is_null()) return napi_object_expected;
  auto it = v.is_object() ? v.find(name) : v.end();
  *result = handle_of(v.is_object() && it != v.end() ? *it : heap->undefined);
  return napi_ok;
}

napi_status napi_has_named_property(napi_env, napi_value object, const char* name, bool* result) {
  const json& v = value_of(object);
  if (!v.is_object() && !v.is_array()) return napi_object_expected;
  *result = v.is_object() && v.contains(name);
  return napi_ok;
}

napi_status napi_get_element(napi_env, napi_value object, uint32_t index, napi_value* result) {
  const json& v = value_of(object);
  if (!v.is_object() && !v.is_array()) return napi_object_expected;
  *result = handle_of(v.is_array() && index < v.size() ? v[index] : heap->undefined);
  return napi_ok;
}

napi_status napi_is_array(napi_env, napi_value value, bool* result) {
  *result = value_of(value).is_array();
  return napi_ok;
}

napi_status napi_get_array_length(napi_env, napi_value value, uint32_t* result) {
  const json& v = value_of(value);
  if (!v.is_array()) return napi_array_expected;
  *result = static_cast<uint32_t>(v.size());
  return napi_ok;
}

napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buf, size_t bufsize, size_t* result) {
  const json& v = value_of(value);
  if (!v.is_string()) return napi_string_expected;
  const auto& text = v.get_ref<const std::string&>();
  if (!buf) {
    *result = text.size();
    return napi_ok;
  }
  if (bufsize == 0) return napi_invalid_arg;
  const size_t copied = std::min(text.size(), bufsize - 1);
  std::memcpy(buf, text.data(), copied);
  buf[copied] = '\0';
  if (result) *result = copied;
  return napi_ok;
}

napi_status napi_get_value_bool(napi_env, napi_value value, bool* result) {
  const json& v = value_of(value);
  if (!v.is_boolean()) return napi_boolean_expected;
  *result = v.get<bool>();
  return napi_ok;
}

napi_status napi_get_property_names(napi_env, napi_value object, napi_value* result) {
  const json& v = value_of(object);
  if (!v.is_object() && !v.is_array()) return napi_object_expected;
  json names = json::array();
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) names.push_back(key);
  } else {
    for (size_t i = 0; i < v.size(); ++i) names.push_back(std::to_string(i));
  }
  *result = handle_of(heap->made.emplace_back(std::move(names)));
  return napi_ok;
}

// The reader never throws into JavaScript or keeps state per environment; these are linked in
// with the error helpers only.
napi_status napi_is_exception_pending(napi_env, bool*) { return napi_generic_failure; }
napi_status napi_get_and_clear_last_exception(napi_env, napi_value*) { return napi_generic_failure; }
napi_status napi_throw(napi_env, napi_value) { return napi_generic_failure; }
napi_status napi_create_string_utf8(napi_env, const char*, size_t, napi_value*) { return napi_generic_failure; }
napi_status napi_create_error(napi_env, napi_value, napi_value, napi_value*) { return napi_generic_failure; }
napi_status napi_get_instance_data(node_api_basic_env, void**) { return napi_generic_failure; }
napi_status napi_set_instance_data(node_api_basic_env, void*, napi_finalize, void*) { return napi_generic_failure; }
napi_status napi_add_env_cleanup_hook(node_api_basic_env, napi_cleanup_hook, void*) { return napi_generic_failure; }
napi_status napi_release_threadsafe_function(napi_threadsafe_function, napi_threadsafe_function_release_mode) {
  return napi_generic_failure;
}

}  // extern "C"

namespace {

using namespace quorrel;

// False when the core refuses the signature, which ends a bind. A function's arguments must
// also have call slots; a callback's come from libffi.
bool check_signature(const std::vector<core::FfiType>& args, const core::FfiType& ret, bool has_status,
                     const core::StructMap& structs, core::FieldBudget& budget, bool needs_slots) {
  core::TypeOwner owner;
  auto arg_types = core::ffi_types_of(args, structs, owner, &budget);
  auto ret_type = core::ffi_type_of(ret, structs, owner, &budget);
  if (!arg_types || !ret_type) return false;
  ffi_cif cif{};
  if (!core::prep_cif(cif, *ret_type, std::move(*arg_types), owner, "fuzz")) return false;
  return !needs_slots || core::slot_layout(args, has_status).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = pelmar::fuzz::text_of(data, size);
  pelmar::fuzz::never_throws([&] {
    auto description = pelmar::parse_json_text(text);
    if (!description) return;
    Heap run;
    heap = &run;
    auto env = reinterpret_cast<napi_env>(&run);
    auto spec = napi::read_spec(env, handle_of(*description));
    if (!spec) {
      heap = nullptr;
      return;
    }
    // As a bind does: one field budget for the whole description, ended by the first refusal.
    core::FieldBudget budget;
    bool bound = true;
    for (const auto& [name, function] : spec->functions)
      bound = bound && check_signature(function.args, function.ret, function.has_rust_call_status, spec->structs,
                                       budget, true);
    for (const auto& [name, callback] : spec->callbacks)
      bound = bound && check_signature(callback.args, callback.ret, callback.has_rust_call_status, spec->structs,
                                       budget, false);
    for (const auto& [name, fields] : spec->structs)
      bound = bound && core::compute_struct_layout(name, spec->structs, &budget).has_value();
    pelmar::fuzz::require(!bound || budget.used <= core::kMaxDescriptionFields,
                          "a description over the field budget was bound");
    heap = nullptr;
  });
  return 0;
}
