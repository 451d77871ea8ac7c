// Crash consistency at scale: a writer process rewrites openclaw.json and a settings file in a
// loop and is killed (SIGKILL) at a random moment, again and again; after each kill both files
// must hold the old or the new whole value. Prints the corrupt files (the goal is 0) and the time.
//   build/release/bench/crash_consistency_bench [kills]      (default 1000)
// Works in a throw-away home under the temporary folder. Exits 1 when any file was corrupt.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "common/strict_json.hpp"
#include "gateway/openclaw_config.hpp"
#include "platform/paths.hpp"
#include "shell/app_data.hpp"
#include "shell/settings_store.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json document(char fill) {
  json value = json::object();
  for (int i = 0; i < 4000; ++i) value["key" + std::to_string(i)] = std::string(8 + i % 24, fill);
  value["nested"] = {{"gateway", {{"port", 18789}, {"auth", {{"mode", "token"}}}}}};
  return value;
}

// openclaw.json holding `value`, through the program's one edit of it.
pelmar::Status write_openclaw(const json& value) {
  return pelmar::gateway::edit_openclaw_config([&](pelmar::gateway::OpenclawConfigRead& read) -> pelmar::Result<bool> {
    read.document = value;
    return true;
  });
}

// The writer: openclaw.json, then the settings key, each time the other value; one byte on
// `progress` after each pair.
[[noreturn]] void write_forever(const json& a, const json& b, int progress) {
  for (int i = 0;; ++i) {
    const json& value = i % 2 ? a : b;
    (void)write_openclaw(value);
    (void)pelmar::write_pelmar_config("gateway", value);
    char done = 1;
    if (::write(progress, &done, 1) != 1) _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  std::string pattern = (fs::temp_directory_path() / "pelmar-crash-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path home = pattern;
  pelmar::platform::set_path_overrides({.profile = home});
  ::setenv("OPENCLAW_HOME", home.c_str(), 1);
  fs::create_directories(pelmar::gateway::openclaw_config_path().parent_path());
  const fs::path files[] = {pelmar::gateway::openclaw_config_path(), pelmar::app_data_dir() / "gateway.json"};

  const json a = document('a'), b = document('b');
  (void)write_openclaw(a);
  (void)pelmar::write_pelmar_config("gateway", a);

  std::mt19937 random(20261216);
  int corrupt[2] = {0, 0}, saw_old = 0, saw_new = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kills; ++round) {
    int progress[2];
    if (::pipe(progress) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(progress[0]);
      // The writer's log lines would bury the report.
      if (!std::freopen("/dev/null", "w", stdout)) _exit(1);
      write_forever(a, b, progress[1]);
    }
    ::close(progress[1]);
    // Let a few pairs complete, then kill somewhere inside the next ones.
    for (int done = 0; done < round % 3; ++done) {
      char byte;
      if (::read(progress[0], &byte, 1) != 1) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(progress[0]);
    for (int f = 0; f < 2; ++f) {
      auto value = pelmar::parse_json_text(read_text(files[f]));
      if (!value || (*value != a && *value != b)) {
        ++corrupt[f];
        std::fprintf(stderr, "round %d: %s is corrupt: %s\n", round, files[f].c_str(),
                     value ? "neither the old nor the new value" : value.error().c_str());
      } else {
        (*value == a ? saw_old : saw_new)++;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  fs::remove_all(home, ec);
  std::printf("crash_consistency: %d kills, %d corrupt files (openclaw.json %d, settings %d), "
              "%d reads of one value and %d of the other, %.1f s (%.1f ms per kill)\n",
              kills, corrupt[0] + corrupt[1], corrupt[0], corrupt[1], saw_old, saw_new, seconds, 1000 * seconds / kills);
  return corrupt[0] + corrupt[1] == 0 ? 0 : 1;
}
