#pragma once
// RustBuffer and ForeignBytes marshalling, and the two buffer functions of a registration.
#include <node_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "js_error.hpp"
#include "module.hpp"

namespace quorrel::napi {

// What one register call shares between its functions: the capacity-hint Symbol and the
// native buffers this registration handed to JavaScript as views and that are not yet freed.
// Touched on the JavaScript thread only; the reference is deleted with the last holder.
struct Registration {
  struct LiveView {
    std::uint64_t capacity;
    std::size_t length;
  };
  napi_env env = nullptr;
  napi_ref symbol = nullptr;
  std::unordered_map<const std::uint8_t*, LiveView> live_views;

  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();
};
using RegistrationRef = std::shared_ptr<Registration>;

JsResult<RegistrationRef> create_capacity_symbol(napi_env env);

JsResult<napi_value> rustbuffer_to_uint8array(napi_env env, const core::RustBuffer& buffer, Registration& registration);
JsResult<core::RustBuffer> uint8array_to_rustbuffer(napi_env env, napi_value value, void* rustbuffer_from_bytes);
JsResult<core::RustBuffer> call_rustbuffer_from_bytes(const void* data, std::uint64_t length, void* rustbuffer_from_bytes);
JsResult<core::RustBuffer> call_rustbuffer_alloc(std::uint64_t size, void* rustbuffer_alloc);
// Releases a native buffer through the library; the status outcome is ignored.
void call_rustbuffer_free(const core::RustBuffer& buffer, void* rustbuffer_free);
JsResult<napi_value> copy_to_uint8array(napi_env env, const void* data, std::size_t length);
JsResult<napi_value> external_uint8array(napi_env env, void* data, std::size_t length);
std::optional<std::uint64_t> read_capacity_hint(const Registration& registration, napi_env env, napi_value value);

// RustBuffers made for one call's arguments, released again if the call does not happen.
class ArgumentBuffers {
 public:
  explicit ArgumentBuffers(void* rustbuffer_free) : free_(rustbuffer_free) {}
  ArgumentBuffers(const ArgumentBuffers&) = delete;
  ArgumentBuffers& operator=(const ArgumentBuffers&) = delete;
  ~ArgumentBuffers() {
    if (!handed_over_ && free_)
      for (const auto& b : buffers_) call_rustbuffer_free(b, free_);
  }
  void add(const core::RustBuffer& b) {
    if (b.data || b.capacity) buffers_.push_back(b);
  }
  void handed_over() { handed_over_ = true; }

 private:
  void* free_;
  std::vector<core::RustBuffer> buffers_;
  bool handed_over_ = false;
};

JsResult<napi_value> make_rustbuffer_alloc_function(napi_env env, core::ModuleRef module, RegistrationRef registration);
JsResult<napi_value> make_rustbuffer_free_function(napi_env env, core::ModuleRef module, RegistrationRef registration);

}  // namespace quorrel::napi
