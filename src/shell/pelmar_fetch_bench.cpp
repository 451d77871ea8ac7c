// pelmar_fetch round trip against a bare libcurl easy handle doing the same GET of a 1 KiB body
// from the same local server, both keeping their connection alive. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "shell/pelmar_fetch.hpp"
#include "support/http_test_server.hpp"

namespace {

// The server is built on the first call and then shared by every benchmark here. Each benchmark
// calls this before its timing loop, so starting the server is not part of the measured time.
pelmar::testing::HttpTestServer& server() {
  static pelmar::testing::HttpTestServer instance([](const pelmar::testing::RecordedRequest&) {
    return pelmar::testing::CannedResponse{.headers = {{"Content-Type", "application/json"}}, .body = std::string(1024, 'x')};
  });
  return instance;
}

// libcurl may deliver one body in several pieces, so each piece is appended. The return value must
// equal the bytes offered: libcurl takes any other count as a write error and fails the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurl(benchmark::State& state) {
  const std::string url = server().url("/data");
  // One handle serves all iterations because libcurl keeps the open connection in it. A handle
  // made inside the loop would add a new TCP connection to each request.
  CURL* h = curl_easy_init();
  std::string body;
  for (auto _ : state) {
    // The write callback only appends, so without this the second iteration would end with 2048
    // bytes and miss the size check.
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "pelmar/0.1.0");
    if (curl_easy_perform(h) != CURLE_OK || body.size() != 1024) state.SkipWithError("bare request failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(h);
}
// The time is mostly spent waiting on the server, which CPU time would not show. UseRealTime also
// adds "/real_time" to the reported name, and RatioReporter looks the baseline up under that full
// name.
BENCHMARK(BM_BareCurl)->UseRealTime();

void BM_PelmarFetch(benchmark::State& state) {
  const pelmar::PelmarHttpRequest request{"GET", server().url("/data"), {}, {}};
  for (auto _ : state) {
    auto answer = pelmar::pelmar_fetch(request);
    if (!answer || answer->body.size() != 1024) state.SkipWithError("pelmar_fetch failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_PelmarFetch)->UseRealTime();

// The same, up to the compact JSON text the page receives.
void BM_PelmarFetchToJsonText(benchmark::State& state) {
  const pelmar::PelmarHttpRequest request{"GET", server().url("/data"), {}, {}};
  for (auto _ : state) {
    auto answer = pelmar::pelmar_fetch(request);
    if (!answer) state.SkipWithError("pelmar_fetch failed");
    // dump() without an indent gives the compact form, so this adds building the record and
    // serialising it to the fetch time.
    auto text = pelmar::to_json(*answer).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PelmarFetchToJsonText)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Times are kept by full benchmark name, and a later run of the same name replaces the earlier
    // one.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The baseline is absent when a filter leaves it out, and then no ratios are printed.
    // Otherwise a run of 60 against a baseline of 50 prints 1.20x; the division holds because the
    // benchmarks share one time unit.
    auto bare = times_.find("BM_BareCurl/real_time");
    if (bare == times_.end() || bare->second <= 0) return;
    for (const auto& [name, time] : times_)
      if (name != bare->first) std::printf("%s / BM_BareCurl = %.2fx\n", name.c_str(), time / bare->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Quiet the per-request INFO line so the benchmark measures the request, not the terminal.
  setenv("PELMAR_LOG", "pelmar_lib::gateway=warn", 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
