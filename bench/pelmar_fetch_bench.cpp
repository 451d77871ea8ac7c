// pelmar_fetch round trip against a bare libcurl easy handle doing the same GET of a 1 KiB body
// from the same local server, both keeping their connection alive. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "shell/pelmar_fetch.hpp"
#include "support/http_test_server.hpp"

namespace {

// One server shared by the benchmarks and built on the first call. Whatever the path, a request
// gets the same 1024-byte body.
pelmar::testing::HttpTestServer& server() {
  static pelmar::testing::HttpTestServer instance([](const pelmar::testing::RecordedRequest&) {
    return pelmar::testing::CannedResponse{.headers = {{"Content-Type", "application/json"}}, .body = std::string(1024, 'x')};
  });
  return instance;
}

// libcurl hands over the body piece by piece. Returning anything but the full byte count would
// make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurl(benchmark::State& state) {
  const std::string url = server().url("/data");
  // The handle outlives the iterations because libcurl keeps the open connection in it; a new
  // handle per request would time a connect as well.
  CURL* h = curl_easy_init();
  std::string body;
  for (auto _ : state) {
    // The callback adds to what is already there, so without this the second body would reach 2048
    // bytes and fail the size check.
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
BENCHMARK(BM_BareCurl)->UseRealTime();

void BM_PelmarFetch(benchmark::State& state) {
  // Built once outside the loop, so the timing leaves out starting the server and putting the
  // request together.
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
    auto text = pelmar::to_json(*answer).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PelmarFetchToJsonText)->UseRealTime();

// Both clients in turn within one loop, so a machine whose load drifts affects both alike.
void BM_Interleaved(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const std::string url = server().url("/data");
  const pelmar::PelmarHttpRequest request{"GET", url, {}, {}};
  CURL* h = curl_easy_init();
  std::string body;
  double bare_ns = 0, fetch_ns = 0, text_ns = 0;
  for (auto _ : state) {
    // Each clock reading ends one part and starts the next: the bare request with its option
    // setting, then the fetch, then the JSON text alone, which BM_PelmarFetchToJsonText times
    // together with its fetch.
    auto t0 = clock::now();
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare request failed");
    auto t1 = clock::now();
    auto answer = pelmar::pelmar_fetch(request);
    auto t2 = clock::now();
    if (!answer) state.SkipWithError("pelmar_fetch failed");
    auto text = pelmar::to_json(*answer).dump();
    auto t3 = clock::now();
    benchmark::DoNotOptimize(text);
    bare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    fetch_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    text_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  curl_easy_cleanup(h);
  const double n = static_cast<double>(state.iterations());
  // 1000 iterations totalling 90,000,000 ns come to 90,000 ns each, shown as 90.
  state.counters["bare_us"] = bare_ns / n / 1000;
  state.counters["fetch_us"] = fetch_ns / n / 1000;
  state.counters["to_json_text_us"] = text_ns / n / 1000;
  // Both totals cover the same iterations, so the count cancels out.
  state.counters["fetch_over_bare"] = fetch_ns / bare_ns;
}
BENCHMARK(BM_Interleaved)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by function name without the suffix that UseRealTime adds to the full name, so the
  // lookup of BM_BareCurl matches. Plain runs have an empty aggregate name, and a repeated one
  // overwrites the last; means, medians and the like get entries of their own.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      times_[{run.aggregate_name, run.run_name.function_name}] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [key, time] : times_) {
      if (key.second == "BM_BareCurl") continue;
      // Like is compared with like: a mean with the bare mean, a median with the bare median. When
      // a filter left the bare run out, no ratio is printed.
      auto bare = times_.find({key.first, "BM_BareCurl"});
      if (bare == times_.end() || bare->second <= 0) continue;
      // A mean of 150,000 ns against a bare mean of 100,000 ns prints "BM_PelmarFetch mean /
      // BM_BareCurl = 1.50x".
      std::printf("%s%s%s / BM_BareCurl = %.2fx\n", key.second.c_str(), key.first.empty() ? "" : " ",
                  key.first.c_str(), time / bare->second);
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, double> times_;  // (aggregate, function) -> ns
};

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the run can be given its own reporter and the log
// setting is in place before the first fetch.
int main(int argc, char** argv) {
  // Quiet the per-request INFO line so the benchmark measures the request, not the terminal.
  setenv("PELMAR_LOG", "pelmar_lib::gateway=warn", 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
