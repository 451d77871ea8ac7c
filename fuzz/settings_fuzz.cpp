// A settings file as the page reads it (read_pelmar_config), and the text the store writes back.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "platform/paths.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"
#include "shell/settings_store.hpp"

using namespace pelmar;

namespace {

std::filesystem::path settings_file() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmar-fuzz-XXXXXX").string();
    static const std::filesystem::path home = ::mkdtemp(pattern.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    platform::set_path_overrides({.profile = home});
    std::filesystem::create_directories(app_data_dir());
    return app_data_dir() / "gateway.json";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    {
      std::ofstream out(settings_file(), std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    nlohmann::json value = read_pelmar_config("gateway");
    // The page gets the value in its own member order, as the command's answer.
    nlohmann::ordered_json answer = value;
    fuzz::require(nlohmann::json(answer) == value, "the answer holds the stored value");
    auto again = parse_json_text(pretty_json(value));
    fuzz::require(again && *again == value, "the written form reads back as the same value");
  });
  return 0;
}
