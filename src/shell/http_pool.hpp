#pragma once
// The HTTP client's handles, kept per origin so their connections stay alive for the next
// request to the same server. Internal to the client (shell/http_client.cpp).
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace pelmar::http {

// How long a handle may stay idle, and how many stay idle per origin.
inline constexpr auto kIdleLifetime = std::chrono::seconds(90);
inline constexpr std::size_t kIdlePerOrigin = 10;

// A handle for `origin` (scheme://host:port): an idle one, reset, or a new one; null when libcurl
// cannot make one. libcurl is initialised by the first call.
CURL* acquire_handle(const std::string& origin);
// Hands a finished handle back; past kIdlePerOrigin it is cleaned up.
void release_handle(const std::string& origin, CURL* handle);

}  // namespace pelmar::http
