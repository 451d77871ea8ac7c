// The updater's commands as the page reaches them through the registry.
#include <gtest/gtest.h>

#include "lib/command_registry.hpp"
#include "stand_in.hpp"
#include "support/command_call.hpp"
#include "support/scoped_profile.hpp"
#include "updater/commands.hpp"
#include "updater/platform_info.hpp"

using namespace pelmar;
using namespace pelmar::testing;
using nlohmann::json;

namespace {

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services services;
    updater::bind_updater_commands(services, {.app = app, .app_version = "1.4.0", .gateway = gateway, .runner = runner,
                                              .download = waits.options()});
    registry = std::make_unique<CommandRegistry>(services, executor, "1.4.0");
  }

  CommandResult call(const std::string& name, const std::string& payload) {
    return call_command(*registry, name, payload);
  }

  TempDir tmp;
  ScopedPaths paths{{.temp = tmp.path()}};
  Events events;
  RecordingRunner runner{events};
  RecordingGateway gateway{events};
  RecordingApp app{events};
  RecordedWaits waits;
  InlineExecutor executor;
  std::unique_ptr<CommandRegistry> registry;
};

}  // namespace

TEST_F(UpdaterCommandsTest, GetPlatformAnswersThisBuild) {
  auto answer = call("get_platform", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), to_json(updater::get_platform()).dump());
  EXPECT_TRUE(answer->dump().starts_with(R"({"platform":"linux","package_type":")")) << answer->dump();
}

TEST_F(UpdaterCommandsTest, CheckUpdateComparesWithTheAppVersion) {
  UpdateServerStandIn server(json{{"version", R"({"version":"1.4.1","deb_url":"/a.deb","rpm_url":"/a.rpm","appimage_url":"/a.AppImage"})"}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  auto answer = call("check_update", "{}");
  ASSERT_TRUE(answer) << answer.error();
  auto keys = std::vector<std::string>{};
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"has_update", "current_version", "latest_version", "changelog", "download_url",
                                            "platform", "package_type", "need_sudo", "deb_url", "rpm_url", "appimage_url",
                                            "macos_dmg_url", "windows_exe_url", "windows_msi_url", "windows_setup_url",
                                            "windows_update_url"}));
  EXPECT_EQ((*answer)["has_update"], true);
  EXPECT_EQ((*answer)["current_version"], "1.4.0");
  EXPECT_EQ((*answer)["platform"], "linux");
  EXPECT_EQ((*answer)["download_url"], (*answer)[(*answer)["package_type"].get<std::string>() + "_url"]);
}

TEST_F(UpdaterCommandsTest, GetUpdateServerNamesTheBaseTheCheckAsks) {
  struct Case {
    const char* api;
    std::string shown;
  };
  for (const auto& [api, shown] : std::vector<Case>{
           {nullptr, updater::builtin_update_base_url()},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"https://up.example/mirror", "https://up.example/mirror"},
           {"https://me:secret@up.example:8443/p@th", "https://up.example:8443/p@th"},
           {"", ""},
       }) {
    ScopedEnv env("PELMAR_API", api);
    auto answer = call("get_update_server", "{}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, shown) << (api ? api : "(unset)");
  }
}

TEST_F(UpdaterCommandsTest, InstallUpdateRunsTheInstallerAndRestarts) {
  UpdateServerStandIn server(json{{"files", {{"a.deb", "package"}}}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  auto answer = call("install_update", R"({"downloadUrl":"/packages/a.deb","password":"pw","packageType":"deb"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "installed");
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].program, "sudo");
  EXPECT_EQ(runner.runs[0].stdin_data, "pw\n");
  EXPECT_EQ(events.list.front(), "gateway.stop");
  EXPECT_EQ(events.list.back(), "app.restart");

  auto missing = call("install_update", R"({"downloadUrl":"/packages/a.deb","password":"pw"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("packageType"), std::string::npos) << missing.error();
  EXPECT_EQ(runner.runs.size(), 1u);
}
