// Cost of one log call on the calling thread, with the file writer running, against writing the
// same formatted line to /dev/null directly. Console output goes to /dev/null in both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <string>

#include "common/log.hpp"

namespace {

int devnull = -1;
std::filesystem::path bench_dir;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

pelmar::log::Options options() {
  pelmar::log::Options o;
  o.dir = bench_dir;
  o.colour = true;
  o.console = [](std::string_view line) { write_all(devnull, line); };
  return o;
}

void BM_PlainFormattedWrite(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string line = fmt::format("2025-03-07T09:15:02.047+08:00  INFO pelmar_lib: request {} took {} ms\n", ++i, 42);
    write_all(devnull, line);
  }
}

void BM_LogCall(benchmark::State& state) {
  auto guard = pelmar::log::init(options());
  if (!guard) {
    state.SkipWithError(guard.error().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) pelmar::log::info(pelmar::log::kLib, "request {} took {} ms", ++i, 42);
  guard->release();
}

// The file writer is stuck (as on a hung disk): the call must cost the same and never wait.
void BM_LogCallFileStalled(benchmark::State& state) {
  std::latch stuck(1);
  auto o = options();
  o.writer_gate = [&] { stuck.wait(); };
  auto guard = pelmar::log::init(std::move(o));
  if (!guard) {
    state.SkipWithError(guard.error().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) pelmar::log::info(pelmar::log::kLib, "request {} took {} ms", ++i, 42);
  stuck.count_down();
  guard->release();
}

// A line the filter drops: the cost of a disabled DEBUG call.
void BM_FilteredOut(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) pelmar::log::debug(pelmar::log::kGateway, "request {} took {} ms", ++i, 42);
}

BENCHMARK(BM_PlainFormattedWrite);
BENCHMARK(BM_LogCall);
BENCHMARK(BM_LogCallFileStalled);
BENCHMARK(BM_FilteredOut);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& run : runs)
      if (run.iterations > 0) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // With --benchmark_repetitions the means are compared.
    auto time = [&](const std::string& name) {
      return ns_.count(name + "_mean") ? ns_[name + "_mean"] : ns_.count(name) ? ns_[name] : 0.0;
    };
    double plain = time("BM_PlainFormattedWrite");
    if (plain <= 0) return;
    for (const char* name : {"BM_LogCall", "BM_LogCallFileStalled"})
      if (time(name) > 0) std::printf("%s / plain write: %.2f (goal: at most 2)\n", name, time(name) / plain);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  char pattern[] = "/tmp/pelmar-log-bench-XXXXXX";
  if (devnull < 0 || !::mkdtemp(pattern)) return 1;
  bench_dir = pattern;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(bench_dir, ec);
  return 0;
}
