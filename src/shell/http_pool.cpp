#include "shell/http_pool.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "shell/http_client.hpp"

namespace pelmar::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's connection caches live in the handles, so finished handles are kept per origin and
// handed to the next request to the same origin. DNS answers and TLS sessions are shared by all.
class HandlePool {
 public:
  HandlePool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURL* acquire(const std::string& origin) {
    std::vector<CURL*> expired;
    CURL* handle = nullptr;
    {
      std::lock_guard lock(mutex_);
      collect_expired(Clock::now(), expired);
      auto it = idle_.find(origin);
      if (it != idle_.end() && !it->second.empty()) {
        handle = it->second.back().handle;
        it->second.pop_back();
      }
    }
    for (CURL* h : expired) curl_easy_cleanup(h);
    if (handle) {
      curl_easy_reset(handle);
      return handle;
    }
    handle = curl_easy_init();
    if (handle) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    return handle;
  }

  void release(const std::string& origin, CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[origin];
      if (list.size() < kIdlePerOrigin) {
        list.push_back({handle, Clock::now()});
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  std::size_t idle_count() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [origin, list] : idle_) n += list.size();
    return n;
  }

 private:
  struct Idle {
    CURL* handle;
    Clock::time_point since;
  };

  void collect_expired(Clock::time_point now, std::vector<CURL*>& out) {
    for (auto& [origin, list] : idle_) {
      auto keep = std::partition(list.begin(), list.end(), [&](const Idle& i) { return now - i.since < kIdleLifetime; });
      for (auto it = keep; it != list.end(); ++it) out.push_back(it->handle);
      list.erase(keep, list.end());
    }
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HandlePool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HandlePool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Idle>> idle_;
};

// Kept for the life of the process (never destroyed, so worker threads still in a transfer at
// exit never meet a torn-down pool).
HandlePool& pool() {
  static HandlePool* instance = new HandlePool();
  return *instance;
}

}  // namespace

CURL* acquire_handle(const std::string& origin) { return pool().acquire(origin); }
void release_handle(const std::string& origin, CURL* handle) { pool().release(origin, handle); }
std::size_t idle_handle_count() { return pool().idle_count(); }

}  // namespace pelmar::http
