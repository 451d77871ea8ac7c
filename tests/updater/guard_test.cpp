// The whole test run refuses real installer runs, so no test can reach sudo, dpkg or rpm.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/installer_runner.hpp"
#include "support/temp_dir.hpp"
#include "updater/installers.hpp"

using namespace pelmar::testing;
namespace fs = std::filesystem;

TEST(InstallerGuard, TheTestRunRefusesRealInstallers) {
  const char* guard = std::getenv("PELMAR_REFUSE_INSTALLERS");
  ASSERT_TRUE(guard && *guard) << "CTest sets PELMAR_REFUSE_INSTALLERS for every suite; run the suite through ctest";

  // Stand-ins that would leave a mark if anything started them.
  TempDir bin;
  for (const char* tool : {"sudo", "dpkg", "rpm", "chmod", "xdg-open", "cmd"}) {
    write_file(bin / tool, "#!/bin/sh\necho \"$0 $*\" >> '" + (bin / "ran.txt").string() + "'\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  ScopedEnv shimmed("PATH", (bin.path().string() + ":" + (path ? path : "")).c_str());

  auto& runner = pelmar::platform::system_installer_runner();
  auto deb = pelmar::updater::install_deb(runner, (bin / "x.deb").string(), "pw");
  ASSERT_FALSE(deb);
  EXPECT_NE(deb.error().find("PELMAR_REFUSE_INSTALLERS"), std::string::npos) << deb.error();
  EXPECT_FALSE(pelmar::updater::install_rpm(runner, (bin / "x.rpm").string(), "pw"));
  EXPECT_FALSE(pelmar::updater::install_windows(runner, (bin / "x.exe").string(), "exe"));
  EXPECT_FALSE(runner.launch(bin / "sudo"));
  EXPECT_FALSE(fs::exists(bin / "ran.txt")) << read_file(bin / "ran.txt");

  // Without the guard the same runner does start programs; shown with the harmless desktop
  // opener, whose stand-in comes first in PATH.
  {
    ScopedEnv off("PELMAR_REFUSE_INSTALLERS", nullptr);
    auto opened = pelmar::updater::install_windows(runner, (bin / "x.exe").string(), "exe");
    EXPECT_TRUE(opened) << opened.error();
  }
  EXPECT_EQ(read_file(bin / "ran.txt"), (bin / "xdg-open").string() + " " + (bin / "x.exe").string() + "\n");
}
