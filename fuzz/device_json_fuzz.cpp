// device.json as machine_hash reads it when no system identity file exists: its device_id is
// the answer, else a new identifier is made and stored without losing the file's other members.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file_io.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "fuzz_contract.hpp"
#include "shell/device_identity.hpp"

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

// Set once by LLVMFuzzerInitialize and shared by all inputs of the process.
fs::path g_home;

// Checks the length, the dashes, the hex digits of either case and the version digit at index 14.
// The variant digit at index 19 may be any hex digit.
bool uuid_v4_form(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both for a dash elsewhere and for another character where a dash belongs.
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return id[14] == '4';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/pelmar-fuzz-device-XXXXXX";
  g_home = ::mkdtemp(pattern);
  ::setenv("HOME", g_home.c_str(), 1);
  fs::create_directories(g_home / ".pelmar");
  // atexit takes a plain function pointer, so the lambda can capture nothing and reads the global
  // path.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_home, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const auto path = g_home / ".pelmar" / "device.json";
    {
      // The stream lives in its own block so that the text is flushed and closed before
      // machine_hash opens the file. Truncating also drops the identifier an earlier input left
      // there.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // None of these paths exists, which leaves device.json as the only source.
    const DeviceSources none{.product_uuid = g_home / "none", .machine_id = g_home / "none",
                             .dbus_machine_id = g_home / "none"};
    const std::string id = machine_hash(none);
    // Parsed from the input rather than the file, because machine_hash may already have rewritten
    // the file.
    auto before = is_valid_utf8(text) ? parse_json_text(text) : Result<nlohmann::json>(fail("not UTF-8"));
    // A device_id that is empty or not a string counts as absent, so a new one is expected.
    const bool had_id = before && before->is_object() && before->contains("device_id") &&
                        (*before)["device_id"].is_string() && !(*before)["device_id"].get<std::string>().empty();
    if (had_id) {
      fuzz::require(id == (*before)["device_id"].get<std::string>(), "a stored device_id is the answer");
      return;
    }
    fuzz::require(uuid_v4_form(id), "a new identifier is a UUID v4");
    auto stored = read_whole_file(path);
    fuzz::require(stored.has_value(), "the new identifier is stored");
    auto after = parse_json_text(*stored);
    fuzz::require(after && after->is_object() && (*after)["device_id"] == id, "device.json holds the new identifier");
    // Input that was unreadable or not an object has no members to keep, so nothing is compared
    // then.
    if (before && before->is_object())
      for (auto it = before->begin(); it != before->end(); ++it)
        if (it.key() != "device_id") fuzz::require((*after)[it.key()] == *it, "the file's other members are kept");
    // A second call must find the stored identifier instead of making another.
    fuzz::require(machine_hash(none) == id, "the stored identifier is the next answer");
  });
  return 0;
}
