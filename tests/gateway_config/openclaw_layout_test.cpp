// Edits of openclaw.json keep the file's layout: a file the gateway wrote keeps its bytes when an
// edit changes nothing, and only the changed value's bytes when one value changes.
#include "gateway/openclaw_layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "gateway/openclaw_config.hpp"
#include "gateway/supervisor.hpp"
#include "gateway/wecom_plugin.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class GatewayWrittenConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_path_overrides({.profile = profile_.path(), .executable_dir = profile_.path() / "exe"});
    fs::create_directories(path().parent_path());
    write_file(path(), gateway_text_);
  }
  void TearDown() override { platform::set_path_overrides({}); }
  fs::path path() const { return home_.path() / ".openclaw" / "openclaw.json"; }
  ino_t inode() const {
    struct stat st {};
    ::stat(path().c_str(), &st);
    return st.st_ino;
  }

  TempDir profile_;
  TempDir home_;
  ScopedEnv openclaw_home_{"OPENCLAW_HOME", home_.path().c_str()};
  const std::string gateway_text_ = read_file(GATEWAY_WRITTEN_CONFIG);
};

TEST_F(GatewayWrittenConfig, EditsThatChangeNothingLeaveTheFileAsItWas) {
  const std::pair<const char*, std::function<void()>> edits[] = {
      {"tools.exec.mode is full already", [] { ensure_exec_full_access(); }},
      {"a gateway token is there", [] { ensure_first_run_gateway_settings(); }},
      {"no WeCom channel", [] { ensure_wecom_plugin(); }},
      {"the document as read", [] {
         auto lock = lock_openclaw_config();
         ASSERT_TRUE(save_openclaw_config(*load_openclaw_config_for_editing()));
       }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    const ino_t before = inode();
    edit();
    EXPECT_EQ(read_file(path()), gateway_text_);
    EXPECT_EQ(inode(), before) << "the file was written again";
  }
}

TEST_F(GatewayWrittenConfig, AnEditChangesOnlyTheBytesOfWhatItChanged) {
  {
    auto lock = lock_openclaw_config();
    auto document = *load_openclaw_config_for_editing();
    document["gateway"]["port"] = 18790;
    ASSERT_TRUE(save_openclaw_config(document));
  }
  EXPECT_EQ(read_file(path()), replaced(gateway_text_, "\"port\": 18789", "\"port\": 18790"));

  // A member the file lacks joins its object at the end, in the file's indentation.
  ensure_compaction_defaults();
  EXPECT_EQ(read_file(path()),
            replaced(replaced(gateway_text_, "\"port\": 18789", "\"port\": 18790"), "\"keepRecentTokens\": 20000",
                     "\"keepRecentTokens\": 20000,\n        \"maxActiveTranscriptBytes\": \"1.5mb\""));
}

TEST(OpenclawLayout, KeepsIndentationTrailerAndOrder) {
  struct Case {
    const char* name;
    std::string old_text;
    json document;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"same value, other order and spacing", "{\"b\": 1,\n\t\"a\": [1, 2]}", json{{"a", {1, 2}}, {"b", 1}}, std::nullopt},
      {"an integer that became a float is a change", "{\"n\": 1}", json{{"n", 1.0}}, std::string("{\"n\":1.0}")},
      {"tab indentation and a final line end", "{\n\t\"z\": 1,\n\t\"a\": {\n\t\t\"y\": true\n\t}\n}\n",
       json{{"z", 2}, {"a", {{"y", true}}}}, std::string("{\n\t\"z\": 2,\n\t\"a\": {\n\t\t\"y\": true\n\t}\n}\n")},
      {"new members of a sorted file join in sorted place", "{\n  \"a\": 1,\n  \"c\": 3\n}",
       json{{"a", 1}, {"b", 2}, {"c", 3}}, std::string("{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}")},
      {"a file that does not parse is replaced in the default layout", "{\"a\": 1,}", json{{"b", 1}, {"a", 1}},
       std::string("{\n  \"a\": 1,\n  \"b\": 1\n}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relaid_openclaw_text(&c.old_text, c.document), c.expected);
  }
  EXPECT_EQ(relaid_openclaw_text(nullptr, json::object()), std::optional<std::string>("{}"));
}

}  // namespace
