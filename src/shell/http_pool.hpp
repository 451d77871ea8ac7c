#pragma once
// The HTTP client's pool of connections, kept per origin so they stay alive for the next request
// to the same server. Internal to the client (shell/http_client.cpp).
//
// What is pooled is a libcurl multi handle, whose cache holds the connections and DNS answers,
// with a share for TLS sessions; never an easy handle: every request and every redirect hop gets
// a fresh easy handle, since reusing one lets a server's answer reach freed memory inside libcurl
// (7.88). A pooled set of connections is lent to one request at a time, as a multi handle is
// used by one thread at a time.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace pelmar::http {

// How long a pooled connection may stay idle, and how many sets stay idle per origin.
inline constexpr auto kIdleLifetime = std::chrono::seconds(90);
inline constexpr std::size_t kIdlePerOrigin = 10;

struct Connections;

// The connections kept for `origin` (scheme://host:port): an idle set, or a new one; null when
// libcurl cannot make one. libcurl is initialised by the first call.
Connections* acquire_connections(const std::string& origin);
// Hands the set back once its transfer is over; past kIdlePerOrigin it is closed.
void release_connections(const std::string& origin, Connections* connections);
// Closes the set's connections (one left mid-response, or after a failure).
void discard_connections(Connections* connections);

// A fresh easy handle for one transfer over `connections`; null when libcurl cannot make one.
CURL* new_transfer(Connections& connections);
// Runs the transfer to its end on `connections` (as curl_easy_perform would) and answers its
// result. The handle can then be read for its info and cleaned up.
CURLcode run_transfer(Connections& connections, CURL* transfer);

}  // namespace pelmar::http
