// Size and cost of the embedded front end: the compressed table against the uncompressed
// build, and one lookup of the main script against reading the same file from disk.
#include "lib/frontend_assets.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// One instance, built on first use, serves the benchmarks and the summary alike.
pelmar::FrontendAssets& assets() {
  static pelmar::FrontendAssets a(pelmar::embedded_asset_source());
  return a;
}

// Takes the script's key from the page itself, so a build that renames the script needs no change
// here. The search for src starts at the module script tag, which the page must contain; the 5
// skips the characters of src=" and the key runs to the closing quote.
std::string main_script_key() {
  auto page = assets().lookup("/index.html");
  std::string html(page->begin(), page->end());
  auto at = html.find("src=\"", html.find("<script type=\"module\"")) + 5;
  return html.substr(at, html.find('"', at) - at);
}

// Parses the page once, so repeated lookups don't pay for it.
const std::string& main_key() {
  static const std::string key = main_script_key();
  return key;
}

// The uncompressed main script written once to a temporary file.
const std::filesystem::path& disk_copy() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / fmt::format("pelmar-bench-{}.js", getpid());
    auto bytes = assets().lookup(main_key());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                             static_cast<std::streamsize>(bytes->size()));
    return p;
  }();
  return path;
}

std::vector<std::uint8_t> read_disk() {
  // Opening at the end lets tellg give the file's size; the position must then go back to 0 before
  // reading.
  std::ifstream in(disk_copy(), std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

void BM_LookupMainScript(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = assets().lookup(main_key());
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_LookupMainScript);

void BM_ReadMainScriptFromDisk(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = read_disk();
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadMainScriptFromDisk);

// Runs f in 7 rounds of 50 calls and returns the mean per call of the fastest round, since other
// load on the machine can only add time. A best round of 100 us gives 2 us.
template <class F>
double best_microseconds(F&& f) {
  double best = 1e18;
  for (int round = 0; round < 7; ++round) {
    auto start = std::chrono::steady_clock::now();
    constexpr int kRuns = 50;
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(f());
    std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count() / kRuns);
  }
  return best;
}

void summary() {
  std::size_t compressed = 0, uncompressed = 0, stored = 0;
  std::set<const unsigned char*> seen;
  for (const auto& e : assets().entries()) {
    compressed += e.compressed.size();
    uncompressed += assets().lookup(e.key)->size();
    // Keys with the same content can point to one blob, which is recognised by its address. Two
    // keys on one blob of 1000 bytes add 2000 to compressed but 1000 to stored.
    if (seen.insert(e.compressed.data()).second) stored += e.compressed.size();
  }
  double lookup = best_microseconds([] { return assets().lookup(main_key()); });
  double disk = best_microseconds([] { return read_disk(); });
  fmt::print("\nembedded front end: {} files, {} bytes uncompressed, {} bytes stored ({} with shared blobs counted per key)\n",
             assets().entries().size(), uncompressed, stored, compressed);
  // The uncompressed total counts each key in full, so sharing a blob lowers this ratio as well as
  // compression does.
  fmt::print("stored / uncompressed: {:.3f}\n", static_cast<double>(stored) / static_cast<double>(uncompressed));
  // A ratio below 1 means the lookup is faster than the disk read.
  fmt::print("main script {} ({} bytes): lookup {:.1f} us, disk read {:.1f} us, ratio {:.2f}x\n", main_key(),
             assets().lookup(main_key())->size(), lookup, disk, lookup / disk);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  // Must come after the benchmarks and the summary: the path is cached, so a removed copy would
  // not be written again.
  std::filesystem::remove(disk_copy());
  return 0;
}
