/*
 * Turns a JavaScript description object into a core::ModuleSpec. Small readers fetch one property,
 * check its JavaScript type and convert it; read_signature and read_ffi_type combine them, and
 * read_spec runs them over the symbols, functions, callbacks and structs in that order. Errors
 * travel up as JsResult values and, but for a callback's outReturn, the first one ends the read,
 * so the caller gets a whole spec or one error. Names inside types are stored as text and not
 * looked up against the tables here.
 */
#include "spec_reader.hpp"

namespace quorrel::napi {

using core::FfiType;
using core::Tag;

namespace {

// "inner" chains deeper than this are taken for a description that refers back to itself.
constexpr int kMaxInnerDepth = 64;

// Node-API reports null as napi_null and an array as napi_object, so the Object checks built on
// this refuse null but let arrays through. Where the difference matters, array_length checks
// further.
JsResult<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type;
  napi_status st = napi_typeof(env, value, &type);
  if (st != napi_ok) return js_fail("Failed to detect napi value type", st);
  return type;
}

// Returns the bare std::unexpected, which converts to a JsResult of whatever type the calling
// reader returns.
std::unexpected<JsError> mismatch(const char* key, const char* expected, napi_valuetype actual) {
  return js_fail(std::string("Object property '") + key + "' type mismatch. Expect value to be " + expected +
                     ", but received " + value_type_name(actual),
                 napi_invalid_arg);
}

// An index with no element reads as undefined without a failed status, so it is the type check
// that refuses holes in the array.
JsResult<napi_value> element_object(napi_env env, napi_value array, uint32_t index) {
  napi_value element;
  napi_status st = napi_get_element(env, array, index, &element);
  if (st != napi_ok) return js_fail("", st);
  auto type = type_of(env, element);
  if (!type) return std::unexpected(type.error());
  if (*type != napi_object) return js_fail(std::string("expect Object, got: ") + value_type_name(*type), napi_invalid_arg);
  return element;
}

// The array check comes first so that a plain object gets its own message and the
// napi_array_expected status, not the bare error of a failed length read.
JsResult<uint32_t> array_length(napi_env env, napi_value value) {
  bool is_array = false;
  napi_status st = napi_is_array(env, value, &is_array);
  if (st != napi_ok) return js_fail("", st);
  if (!is_array) return js_fail("Object is not array", napi_array_expected);
  uint32_t length = 0;
  st = napi_get_array_length(env, value, &length);
  if (st != napi_ok) return js_fail("", st);
  return length;
}

JsResult<bool> has_named(napi_env env, napi_value object, const char* key) {
  bool has = false;
  napi_status st = napi_has_named_property(env, object, key, &has);
  if (st != napi_ok) return js_fail("napi_has_named_property error", st);
  return has;
}

// Property names go back to Node-API as C strings, which end at the first nul. A key "a\0b" would
// then be read as "a", another property, so it is refused here with position 1.
JsResult<void> check_name(const std::string& name) {
  if (auto pos = name.find('\0'); pos != std::string::npos)
    return js_fail("nul byte found in provided data at position: " + std::to_string(pos));
  return {};
}

JsResult<FfiType> read_ffi_type_at(napi_env env, napi_value object, int depth) {
  // The outermost type has depth 0 and each "inner" adds one, so 64 nested levels pass and the
  // 65th fails. Without the limit an object whose "inner" is itself would recurse until the stack
  // ran out.
  if (depth > kMaxInnerDepth)
    return js_fail("FfiType \"inner\" nested deeper than " + std::to_string(kMaxInnerDepth) + " levels");
  auto tag = read_string(env, object, "tag");
  if (!tag) return std::unexpected(tag.error());
  // The text is matched against the name of each tag value from 0 to kTagCount - 1. A new tag is
  // found only if its value falls inside that run and core::tag_name knows it.
  for (int i = 0; i < core::kTagCount; ++i) {
    auto t = static_cast<Tag>(i);
    if (*tag != core::tag_name(t)) continue;
    // These two kinds refer to an entry of the callbacks or structs by name. The name is kept as
    // given, so a name without an entry first shows up when something looks it up.
    if (t == Tag::Callback || t == Tag::Struct) {
      auto name = read_string(env, object, "name");
      if (!name) return std::unexpected(name.error());
      return FfiType(t, std::move(*name));
    }
    // The pointed-to type is read completely before the wrapper is built around it. A Reference to
    // a Reference to UInt8 makes three calls, at depths 0, 1 and 2, and the result is assembled
    // from the innermost outward.
    if (t == Tag::Reference || t == Tag::MutReference) {
      auto inner_object = read_object(env, object, "inner");
      if (!inner_object) return std::unexpected(inner_object.error());
      auto inner = read_ffi_type_at(env, *inner_object, depth + 1);
      if (!inner) return inner;
      return FfiType(t, std::move(*inner));
    }
    return FfiType(t);
  }
  return js_fail("Unknown FfiType tag: " + *tag);
}

// What functions and callbacks have in common; read_spec moves the parts into the spec type of
// each.
struct Signature {
  std::vector<FfiType> args;
  FfiType ret;
  bool has_status = false;
};

// The parts are read in the order args, ret, hasRustCallStatus, so an entry with several mistakes
// reports the earliest of these. All three are required: a missing one reads as undefined and
// fails its type check.
JsResult<Signature> read_signature(napi_env env, napi_value entry) {
  Signature sig;
  // An array passes the Object check of read_object, and array_length then refuses anything that
  // is not an array.
  auto args = read_object(env, entry, "args");
  if (!args) return std::unexpected(args.error());
  auto count = array_length(env, *args);
  if (!count) return std::unexpected(count.error());
  for (uint32_t i = 0; i < *count; ++i) {
    auto element = element_object(env, *args, i);
    if (!element) return std::unexpected(element.error());
    auto type = read_ffi_type(env, *element);
    if (!type) return std::unexpected(type.error());
    sig.args.push_back(std::move(*type));
  }
  auto ret_object = read_object(env, entry, "ret");
  if (!ret_object) return std::unexpected(ret_object.error());
  auto ret = read_ffi_type(env, *ret_object);
  if (!ret) return std::unexpected(ret.error());
  sig.ret = std::move(*ret);
  auto status = read_bool(env, entry, "hasRustCallStatus");
  if (!status) return std::unexpected(status.error());
  sig.has_status = *status;
  return sig;
}

}  // namespace

JsResult<std::string> to_utf8(napi_env env, napi_value value) {
  size_t length = 0;
  // With a null buffer the call only reports the length in UTF-8 bytes, without the terminating
  // nul.
  napi_status st = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (st != napi_ok) return js_fail("", st);
  std::string out(length, '\0');
  // The capacity passed must count the nul that Node-API writes after the text. For "é" the first
  // call gives 2, so 3 is passed, and the nul lands on the terminator std::string already keeps
  // behind its two bytes. With a capacity of 2 the text would be cut short.
  st = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  if (st != napi_ok) return js_fail("", st);
  out.resize(length);
  return out;
}

// A missing property is no failure here: it gives undefined, and the typed readers turn that into
// a mismatch error.
JsResult<napi_value> get_named(napi_env env, napi_value object, const char* key) {
  napi_value value;
  napi_status st = napi_get_named_property(env, object, key, &value);
  if (st != napi_ok) return js_fail("get_named_property error", st);
  return value;
}

JsResult<napi_value> read_object(napi_env env, napi_value object, const char* key) {
  auto value = get_named(env, object, key);
  if (!value) return value;
  auto type = type_of(env, *value);
  if (!type) return std::unexpected(type.error());
  if (*type != napi_object) return mismatch(key, "Object", *type);
  return value;
}

JsResult<std::string> read_string(napi_env env, napi_value object, const char* key) {
  auto value = get_named(env, object, key);
  if (!value) return std::unexpected(value.error());
  auto type = type_of(env, *value);
  if (!type) return std::unexpected(type.error());
  if (*type != napi_string) return mismatch(key, "String", *type);
  return to_utf8(env, *value);
}

// Only a real Boolean is taken. Truthy values such as 1 or "true" are a mismatch and are not
// converted.
JsResult<bool> read_bool(napi_env env, napi_value object, const char* key) {
  auto value = get_named(env, object, key);
  if (!value) return std::unexpected(value.error());
  auto type = type_of(env, *value);
  if (!type) return std::unexpected(type.error());
  if (*type != napi_boolean) return mismatch(key, "Boolean", *type);
  bool out = false;
  napi_status st = napi_get_value_bool(env, *value, &out);
  if (st != napi_ok) return js_fail("", st);
  return out;
}

// The order of the names is the order in which read_entries visits the entries, and so decides
// which of several bad entries is reported.
JsResult<std::vector<std::string>> property_names(napi_env env, napi_value object) {
  napi_value names;
  napi_status st = napi_get_property_names(env, object, &names);
  if (st != napi_ok) return js_fail("", st);
  uint32_t count = 0;
  st = napi_get_array_length(env, names, &count);
  if (st != napi_ok) return js_fail("", st);
  std::vector<std::string> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key;
    st = napi_get_element(env, names, i, &key);
    if (st != napi_ok) return js_fail("", st);
    auto text = to_utf8(env, key);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

JsResult<FfiType> read_ffi_type(napi_env env, napi_value object) { return read_ffi_type_at(env, object, 0); }

namespace {

enum class Presence { Required, Optional };

// Reads each entry of the object of objects at `key` with `read(name, entry)`, the name checked
// first; an optional key may be missing.
template <class Read>
JsResult<void> read_entries(napi_env env, napi_value spec, const char* key, Presence presence, Read&& read) {
  // Optional forgives only an absent key. A key that is present but holds undefined or null goes
  // on to read_object and fails there.
  if (presence == Presence::Optional) {
    auto has = has_named(env, spec, key);
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
  }
  auto table = read_object(env, spec, key);
  if (!table) return std::unexpected(table.error());
  auto names = property_names(env, *table);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    // Must precede the lookup below, which passes the name as a C string.
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto entry = read_object(env, *table, name.c_str());
    if (!entry) return std::unexpected(entry.error());
    if (auto ok = read(name, *entry); !ok) return ok;
  }
  return {};
}

}  // namespace

JsResult<core::ModuleSpec> read_spec(napi_env env, napi_value spec) {
  core::ModuleSpec out;
  auto symbols = read_object(env, spec, "symbols");
  if (!symbols) return std::unexpected(symbols.error());
  // Each pair holds a pointer into `out`, so copying the pair in the loop still writes to the spec
  // itself. All three names are required strings.
  for (auto [key, target] : {std::pair{"rustbuffer_alloc", &out.rustbuffer_alloc},
                             std::pair{"rustbuffer_free", &out.rustbuffer_free},
                             std::pair{"rustbuffer_from_bytes", &out.rustbuffer_from_bytes}}) {
    auto name = read_string(env, *symbols, key);
    if (!name) return std::unexpected(name.error());
    *target = std::move(*name);
  }

  // The lambdas hold `out` by reference, which is sound because read_entries calls them before it
  // returns and keeps none of them.
  auto read_function = [&](const std::string& name, napi_value entry) -> JsResult<void> {
    auto sig = read_signature(env, entry);
    if (!sig) return std::unexpected(sig.error());
    out.functions.insert_or_assign(name, core::FunctionSpec{std::move(sig->args), std::move(sig->ret), sig->has_status});
    return {};
  };
  if (auto ok = read_entries(env, spec, "functions", Presence::Required, read_function); !ok) return std::unexpected(ok.error());

  auto read_callback = [&](const std::string& name, napi_value entry) -> JsResult<void> {
    auto sig = read_signature(env, entry);
    if (!sig) return std::unexpected(sig.error());
    // The result is not checked as the others are: a missing outReturn reads as undefined,
    // read_bool refuses it, and value_or makes that false.
    auto out_return = read_bool(env, entry, "outReturn");
    out.callbacks.insert_or_assign(
        name, core::CallbackSpec{std::move(sig->args), std::move(sig->ret), sig->has_status, out_return.value_or(false)});
    return {};
  };
  if (auto ok = read_entries(env, spec, "callbacks", Presence::Optional, read_callback); !ok) return std::unexpected(ok.error());

  // Here the entry itself is the array of fields; it gets past read_object because arrays count as
  // objects. The vector keeps the array's order, which becomes the field order of the struct, and
  // an empty array gives a struct without fields.
  auto read_struct = [&](const std::string& name, napi_value fields_value) -> JsResult<void> {
    auto count = array_length(env, fields_value);
    if (!count) return std::unexpected(count.error());
    std::vector<core::StructField> fields;
    for (uint32_t i = 0; i < *count; ++i) {
      auto element = element_object(env, fields_value, i);
      if (!element) return std::unexpected(element.error());
      auto field_name = read_string(env, *element, "name");
      if (!field_name) return std::unexpected(field_name.error());
      auto type_object = read_object(env, *element, "type");
      if (!type_object) return std::unexpected(type_object.error());
      auto type = read_ffi_type(env, *type_object);
      if (!type) return std::unexpected(type.error());
      fields.push_back({std::move(*field_name), std::move(*type)});
    }
    out.structs.insert_or_assign(name, std::move(fields));
    return {};
  };
  if (auto ok = read_entries(env, spec, "structs", Presence::Optional, read_struct); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace quorrel::napi
