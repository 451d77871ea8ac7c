// The copy of an agent's sessions.json the state upgrade keeps beside it. Input: a first byte
// (how many older copies exist, whether the last holds the same bytes), then the list's bytes.
// The copy holds exactly the list's bytes, and no older copy is ever changed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "fuzz_contract.hpp"
#include "gateway/state_upgrade.hpp"

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

fs::path g_dir;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path backup_path(const fs::path& sessions, int n) {
  fs::path path = sessions;
  path += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/pelmar-fuzz-sessions-XXXXXX";
  g_dir = ::mkdtemp(pattern);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = fuzz::text_of(data + 1, size - 1);
  fuzz::never_throws([&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_dir, ec)) fs::remove(entry.path(), ec);
    const auto sessions = g_dir / "sessions.json";
    write(sessions, text);
    const int older = data[0] % 5;
    const bool last_same = (data[0] & 0x80) != 0;
    std::vector<std::string> held;
    for (int n = 0; n < older; ++n) {
      // Older copies differ from the list (one byte more), except perhaps the last.
      std::string bytes = last_same && n + 1 == older ? std::string(text) : std::string(text) + char('a' + n);
      write(backup_path(sessions, n), bytes);
      held.push_back(std::move(bytes));
    }
    auto copy = gateway::back_up_session_list(sessions);
    fuzz::require(copy.has_value(), "a copy is made");
    const fs::path expected = backup_path(sessions, last_same && older > 0 ? older - 1 : older);
    fuzz::require(*copy == expected, "the copy is the one with the same bytes, else the first free name");
    auto bytes = read_whole_file(*copy);
    fuzz::require(bytes && *bytes == text, "the copy holds exactly the list's bytes");
    for (int n = 0; n < older; ++n) {
      auto kept = read_whole_file(backup_path(sessions, n));
      fuzz::require(kept && *kept == held[n], "no older copy is changed");
    }
    auto list = read_whole_file(sessions);
    fuzz::require(list && *list == text, "the list itself is kept");
  });
  return 0;
}
