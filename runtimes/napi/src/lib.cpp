// The add-on's face towards Node.js: the module export and the class UniffiNativeModule with
// its static open and its register and unload methods.
#include <node_api.h>

#include <atomic>
#include <string>

#include "buffers.hpp"
#include "calls.hpp"
#include "functions.hpp"
#include "js_error.hpp"
#include "lifecycle.hpp"
#include "module.hpp"
#include "spec_reader.hpp"

namespace quorrel::napi {

namespace {

constexpr const char* kClassName = "UniffiNativeModule";

// The native record behind each instance.
struct Instance {
  // Kept from open because register binds the library by this path.
  std::string path;
  core::ModuleRef module;
};

thread_local bool t_factory = false;  // set while open creates an instance on this thread

void finalize_instance(napi_env, void* data, void*) { delete static_cast<Instance*>(data); }

void noop_release_hook(std::uintptr_t) {}

// One call from JavaScript, cut down to what the methods here use: a single argument and the
// receiver.
struct Call {
  napi_value arg;
  size_t argc;
  napi_value self;
};

JsResult<Call> read_call(napi_env env, napi_callback_info info) {
  Call c{};
  // Going in, argc is the room for arguments; coming out, it is the number passed. Arguments after
  // the first are ignored.
  c.argc = 1;
  napi_status st = napi_get_cb_info(env, info, &c.argc, &c.arg, &c.self, nullptr);
  if (st != napi_ok) return js_fail("Failed to initialize napi function call.", st);
  // A missing argument reads as undefined, so unload() and unload(undefined) behave alike.
  if (c.argc == 0) napi_get_undefined(env, &c.arg);
  return c;
}

// The returned pointer stays owned by the JavaScript object and is valid only while that object is
// alive, as it is during a call on it. A null record is reported as napi_invalid_arg, since the
// status itself would say Ok.
JsResult<Instance*> unwrap(napi_env env, napi_value self) {
  void* data = nullptr;
  napi_status st = napi_unwrap(env, self, &data);
  if (st != napi_ok || !data)
    return js_fail("Failed to unwrap exclusive reference of `UniffiNativeModule` type from napi value",
                   st != napi_ok ? st : napi_invalid_arg);
  return static_cast<Instance*>(data);
}

// Refuses `new` from JavaScript: only open raises t_factory. The object returned here has no
// record yet; open wraps one onto it afterwards.
napi_value constructor(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  size_t argc = 0;
  if (!t_factory) {
    napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
    return nullptr;
  }
  napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr);
  return self;
}

JsResult<napi_value> open(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info);
  if (!call) return std::unexpected(call.error());
  auto path = to_utf8(env, call->arg);
  // Builds a message that shows the rejected value: for the number 42 it reads "expect String,
  // got: Number (42)". A Symbol cannot be coerced to a string and is shown as "?".
  if (!path) {
    napi_value shown;
    std::string value = "?";
    if (napi_coerce_to_string(env, call->arg, &shown) == napi_ok) value = to_utf8(env, shown).value_or("?");
    // Coercion can run a toString that throws. That exception must be cleared, or throw_error
    // would throw it again in place of the message built here.
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);  // a value that cannot even be shown
    }
    return js_fail(std::string("expect String, got: ") + type_name_of(env, call->arg) + " (" + value + ")",
                   path.error().status);
  }
  // Proves that the library loads; this load reference is kept for the life of the process.
  if (auto handle = core::open_library(*path); !handle) return js_fail(handle.error());
  auto* record = new Instance{std::move(*path), nullptr};
  napi_value object;
  // Raised only around napi_new_instance, which runs the constructor before it returns. Being
  // thread-local, the flag does not let a Worker on another thread construct instances meanwhile.
  t_factory = true;
  // open is a static method, so its receiver is the class to instantiate.
  napi_status st = napi_new_instance(env, call->self, 0, nullptr, &object);
  t_factory = false;
  if (st != napi_ok) {
    // No JavaScript object owns the record before napi_wrap succeeds, so each failure up to then
    // must delete it.
    delete record;
    bool pending = false;
    // Passing on the pending status keeps the exception that is already there.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return js_fail("", napi_pending_exception);
    return js_fail("Failed to create instance of class `UniffiNativeModule`", st);
  }
  st = napi_wrap(env, object, record, finalize_instance, nullptr, nullptr);
  if (st != napi_ok) {
    delete record;
    return js_fail("Failed to initialize class `UniffiNativeModule`", st);
  }
  return object;
}

// Binds the library to a spec and returns an object with one JavaScript function per declared
// name. The instance takes the module only as the last step, so a failure on the way leaves
// whatever module it held before.
JsResult<napi_value> register_spec(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info);
  if (!call) return std::unexpected(call.error());
  auto instance = unwrap(env, call->self);
  if (!instance) return std::unexpected(instance.error());
  // The environment's callback state and its clean-up hook, once per environment.
  if (auto callbacks = env_callbacks(env); !callbacks) return std::unexpected(callbacks.error());

  auto spec = read_spec(env, call->arg);
  if (!spec) return std::unexpected(spec.error());
  auto module = core::bind_module((*instance)->path, std::move(*spec), noop_release_hook, 0);
  if (!module) return js_fail(module.error());

  auto functions = read_object(env, call->arg, "functions");
  if (!functions) return std::unexpected(functions.error());
  napi_value result;
  napi_status st = napi_create_object(env, &result);
  if (st != napi_ok) return js_fail("", st);
  // One capacity Symbol serves the whole registration: the functions and both RustBuffer helpers
  // receive the same one.
  auto registration = create_capacity_symbol(env);
  if (!registration) return std::unexpected(registration.error());
  auto names = property_names(env, *functions);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    const core::BoundFunction* fn = core::find_function(**module, name);
    if (!fn) return js_fail("Function not found in module: " + name);
    // `fn` points into the module, so the binding carries its own module reference to keep the
    // pointer valid for as long as the JavaScript function exists.
    auto js = make_js_function(env, name, FunctionBinding{name, *module, fn, *registration, fn->has_rust_call_status});
    if (!js) return std::unexpected(js.error());
    st = napi_set_named_property(env, result, name.c_str(), *js);
    if (st != napi_ok) return js_fail("", st);
  }
  // Added after the loop, so a declared function named rustbuffer_alloc or rustbuffer_free is
  // replaced by the helper.
  auto alloc = make_rustbuffer_alloc_function(env, *module, *registration);
  if (!alloc) return std::unexpected(alloc.error());
  if ((st = napi_set_named_property(env, result, "rustbuffer_alloc", *alloc)) != napi_ok) return js_fail("", st);
  auto release = make_rustbuffer_free_function(env, *module, *registration);
  if (!release) return std::unexpected(release.error());
  if ((st = napi_set_named_property(env, result, "rustbuffer_free", *release)) != napi_ok) return js_fail("", st);
  (*instance)->module = std::move(*module);
  return result;
}

JsResult<napi_value> unload(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info);
  if (!call) return std::unexpected(call.error());
  auto instance = unwrap(env, call->self);
  if (!instance) return std::unexpected(instance.error());
  napi_valuetype type;
  napi_status st = napi_typeof(env, call->arg, &type);
  if (st != napi_ok) return js_fail("Failed to detect napi value type", st);
  bool force = false;
  // Options may be left out or null; both mean a soft unload.
  if (type != napi_undefined && type != napi_null) {
    napi_value value;
    napi_valuetype force_type;
    // Only a real boolean counts: {force: true} forces, while {force: 1} leaves `force` false.
    if (napi_get_named_property(env, call->arg, "force", &value) == napi_ok &&
        napi_typeof(env, value, &force_type) == napi_ok && force_type == napi_boolean)
      napi_get_value_bool(env, value, &force);
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored;  // a throwing getter counts as no force, like any failed read
      napi_get_and_clear_last_exception(env, &ignored);
    }
  }
  // Taken out only after the options are read, because a `force` getter can run JavaScript that
  // calls register or unload itself. The instance is emptied before the unload starts, and a
  // second unload finds no module and just returns undefined.
  core::ModuleRef module = std::move((*instance)->module);
  (*instance)->module.reset();
  if (module) {
    if (force) core::force_unload(*module);
    else core::soft_unload(*module);
  }
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value init(napi_env env, napi_value exports) {
  // The same attributes a plain assignment would give, so scripts can list, replace or delete the
  // methods.
  const napi_property_attributes method =
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  // The order matters: the first entry goes to the class definition as a static, and the two after
  // it go onto the prototype.
  napi_property_descriptor members[] = {
      {"open", nullptr, js_entry<open>, nullptr, nullptr, nullptr, napi_static, nullptr},
      {"register", nullptr, js_entry<register_spec>, nullptr, nullptr, nullptr, method, nullptr},
      {"unload", nullptr, js_entry<unload>, nullptr, nullptr, nullptr, method, nullptr},
  };
  // The methods go on the prototype as plain properties rather than through the class
  // definition, which would give them a receiver check that throws before our own message.
  napi_value cls, prototype;
  // Each later step runs only if the one before succeeded, so `cls` and `prototype` are not read
  // before they are set.
  napi_status st = napi_define_class(env, kClassName, NAPI_AUTO_LENGTH, constructor, nullptr, 1, members, &cls);
  if (st == napi_ok) st = napi_get_named_property(env, cls, "prototype", &prototype);
  // With no receiver check here, a method called on a foreign object gets as far as unwrap, which
  // reports the failure.
  if (st == napi_ok) st = napi_define_properties(env, prototype, 2, members + 1);
  if (st != napi_ok) {
    throw_error(env, JsError{"Failed to define class `UniffiNativeModule`", st});
    return nullptr;
  }
  napi_ref keep;
  napi_create_reference(env, cls, 1, &keep);  // the class lives as long as the environment
  st = napi_set_named_property(env, exports, kClassName, cls);
  if (st != napi_ok) {
    throw_error(env, JsError{"Failed to export `UniffiNativeModule`", st});
    return nullptr;
  }
  return exports;
}

}  // namespace

}  // namespace quorrel::napi

// Node.js looks this symbol up by name, so it needs C linkage and default visibility. It runs for
// each environment that loads the add-on, so every Worker gets a class of its own.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return quorrel::napi::init(env, exports);
}
