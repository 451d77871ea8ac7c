// gateway_rpc_wait round trips against a bare Beast client doing the same request-answer loop on
// the same fake gateway, and the frame rate through the connection task. Prints the ratios.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>

#include "common/uuid.hpp"
#include "gateway/gateway_client.hpp"
#include "support/fake_gateway.hpp"

namespace {

using namespace pelmar;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Counts "gateway:event" emits; wakes a waiter when a target is reached.
class CountingAppHandle : public AppHandle {
 public:
  // Runs on whichever thread delivers the event. fetch_add returns the count before this event, so
  // the 1 is added to compare the new count; just the event that lands exactly on the target pays
  // for the lock and the wake-up.
  void emit(const std::string& event, const json&) override {
    if (event != "gateway:event") return;
    if (count_.fetch_add(1, std::memory_order_relaxed) + 1 == target_.load(std::memory_order_relaxed)) {
      // Holding the mutex keeps the wake-up from falling between the waiter's check of the count
      // and its going to sleep, where it would be lost.
      std::lock_guard lock(mutex_);
      done_.notify_all();
    }
  }
  // There is no main loop here, so the work runs at once on the calling thread.
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int) override {}
  void restart() override {}

  // The target is a running total since construction, as the count is never reset. Set it before
  // sending, or the events could pass it unnoticed.
  void expect(std::uint64_t total) { target_ = total; }
  bool wait() {
    std::unique_lock lock(mutex_);
    // Returns at once if the target was already reached, and false if it is still short after 60
    // seconds.
    return done_.wait_for(lock, std::chrono::seconds(60), [&] { return count_.load() >= target_.load(); });
  }
  std::uint64_t count() const { return count_.load(); }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> target_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

// Filled by the benchmarks and read by main after they have ended; an absent key means that
// benchmark did not finish.
std::map<std::string, double> medians_us;
double frames_per_second = 0;

// Reorders the caller's samples, which is cheaper than a full sort. With an even count it gives
// the upper middle value: 4 samples use index 2.
double median_us(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// A fake gateway with the real client connected to it. A null connection tells the benchmarks that
// the set-up failed.
struct Connected {
  testing::FakeGateway server;
  std::shared_ptr<CountingAppHandle> app = std::make_shared<CountingAppHandle>();
  gateway::GatewayClientPtr client;
  std::unique_ptr<testing::FakeGateway::Connection> connection;

  Connected() {
    gateway::GatewayClientOptions options;
    options.probe_port = server.port();
    client = gateway::GatewayClient::create(gateway::GatewayConfig{.url = server.url(), .token = "t"}, options);
    // connect_gateway waits for the handshake, which this thread has to answer as the server, so
    // it runs on a thread of its own.
    auto pending = std::async(std::launch::async,
                              [&] { return gateway::connect_gateway(client, app, std::nullopt, std::nullopt); });
    connection = server.accept();
    if (connection) connection->accept_handshake();
    // The result is collected even when accept gave nothing, and a failed connect clears the
    // connection so that callers have one thing to check.
    if (!pending.get()) connection.reset();
  }
  // Runs before the members are destroyed, so the client disconnects while the fake gateway still
  // exists.
  ~Connected() { gateway::disconnect_gateway(*client); }
};

// A plain synchronous Beast client: writes the request frame, reads the answer.
class BareBeastClient {
 public:
  explicit BareBeastClient(std::uint16_t port) : ws_(io_) {
    namespace net = boost::asio;
    net::ip::tcp::resolver resolver(io_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/");
    ws_.text(true);
  }
  ~BareBeastClient() {
    // The socket is closed without a WebSocket closing handshake; an error at this point no longer
    // matters to the measurement.
    boost::beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }
  // Builds its frame with the same function and a fresh id, so the two sides differ in transport
  // and waiting, not in the request. It takes the next message as the answer without comparing
  // ids, which holds because one request is open at a time.
  json round_trip(const std::string& method, const json& params) {
    std::string frame = gateway::rpc_request_frame(uuid_v4(), method, params);
    ws_.write(boost::asio::buffer(frame));
    // read appends to the buffer, so without this the previous answer would still stand in front
    // of the new one and the parse would fail.
    buffer_.clear();
    ws_.read(buffer_);
    return json::parse(boost::beast::buffers_to_string(buffer_.data()));
  }

 private:
  // Must stay declared before ws_, which is constructed from it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
};

// gateway_rpc_wait and the bare client take turns on connections to the same fake gateway, with
// the same request and answer, so a change of the machine's load weighs on both alike.
void BM_RoundTrips(benchmark::State& state) {
  Connected link;
  if (!link.connection) return state.SkipWithError("connect failed");
  link.connection->answer_requests(json{{"ok", true}});
  BareBeastClient bare(link.server.port());
  auto bare_connection = link.server.accept();
  if (!bare_connection) return state.SkipWithError("accept failed");
  bare_connection->answer_requests(json{{"ok", true}});
  const json params = {{"n", 1}};
  std::vector<double> ours, anchor;
  for (auto _ : state) {
    auto start = Clock::now();
    auto answer = gateway::gateway_rpc_wait(*link.client, "bench.echo", params, 5);
    // One reading ends the first span and starts the second, so no time is lost between them.
    auto middle = Clock::now();
    auto bare_answer = bare.round_trip("bench.echo", params);
    auto end = Clock::now();
    // Checked after both spans are taken, so the check weighs on neither.
    if (!answer) return state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(bare_answer);
    ours.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    anchor.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  state.SetItemsProcessed(state.iterations());
  // The library may call this function several times with growing iteration counts; each call
  // overwrites the medians, so the last run's remain.
  medians_us["rpc_wait"] = median_us(ours);
  medians_us["bare"] = median_us(anchor);
  state.counters["rpc_wait_median_us"] = medians_us["rpc_wait"];
  state.counters["bare_median_us"] = medians_us["bare"];
}
// Real time is used because much of the work happens on other threads, whose CPU time the
// benchmark thread would not show.
BENCHMARK(BM_RoundTrips)->UseRealTime()->MinTime(4.0);

// Incoming event frames through the connection task to the page, per second.
void BM_ConnectionTaskFrames(benchmark::State& state) {
  Connected link;
  if (!link.connection) return state.SkipWithError("connect failed");
  const std::size_t batch = 20000;
  std::vector<std::string> frames(batch,
                                  R"({"event":"session.message","payload":{"role":"assistant","text":"hello there"},"type":"event"})");
  // Grows over the iterations to match the handle's count: the first batch waits for 20000 events,
  // the second for 40000.
  std::uint64_t total = 0;
  // Taken after the connection and the frames are ready, so neither counts towards the rate.
  const auto started = Clock::now();
  for (auto _ : state) {
    total += batch;
    link.app->expect(total);
    // A batch is done when its last event has reached the handle, not when the frames are sent, so
    // queued frames are part of the time.
    if (!link.connection->send_all(frames) || !link.app->wait()) return state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  frames_per_second = static_cast<double>(total) /
                      std::chrono::duration<double>(Clock::now() - started).count();
}
BENCHMARK(BM_ConnectionTaskFrames)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter on the command line can leave a benchmark out; count is asked first because
  // operator[] would insert a zero. Medians of 90 us and 60 us print a ratio of 1.50.
  if (medians_us.count("rpc_wait") && medians_us.count("bare") && medians_us["bare"] > 0)
    std::printf("gateway_rpc_wait median %.1f us, bare Beast client %.1f us: ratio %.2f (goal <= 1.5)\n",
                medians_us["rpc_wait"], medians_us["bare"], medians_us["rpc_wait"] / medians_us["bare"]);
  // A rate of 250000 frames per second prints as 250k/s and 2.50 of the goal.
  if (frames_per_second > 0)
    std::printf("frames through the connection task: %.0fk/s, %.2f of the goal of 100k/s\n", frames_per_second / 1000,
                frames_per_second / 100000);
  return 0;
}
