#include <gtest/gtest.h>
#include <sys/stat.h>

#include "stand_in.hpp"
#include "support/scoped_profile.hpp"
#include "updater/package_download.hpp"
#include "updater/platform_info.hpp"

using namespace pelmar::updater;
using namespace pelmar::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Every download of a test lands in its own temporary folder.
class DownloadTest : public ::testing::Test {
 protected:
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp.path())) out.push_back(entry.path());
    return out;
  }

  TempDir tmp;
  ScopedPaths paths{{.temp = tmp.path()}};
};

json with_faults(const std::string& path, json faults, const std::string& file = "pkg.deb",
                 const std::string& content = "package-bytes") {
  return {{"files", {{file, content}}}, {"faults", {{path, std::move(faults)}}}};
}

}  // namespace

TEST(PackageExtension, FollowsTheTypeExactly) {
  std::pair<std::string, std::string> cases[] = {{"deb", "deb"}, {"rpm", "rpm"},       {"dmg", "dmg"},
                                                 {"exe", "exe"}, {"msi", "msi"},       {"appimage", "AppImage"},
                                                 {"AppImage", "bin"}, {"zip", "bin"}, {"", "bin"}, {"DEB", "bin"}};
  for (const auto& [type, ext] : cases) EXPECT_EQ(package_extension(type), ext) << type;
}

TEST(ResolveDownloadUrl, PrefixesAnythingNotBeginningWithHttp) {
  {
    ScopedEnv api("PELMAR_API", "https://up.example");
    std::pair<std::string, std::string> cases[] = {
        {"/pkg/a.deb", "https://up.example/pkg/a.deb"}, {"pkg/a.deb", "https://up.examplepkg/a.deb"},
        {"https://cdn.example/a.deb", "https://cdn.example/a.deb"}, {"httpish", "httpish"},
        {"HTTP://x/a.deb", "https://up.exampleHTTP://x/a.deb"}, {"htt", "https://up.examplehtt"},
        {"", "https://up.example"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(resolve_download_url(in), out) << in;
  }
  {
    ScopedEnv api("PELMAR_API", nullptr);
    EXPECT_EQ(resolve_download_url("/a.deb"), builtin_update_base_url() + "/a.deb");
    EXPECT_TRUE(builtin_update_base_url().starts_with("https://"));
    EXPECT_FALSE(builtin_update_base_url().ends_with("/"));
  }
  {
    ScopedEnv api("PELMAR_API", "");
    EXPECT_EQ(resolve_download_url("/a.deb"), "/a.deb");
  }
  {
    ScopedEnv api("PELMAR_API", "\xff\xfe");
    EXPECT_EQ(update_base_url(), builtin_update_base_url());
  }
}

TEST(InsecureDownloadRefusal, AllowsHttpsAndLoopbackHttpOnly) {
  std::pair<std::string, bool> cases[] = {
      {"https://cdn.example/a.deb", true},        {"HTTPS://cdn.example/a.deb", true},
      {"http://127.0.0.1:8080/a.deb", true},      {"http://127.1.2.3/a.deb", true},
      {"http://localhost:9/a.deb", true},         {"http://[::1]:9/a.deb", true},
      {"http://cdn.example/a.deb", false},        {"HTTP://cdn.example/a.deb", false},
      {"http://127.0.0.1.evil.example/a", false}, {"http://10.0.0.1/a.deb", false},
      {"http://127.0.0.256/a", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(insecure_download_refusal(url).empty(), allowed) << url;
}

TEST_F(DownloadTest, WritesThePackageIntoAPrivateFolder) {
  UpdateServerStandIn server(json{{"files", {{"a.deb", "deb-package"}}}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  RecordedWaits waits;
  auto file = download_package("/packages/a.deb", "deb", waits.options());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->filename(), "pelmar_update.deb");
  EXPECT_EQ(file->parent_path().parent_path(), tmp.path());
  EXPECT_EQ(read_file(*file), "deb-package");
  struct stat st {};
  ASSERT_EQ(::stat(file->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_TRUE(waits.waits.empty());

  // Each download gets a folder of its own.
  auto second = download_package("/packages/a.deb", "deb", waits.options());
  ASSERT_TRUE(second);
  EXPECT_NE(second->parent_path(), file->parent_path());
  remove_downloaded_package(*file);
  EXPECT_FALSE(fs::exists(file->parent_path()));
}

TEST_F(DownloadTest, ThreeNotFoundAnswersWarnThreeTimesAndWaitTwice) {
  UpdateServerStandIn server(with_faults("/packages/a.deb", json::array({{{"status", 404}}, {{"status", 404}}, {{"status", 404}}})));
  ScopedEnv api("PELMAR_API", server.base().c_str());
  RecordedWaits waits;
  LogCapture log;
  auto file = download_package("/packages/a.deb", "deb", waits.options());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "服务器返回错误: 404 Not Found");
  EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt"), 3);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt " + std::to_string(i) + " failed: 服务器返回错误: 404 Not Found"), 1) << i;
  EXPECT_EQ(waits.waits, (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_TRUE(leftovers().empty()) << "a failed download leaves its folder behind";
}

TEST_F(DownloadTest, RefusedConnectionsWarnAfterTheFirstTwoAttempts) {
  int dead_port = 0;
  {
    UpdateServerStandIn gone;
    dead_port = gone.port();
  }
  ScopedEnv api("PELMAR_API", ("http://127.0.0.1:" + std::to_string(dead_port)).c_str());
  RecordedWaits waits;
  LogCapture log;
  auto file = download_package("/packages/a.deb", "deb", waits.options());
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("下载失败: error sending request for url (http://127.0.0.1:")) << file.error();
  EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt 1 failed: 下载失败: "), 1);
  EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt 2 failed: 下载失败: "), 1);
  EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt 3"), 0);
  EXPECT_EQ(waits.waits.size(), 2u);
}

TEST_F(DownloadTest, AttemptOutcomes) {
  struct Case {
    std::string name;
    json faults;
    std::string result;  // "" = success
    int warns;
    std::size_t waits;
  } cases[] = {
      {"empty three times", json::array({{{"empty", true}}, {{"empty", true}}, {{"empty", true}}}), "下载的文件为空", 0, 2},
      {"503 then 200", json::array({{{"status", 503}}}), "", 1, 1},
      {"599", json::array({{{"status", 599}}, {{"status", 599}}, {{"status", 599}}}), "服务器返回错误: 599 Unknown", 3, 2},
      {"299 counts as success", json::array({{{"status", 299}}}), "", 0, 0},
      {"300 fails", json::array({{{"status", 300}}, {{"status", 300}}, {{"status", 300}}}),
       "服务器返回错误: 300 Multiple Choices", 3, 2},
      {"short body", json::array({{{"short", 600}, {"declared", 1000}}, {{"short", 600}, {"declared", 1000}},
                                  {{"short", 600}, {"declared", 1000}}}),
       "文件不完整: 预期 1000 字节, 实际下载 600 字节", 0, 2},
      {"no declared length", json::array({{{"no_length", true}}}), "", 0, 0},
      {"empty, short, then a good answer", json::array({{{"empty", true}}, {{"short", 10}, {"declared", 1000}}}), "", 0, 2},
  };
  const std::string content(1000, 'p');
  UpdateServerStandIn server;
  ScopedEnv api("PELMAR_API", server.base().c_str());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own per case, so no fault of one case can reach the next.
    const std::string name = "case" + std::to_string(++n) + ".deb";
    server.put_file(name, content);
    server.add_faults("/packages/" + name, c.faults);
    RecordedWaits waits;
    LogCapture log;
    auto file = download_package("/packages/" + name, "deb", waits.options());
    EXPECT_EQ(count_logged(log, pelmar::log::Level::Warn, "download_file: attempt"), c.warns);
    EXPECT_EQ(waits.waits.size(), c.waits);
    if (c.result.empty()) {
      ASSERT_TRUE(file) << file.error();
      EXPECT_FALSE(read_file(*file).empty());
      if (c.name != "299 counts as success") {
        EXPECT_EQ(read_file(*file), content);
      }
      EXPECT_EQ(count_logged(log, pelmar::log::Level::Info, "install_update: downloaded"), 1);
      remove_downloaded_package(*file);
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), c.result);
      EXPECT_EQ(count_logged(log, pelmar::log::Level::Info, "install_update: downloaded"), 0);
    }
  }
}

TEST_F(DownloadTest, TimeLimitBeforeTheHeadAndWhileReading) {
  UpdateServerStandIn server(json{{"files", {{"big.deb", std::string(1 << 20, 'b')}}},
                              {"faults",
                               {{"/packages/big.deb",
                                 json::array({{{"stall_ms", 3000}}, {{"stall_ms", 3000}}, {{"stall_ms", 3000}},
                                              {{"stall_body_ms", 3000}}, {{"stall_body_ms", 3000}},
                                              {{"stall_body_ms", 3000}}})}}}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  RecordedWaits waits;
  auto before_head = download_package("/packages/big.deb", "deb", waits.options(milliseconds(300)));
  ASSERT_FALSE(before_head);
  EXPECT_TRUE(before_head.error().starts_with("下载失败: error sending request for url (")) << before_head.error();
  auto while_reading = download_package("/packages/big.deb", "deb", waits.options(milliseconds(300)));
  ASSERT_FALSE(while_reading);
  EXPECT_TRUE(while_reading.error().starts_with("读取失败: ")) << while_reading.error();
}

TEST_F(DownloadTest, PlainHttpFromAnotherHostIsRefusedBeforeAnyRequest) {
  UpdateServerStandIn server;
  RecordedWaits waits;
  auto file = download_package("http://updates.example/a.deb", "deb", waits.options());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "下载地址不安全（安装包只能通过 https 下载）: http://updates.example/a.deb");
  EXPECT_TRUE(leftovers().empty());

  // Nor may a redirect lead there.
  UpdateServerStandIn redirecting(with_faults("/packages/pkg.deb", json::array({{{"redirect", "http://updates.example/a.deb"}},
                                                                                 {{"redirect", "http://updates.example/a.deb"}},
                                                                                 {{"redirect", "http://updates.example/a.deb"}}})));
  ScopedEnv api("PELMAR_API", redirecting.base().c_str());
  auto redirected = download_package("/packages/pkg.deb", "deb", waits.options());
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("下载失败: error following redirect")) << redirected.error();
}

TEST_F(DownloadTest, RedirectsWithinTheRulesAreFollowed) {
  UpdateServerStandIn server(json{{"files", {{"pkg.deb", "moved"}}},
                              {"faults", {{"/old.deb", json::array({{{"redirect", "/packages/pkg.deb"}}})}}}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  RecordedWaits waits;
  auto file = download_package("/old.deb", "deb", waits.options());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(read_file(*file), "moved");
}

// The one test on the real clock: the default options wait 2 s between attempts.
TEST_F(DownloadTest, ThreeNotFoundAnswersTakeAboutFourSecondsWithTheDefaultWaits) {
  UpdateServerStandIn server(with_faults("/packages/a.deb", json::array({{{"status", 404}}, {{"status", 404}}, {{"status", 404}}})));
  ScopedEnv api("PELMAR_API", server.base().c_str());
  auto start = std::chrono::steady_clock::now();
  auto file = download_package("/packages/a.deb", "deb");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "服务器返回错误: 404 Not Found");
  EXPECT_GE(elapsed, milliseconds(3900));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_GE(log[1]["t"].get<long long>() - log[0]["t"].get<long long>(), 1900);
  EXPECT_GE(log[2]["t"].get<long long>() - log[1]["t"].get<long long>(), 1900);
}
