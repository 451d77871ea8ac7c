/*
 * Lends out sets of libcurl connections by origin and runs single transfers on them. A request
 * acquires a set, makes an easy handle with new_transfer, drives it with run_transfer, cleans it
 * up, and then either releases the set for reuse or discards it. One process-wide pool holds the
 * idle sets behind a mutex; a lent set is in no list, so its borrower uses it without locking.
 */
#include "shell/http_pool.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "shell/http_client.hpp"

namespace pelmar::http {

struct Connections {
  CURLM* multi = nullptr;
  CURLSH* tls_sessions = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

// Also takes a null pointer or a half-made set. Easy handles that use the share must be cleaned up
// first, because curl_share_cleanup refuses a share still in use.
void close_connections(Connections* connections) {
  if (!connections) return;
  if (connections->multi) curl_multi_cleanup(connections->multi);
  if (connections->tls_sessions) curl_share_cleanup(connections->tls_sessions);
  delete connections;
}

Connections* new_connections() {
  auto* made = new Connections{curl_multi_init(), curl_share_init()};
  if (!made->multi || !made->tls_sessions ||
      curl_share_setopt(made->tls_sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    close_connections(made);
    return nullptr;
  }
  return made;
}

class ConnectionPool {
 public:
  ConnectionPool() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Connections* acquire(const std::string& origin) {
    std::vector<Connections*> expired;
    Connections* found = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Expired sets of every origin are gathered under the lock but closed after it, so that slow
      // closing does not hold up other threads. Ageing happens only here: an old set stays open
      // until the next acquire.
      collect_expired(Clock::now(), expired);
      auto it = idle_.find(origin);
      if (it != idle_.end() && !it->second.empty()) {
        found = it->second.back().connections;
        it->second.pop_back();
      }
    }
    for (Connections* old : expired) close_connections(old);
    return found ? found : new_connections();
  }

  void release(const std::string& origin, Connections* connections) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[origin];
      if (list.size() < kIdlePerOrigin) {
        list.push_back({connections, Clock::now()});
        return;
      }
    }
    close_connections(connections);
  }

 private:
  struct Idle {
    Connections* connections;
    Clock::time_point since;
  };

  void collect_expired(Clock::time_point now, std::vector<Connections*>& out) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& list = it->second;
      // A set idle for 89 s is kept and one idle for exactly 90 s goes. Origins left without sets
      // are then dropped from the map.
      auto keep = std::partition(list.begin(), list.end(), [&](const Idle& i) { return now - i.since < kIdleLifetime; });
      for (auto at = keep; at != list.end(); ++at) out.push_back(at->connections);
      list.erase(keep, list.end());
      it = list.empty() ? idle_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Idle>> idle_;
};

// Kept for the life of the process (never destroyed, so worker threads still in a transfer at
// exit never meet a torn-down pool).
ConnectionPool& pool() {
  static ConnectionPool* instance = new ConnectionPool();
  return *instance;
}

CURLcode transfer_error(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

Connections* acquire_connections(const std::string& origin) { return pool().acquire(origin); }
void release_connections(const std::string& origin, Connections* connections) { pool().release(origin, connections); }
void discard_connections(Connections* connections) { close_connections(connections); }

CURL* new_transfer(Connections& connections) {
  CURL* handle = curl_easy_init();
  // The handle is new each time, but TLS sessions live in the share, so a later transfer on the
  // same set can resume one.
  if (handle && curl_easy_setopt(handle, CURLOPT_SHARE, connections.tls_sessions) != CURLE_OK) {
    curl_easy_cleanup(handle);
    return nullptr;
  }
  return handle;
}

CURLcode run_transfer(Connections& connections, CURL* transfer) {
  if (CURLMcode added = curl_multi_add_handle(connections.multi, transfer); added != CURLM_OK) return transfer_error(added);
  // Stays an error unless libcurl reports the transfer done.
  CURLcode result = CURLE_RECV_ERROR;
  for (bool done = false; !done;) {
    int running = 0;
    if (CURLMcode code = curl_multi_perform(connections.multi, &running); code != CURLM_OK) {
      result = transfer_error(code);
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(connections.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == transfer) {
        // Copied at once, as the message does not outlive curl_multi_remove_handle.
        result = message->data.result;
        done = true;
      }
    }
    // No running transfer and no done message leaves CURLE_RECV_ERROR as the result.
    if (done || running == 0) break;
    // Waits for the socket or for libcurl's own next timeout (the transfer's time limits),
    // whichever comes first.
    if (CURLMcode code = curl_multi_poll(connections.multi, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
      result = transfer_error(code);
      break;
    }
  }
  // Every exit after a successful add passes here, so the set can take another transfer. A
  // connection that can be kept stays in the multi handle's cache.
  curl_multi_remove_handle(connections.multi, transfer);
  return result;
}

}  // namespace pelmar::http
