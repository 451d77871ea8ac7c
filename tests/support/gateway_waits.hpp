#pragma once
// Waits of the connect tests, each with a time limit, so a connect that hangs fails its test
// instead of stopping it.
#include "gateway/gateway_client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pelmar::testing {

// Polls `done` until it holds or `limit` passed; answers whether it held.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs connect_gateway on a thread of its own: nothing when it has not answered within `limit`
// (the thread is then left to end by itself).
inline std::optional<Result<std::string>> connect_within(const gateway::GatewayClientPtr& client,
                                                         const std::shared_ptr<AppHandle>& app,
                                                         std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  std::thread([client, app, answer] {
    answer->set_value(gateway::connect_gateway(client, app, std::nullopt, std::nullopt));
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace pelmar::testing
