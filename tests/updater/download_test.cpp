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

// A relative URL is a path on the update server: no text after the base can name another host
// or port there.
TEST(ResolveDownloadUrl, PrefixesAnythingNotBeginningWithHttp) {
  {
    ScopedEnv api("PELMAR_API", "https://up.example");
    std::pair<std::string, std::string> cases[] = {
        {"/pkg/a.deb", "https://up.example/pkg/a.deb"}, {"pkg/a.deb", "https://up.example/pkg/a.deb"},
        {"https://cdn.example/a.deb", "https://cdn.example/a.deb"}, {"httpish", "httpish"},
        {"HTTP://x/a.deb", "https://up.example/HTTP://x/a.deb"}, {"htt", "https://up.example/htt"},
        {"@evil.example/a.deb", "https://up.example/@evil.example/a.deb"},
        {":8443/a.deb", "https://up.example/:8443/a.deb"}, {".evil.example/a", "https://up.example/.evil.example/a"},
        {"//evil.example/a.deb", "https://up.example//evil.example/a.deb"}, {"?f=a.deb", "https://up.example?f=a.deb"},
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

TEST(DownloadUrlRefusal, AllowsTheUpdateServersOriginOverHttpsOrLoopbackHttpOnly) {
  struct Case {
    std::string url;
    std::string base;
    std::string refusal;  // the start of the text; "" = allowed
  };
  const std::string off_server = "下载地址不在更新服务器上";
  const std::string insecure = "下载地址不安全";
  const Case cases[] = {
      {"https://up.example/a.deb", "https://up.example", ""},
      {"HTTPS://UP.example:443/p/a.deb?x=1", "https://up.example", ""},
      {"https://up.example/a.deb", "https://up.example/api", ""},
      {"http://127.0.0.1:8080/a.deb", "http://127.0.0.1:8080", ""},
      {"http://127.1.2.3/a.deb", "http://127.1.2.3", ""},
      {"http://localhost:9/a.deb", "http://localhost:9", ""},
      {"http://[::1]:9/a.deb", "http://[::1]:9", ""},
      {"https://cdn.example/a.deb", "https://up.example", off_server},
      {"https://up.example.evil/a.deb", "https://up.example", off_server},
      {"https://up.example@evil.example/a.deb", "https://up.example", off_server},
      {"https://up.example:8443/a.deb", "https://up.example", off_server},
      {"http://up.example/a.deb", "http://up.example", insecure},
      {"http://up.example/a.deb", "https://up.example", insecure},
      {"HTTP://cdn.example/a.deb", "https://up.example", insecure},
      {"http://127.0.0.1.evil.example/a", "http://127.0.0.1.evil.example", insecure},
      {"http://10.0.0.1/a.deb", "http://10.0.0.1", insecure},
      {"http://127.0.0.256/a", "http://127.0.0.256", insecure},
      {"http://127.0.0.1:8081/a.deb", "http://127.0.0.1:8080", off_server},
      {"http://localhost:8080/a.deb", "http://127.0.0.1:8080", off_server},
      {"file:///etc/passwd", "https://up.example", insecure},
      {"/a.deb", "", "下载地址无效"},
      {"https://up.example/a.deb", "", "更新服务器地址无效"},
      {"httpish", "https://up.example", "下载地址无效"},
  };
  for (const auto& c : cases) {
    const auto refusal = download_url_refusal(c.url, c.base);
    if (c.refusal.empty())
      EXPECT_EQ(refusal, "") << c.url << " on " << c.base;
    else
      EXPECT_TRUE(refusal.starts_with(c.refusal)) << c.url << " on " << c.base << ": " << refusal;
  }
  EXPECT_EQ(download_url_refusal("https://cdn.example/a.deb", "https://up.example"),
            "下载地址不在更新服务器上（安装包只能从 https://up.example:443 下载）: https://cdn.example/a.deb");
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
      {"a redirect without a target", json::array({{{"redirect", ""}}, {{"redirect", " "}}, {{"redirect", ""}}}),
       "服务器返回错误: 302 Found", 3, 2},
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

// What the version document or the page names must lie on the update server: another server is
// never asked, however the URL is written.
TEST_F(DownloadTest, OnlyTheUpdateServerIsAskedForPackages) {
  UpdateServerStandIn server(json{{"files", {{"pkg.deb", "from the update server"}}}});
  UpdateServerStandIn other(json{{"files", {{"pkg.deb", "from another server"}}}});
  ScopedEnv api("PELMAR_API", server.base().c_str());
  const std::string other_authority = "127.0.0.1:" + std::to_string(other.port());
  struct Case {
    std::string download_url;
    std::string outcome;  // the start of the error text ("" = any), or "ok"
  };
  const Case cases[] = {
      {other.base() + "/packages/pkg.deb", "下载地址不在更新服务器上"},
      {"http://localhost:" + std::to_string(other.port()) + "/packages/pkg.deb", "下载地址不在更新服务器上"},
      {"@" + other_authority + "/packages/pkg.deb", "服务器返回错误: 404"},
      {"//" + other_authority + "/packages/pkg.deb", "服务器返回错误: 404"},
      {"\\\\" + other_authority + "/packages/pkg.deb", ""},
      {":" + std::to_string(other.port()) + "/packages/pkg.deb", "服务器返回错误: 404"},
      {"packages/pkg.deb", "ok"},
      {server.base() + "/packages/pkg.deb", "ok"},
  };
  RecordedWaits waits;
  for (const auto& c : cases) {
    auto file = download_package(c.download_url, "deb", waits.options());
    if (c.outcome == "ok") {
      ASSERT_TRUE(file) << c.download_url << ": " << file.error();
      EXPECT_EQ(read_file(*file), "from the update server");
      remove_downloaded_package(*file);
    } else {
      ASSERT_FALSE(file) << c.download_url;
      EXPECT_TRUE(file.error().starts_with(c.outcome)) << c.download_url << ": " << file.error();
    }
  }
  EXPECT_TRUE(other.requests().empty()) << other.requests().front().dump();

  // Nor does a redirect of the update server lead there, on any attempt.
  server.add_faults("/packages/moved.deb", json::array({{{"redirect", other.base() + "/packages/pkg.deb"}},
                                                        {{"redirect", other.base() + "/packages/pkg.deb", "status", 307}},
                                                        {{"redirect", "http://localhost:" + std::to_string(server.port()) + "/packages/pkg.deb"}}}));
  auto redirected = download_package("/packages/moved.deb", "deb", waits.options());
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("下载失败: error following redirect for url (http://localhost:")) << redirected.error();
  EXPECT_NE(redirected.error().find("下载地址不在更新服务器上"), std::string::npos) << redirected.error();
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(leftovers().empty());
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
