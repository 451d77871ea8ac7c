// The bundled gateway's start as the user waits for it, side by side in one run: a steady start
// (the anchor), the start after one of the program's own edits of openclaw.json (an edit that
// changes nothing; goal within 1.05x), a start with WeCom configured, the compile cache's file
// count after each WeCom start, and how long connect_gateway answers after the gateway's own
// "ready" line and after its ready endpoint first answered 200 (goal under 200 ms), and the gap
// between those two, in which the gateway answers nothing.
//   build/release/bench/gateway_start_kinds_bench [rounds=3] [wecom_starts=10]
// Each start is connect_gateway from the call on a stopped gateway to "connected". The gateway is
// stopped with SIGTERM between starts, so it writes its compile cache as it does when it ends.
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <optional>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include "bench_home.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/gateway_temp.hpp"
#include "gateway/supervisor.hpp"
#include "gateway_config/config_commands.hpp"
#include "platform/port_holders.hpp"
#include "platform/processes.hpp"
#include "support/real_gateway.hpp"
#include "support/temp_dir.hpp"
#include "shell/http_client.hpp"

namespace {

using namespace pelmar;
using namespace pelmar::bench;
namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

struct StartFigure {
  double start_ms = -1;        // connect_gateway on a stopped gateway, to "connected"
  double after_ready_ms = -1;  // its answer after the gateway's "ready" line
  double after_answer_ms = -1;  // its answer after the gateway first answered that it is ready
  double line_to_answer_ms = -1;  // the gateway's "ready" line to that first answer
};

// The moment the gateway's ready endpoint first answers 200, looked at every 10 ms beside the
// program's own connect: when a client can first learn that the gateway is ready.
class FirstReadyAnswer {
 public:
  FirstReadyAnswer()
      : thread_([this] {
          while (!stop_) {
            auto answer = http::perform({.url = fmt::format("http://127.0.0.1:{}/readyz", gateway::kGatewayPort),
                                         .connect_timeout = std::chrono::milliseconds(500),
                                         .total_timeout = std::chrono::seconds(30),
                                         .max_redirects = 0});
            if (answer && answer->status == 200) {
              at_ = SystemClock::now();
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~FirstReadyAnswer() { (void)at(); }
  // Waits for the look under way to end.
  std::optional<SystemClock::time_point> at() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return at_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::optional<SystemClock::time_point> at_;
  std::thread thread_;
};

std::uintmax_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The time of the gateway's "[gateway] ready" line written after `offset` of its log.
std::optional<SystemClock::time_point> ready_line_time(const fs::path& log, std::uintmax_t offset) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(offset));
  static const std::regex ansi("\x1b\\[[0-9;]*m");
  static const std::regex ready(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})\+00:00 \[gateway\] ready\s*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    const std::string plain = std::regex_replace(line, ansi, "");
    if (!std::regex_match(plain, m, ready)) continue;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    return SystemClock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(std::stoi(m[7]));
  }
  return std::nullopt;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// As a user's gateway ends: SIGTERM, then it drains and writes its compile cache.
void stop_gracefully(const BenchHome& home) {
  const auto holders = platform::tcp_port_holders(gateway::kGatewayPort);
  for (pid_t pid : holders) (void)platform::kill_process(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (pid_t pid : holders)
    while (alive(pid) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  home.stop_gateway();  // whatever is left
}

StartFigure timed_start(const BenchHome& home, const std::function<void(gateway::GatewayClient&)>& while_connected = {}) {
  StartFigure figure;
  auto app = std::make_shared<SilentAppHandle>();
  auto client = gateway::manage_gateway_client();
  const auto offset = file_size_or_zero(home.gateway_log());
  const auto start = Clock::now();
  std::optional<SystemClock::time_point> first_answer;
  std::optional<Result<std::string>> connected;
  SystemClock::time_point answered;
  {
    FirstReadyAnswer looking;
    connected = gateway::connect_gateway(client, app, std::nullopt, std::nullopt);
    answered = SystemClock::now();
    first_answer = looking.at();
  }
  auto ms = [](SystemClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  if (!*connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected->error().c_str());
  } else {
    figure.start_ms = Millis(Clock::now() - start).count();
    const auto ready = ready_line_time(home.gateway_log(), offset);
    if (ready) figure.after_ready_ms = ms(answered - *ready);
    if (first_answer) figure.after_answer_ms = ms(answered - *first_answer);
    if (ready && first_answer) figure.line_to_answer_ms = ms(*first_answer - *ready);
    if (while_connected) while_connected(*client);
  }
  gateway::disconnect_gateway(*client);
  stop_gracefully(home);
  return figure;
}

// The provider the edits set again: the same value each time.
void same_provider(gateway::GatewayClient& client) {
  auto saved = gateway_config::configure_ai_provider(client, "deepseek", "sk-bench-0123456789", std::string("http://127.0.0.1:9/v1"));
  if (!saved) std::fprintf(stderr, "configure_ai_provider: %s\n", saved.error().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int wecom_starts = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
  BenchHome home;
  home.write_gateway_only_config();
  // Warm-up: the provider once (a real change), then a start that settles the gateway's checks.
  (void)timed_start(home, same_provider);
  (void)timed_start(home);

  std::vector<double> steady, after_edit, ready_latency, answer_latency, gateway_stall;
  auto note_latency = [&](const StartFigure& f) {
    if (f.after_ready_ms >= 0) ready_latency.push_back(f.after_ready_ms);
    if (f.after_answer_ms >= 0) answer_latency.push_back(f.after_answer_ms);
    if (f.line_to_answer_ms >= 0) gateway_stall.push_back(f.line_to_answer_ms);
  };
  for (int round = 0; round < rounds; ++round) {
    auto plain = timed_start(home, same_provider);  // the edit is made while connected
    auto edited = timed_start(home);
    std::printf("round %d: steady %.0f ms, after an edit %.0f ms\n", round + 1, plain.start_ms, edited.start_ms);
    std::fflush(stdout);
    steady.push_back(plain.start_ms);
    after_edit.push_back(edited.start_ms);
    note_latency(plain);
    note_latency(edited);
  }

  // WeCom: the channel and its plugin as save_wecom_accounts leaves them.
  {
    std::ifstream in(home.config_path());
    auto config = nlohmann::json::parse(in);
    config["channels"]["wecom"] = {{"enabled", true},
                                   {"connectionMode", "websocket"},
                                   {"accounts", {{"a1", {{"name", "a1"}, {"botId", "bot-1"}, {"secret", "s-1"}}}}}};
    std::ofstream(home.config_path()) << config.dump(2);
  }
  std::vector<double> wecom;
  std::vector<size_t> cache_files;
  for (int start = 0; start < wecom_starts; ++start) {
    auto figure = timed_start(home);
    cache_files.push_back(testing::regular_file_count(gateway::gateway_compile_cache_dir()));
    // The first start after writing the channel pays the gateway's checks of a changed file.
    if (start > 0) wecom.push_back(figure.start_ms);
    note_latency(figure);
    std::printf("wecom start %d: %.0f ms, compile cache %zu files\n", start + 1, figure.start_ms, cache_files.back());
    std::fflush(stdout);
  }

  const double anchor = median(steady);
  std::printf("\n%-36s %10s %8s\n", "start (connect_gateway to connected)", "median ms", "ratio");
  std::printf("%-36s %10.0f %8.3f\n", "steady (anchor)", anchor, 1.0);
  std::printf("%-36s %10.0f %8.3f   goal <= 1.05\n", "after one of our edits", median(after_edit),
              median(after_edit) / anchor);
  std::printf("%-36s %10.0f %8.3f\n", "with WeCom", median(wecom), median(wecom) / anchor);
  std::printf("compile cache files after WeCom start 1..%d:", wecom_starts);
  for (size_t n : cache_files) std::printf(" %zu", n);
  std::printf("\ncompile cache after %d starts vs after 2: %.3f   goal <= 1\n", wecom_starts,
              cache_files.size() >= 2 ? double(cache_files.back()) / double(cache_files[1]) : 0.0);
  auto spread = [](const char* what, const std::vector<double>& v, const char* goal) {
    std::printf("%s: median %.0f ms, max %.0f ms of %zu starts%s\n", what, median(v),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()), v.size(), goal);
  };
  spread("connect answered after the gateway first answered ready", answer_latency, "   goal < 200");
  spread("the gateway's ready line to its first ready answer", gateway_stall, "");
  spread("connect answered after the gateway's ready line", ready_latency, "");
  return 0;
}
