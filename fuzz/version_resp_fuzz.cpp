// The update server's version document, the package picked from it and the version comparison.
#include "fuzz_contract.hpp"
#include "updater/platform_info.hpp"
#include "updater/version_resp.hpp"
#include "updater/versions.hpp"

using namespace pelmar;

// Reads the input as a version document, requires a message when it is refused, and otherwise
// tries package choice and version comparison on what was read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto resp = updater::read_version_resp(text);
    if (!resp) {
      fuzz::require(!resp.error().empty(), "an error says why");
      return;
    }
    const updater::UpdateTarget targets[] = {
        {"linux", "deb", true, {"deb_url", "linux_url"}},
        {"windows", "exe", false, {"windows_update_url", "windows_exe_url", "windows_msi_url"}},
    };
    // Neither result is checked: the calls only have to cope with whatever URLs and version the
    // document held.
    for (const auto& target : targets) (void)updater::pick_platform_package(*resp, target);
    (void)updater::version_newer(resp->version, "1.4.0");
    fuzz::require(!updater::version_newer(resp->version, resp->version), "no version is newer than itself");
  });
  return 0;
}
