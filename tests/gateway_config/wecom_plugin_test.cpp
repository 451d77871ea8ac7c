/*
 * Configuration is pointed at the plugin folder of the running program, first as an edit of a
 * document in memory and then as the start-up step on a real file. The document edit enables the
 * plugin's entry, puts the folder in the load paths and reports whether anything changed. The
 * start-up step applies it when the plugin folder exists and the file configures the channel, and
 * otherwise leaves the file's bytes alone.
 */
#include "gateway/wecom_plugin.hpp"

#include <gtest/gtest.h>

#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

TEST(WecomPlugin, PointsTheDocumentAtThePlugin) {
  const std::string here = "/opt/pelmar/runtime/plugins/wecom-openclaw-plugin";
  // The smallest complete plugins section, used both as the expected result and as an input that
  // needs no change.
  const json ours = {{"entries", {{"wecom-openclaw-plugin", {{"enabled", true}}}}}, {"load", {{"paths", {here}}}}};
  struct Case {
    const char* name;
    json in;
    json out;  // null: unchanged
  };
  // In the moved case the old runtime's path is dropped and the current one, already listed third,
  // ends up last: the user's folder, 7, here. Even the number, which is no path, is preserved.
  const Case cases[] = {
      {"empty document", json::object(), {{"plugins", ours}}},
      {"already pointed", {{"plugins", ours}}, nullptr},
      {"plugins not an object", {{"plugins", "x"}}, {{"plugins", ours}}},
      {"paths not an array", {{"plugins", {{"load", {{"paths", "x"}}}}}}, {{"plugins", ours}}},
      {"disabled by an earlier edit",
       {{"plugins", {{"entries", {{"wecom-openclaw-plugin", {{"enabled", false}, {"config", {{"k", 1}}}}}}}}}},
       {{"plugins",
         {{"entries", {{"wecom-openclaw-plugin", {{"enabled", true}, {"config", {{"k", 1}}}}}}},
          {"load", {{"paths", {here}}}}}}}},
      {"program moved: the old runtime's copy goes, other paths and entries stay",
       {{"plugins",
         {{"entries", {{"tavily", {{"enabled", true}}}}},
          {"load", {{"paths", {"/home/u/my-plugin", "/old/place/runtime/plugins/wecom-openclaw-plugin", here, 7}}}}}}},
       {{"plugins",
         {{"entries", {{"tavily", {{"enabled", true}}}, {"wecom-openclaw-plugin", {{"enabled", true}}}}},
          {"load", {{"paths", {"/home/u/my-plugin", 7, here}}}}}}}},
      {"a folder of the same name outside a runtime stays",
       {{"plugins", {{"load", {{"paths", {"/src/wecom-openclaw-plugin"}}}}}}},
       {{"plugins", {{"entries", ours["entries"]}, {"load", {{"paths", {"/src/wecom-openclaw-plugin", here}}}}}}}},
  };
  for (const auto& c : cases) {
    json doc = c.in;
    // The edit works in place, so it gets a copy and c.in stays available for the unchanged cases.
    // The return value has to agree with whether the document changed.
    EXPECT_EQ(apply_wecom_plugin(doc, here), !c.out.is_null()) << c.name;
    EXPECT_EQ(doc, c.out.is_null() ? c.in : c.out) << c.name;
  }
}

TEST(WecomPlugin, StartUpStepActsOnlyWhenTheChannelIsConfigured) {
  TempDir dir;
  ScopedEnv home("OPENCLAW_HOME", dir.path().c_str());
  // The plugin is looked up under the executable directory, so this override decides which runtime
  // the step sees.
  ScopedPaths paths({.profile = dir / "profile", .executable_dir = dir / "exe"});
  const auto config = dir / ".openclaw" / "openclaw.json";
  const auto plugin = dir / "exe" / "runtime" / "plugins" / "wecom-openclaw-plugin";

  // No plugin in the runtime: nothing to point at.
  const std::string written_elsewhere = R"({"channels": {"wecom": {"enabled": true}}})";
  write_file(config, written_elsewhere);
  fs::create_directories(dir / "exe" / "runtime");
  ensure_wecom_plugin();
  EXPECT_EQ(read_file(config), written_elsewhere);

  fs::create_directories(plugin);
  // Makes sure the lookup now succeeds; otherwise the unchanged files below would prove nothing
  // about their content.
  ASSERT_EQ(local_wecom_plugin_dir(), plugin);
  // Another channel, a document that is no object, and text that does not parse.
  for (const char* text : {R"({"channels": {"telegram": {}}})", "[1]", "{bad"}) {
    write_file(config, text);
    ensure_wecom_plugin();
    EXPECT_EQ(read_file(config), text);
  }

  write_file(config, written_elsewhere);
  ensure_wecom_plugin();
  const auto doc = json::parse(read_file(config));
  EXPECT_EQ(doc["plugins"]["load"]["paths"], json::array({plugin.string()}));
  EXPECT_EQ(doc["plugins"]["entries"]["wecom-openclaw-plugin"]["enabled"], true);
  EXPECT_EQ(doc["channels"], json::parse(written_elsewhere)["channels"]);
  // A second start finds the document already pointed at the plugin and must not alter it.
  const auto once = read_file(config);
  ensure_wecom_plugin();
  EXPECT_EQ(read_file(config), once);
}
