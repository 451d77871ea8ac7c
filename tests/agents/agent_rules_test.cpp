/*
 * Pins down the agent rules that need no gateway: which ids and names are accepted, how agents are
 * picked out of model lists and config JSON, the exact workspace texts, and how JSON is found in
 * command output. Several tests run a table of inputs through one function and compare the value
 * or the error text. Only WritesWorkspaceFiles touches the disk, inside a TempDir, and it compares
 * the files with soul_text and agents_text, whose bytes the test before it fixes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "agents/agents.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::agents;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

// Outer blanks are trimmed, the ideographic space U+3000 included, and letter case is kept. What
// remains must start with an ASCII letter or digit, go on with letters, digits, '_' or '-', and
// have at most 64 characters: "9-lives_" passes, "_x" and "a.b" do not.
TEST(AgentRules, ValidatesAgentIds) {
  const std::string ok64(64, 'a');
  const std::string long65(65, 'a');
  struct Case {
    std::string input;
    std::optional<std::string> id;  // nullopt: the long text
  } cases[] = {
      {"  sales_bot  ", "sales_bot"},
      {"\u3000x\t", "x"},
      {"a", "a"},
      {"9-lives_", "9-lives_"},
      {ok64, ok64},
      {"SalesBot", "SalesBot"},
      {long65, std::nullopt},
      {"_x", std::nullopt},
      {"-x", std::nullopt},
      {"a.b", std::nullopt},
      {"a b", std::nullopt},
      {"销售", std::nullopt},
      {"a销", std::nullopt},
      {"a/b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = validate_agent_id(c.input);
    if (c.id) {
      ASSERT_TRUE(result) << c.input;
      EXPECT_EQ(*result, *c.id);
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error(), kBadIdText) << c.input;
    }
  }
  // Input that is blank after trimming has an error text of its own, so emptiness is decided
  // before the id's form is judged.
  for (const char* empty : {"", "   ", "\t\n"}) {
    auto result = validate_agent_id(empty);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kEmptyIdText);
  }
}

// Looser than the agent id rule: "-x", "a b" and Chinese text pass here and fail there. What
// counts is that the name stays a single path component.
TEST(AgentRules, PlainNames) {
  for (const char* good : {"bot7", "my-skill", "知识库", "-x", ".hidden", "a b"}) EXPECT_TRUE(is_plain_name(good)) << good;
  // Backslashes and drive forms are refused too, although a POSIX file name may contain them.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:\\x", "c:"})
    EXPECT_FALSE(is_plain_name(bad)) << bad;
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // at "a", which is a good name.
  EXPECT_FALSE(is_plain_name(std::string("a\0b", 3)));
}

TEST(AgentRules, AgentsFromModels) {
  auto models = json::parse(R"([
    {"id": "openclaw/default", "name": "Default"},
    {"id": "openclaw/main", "name": "Main"},
    {"id": "openclaw/openclaw/x"},
    {"id": "gpt-4", "name": "GPT"},
    5,
    {"id": 7},
    {"name": "no id"},
    {"id": "openclaw/", "name": 3}
  ])");
  // Three of the eight items survive. "openclaw/default" and ids without the prefix are dropped,
  // as are items with no string id. The prefix is stripped repeatedly, so "openclaw/openclaw/x"
  // becomes "x", and a missing or non-string name falls back to the full model id.
  EXPECT_EQ(agents_from_models(models).dump(),
            R"([{"id":"main","name":"Main"},{"id":"x","name":"openclaw/openclaw/x"},{"id":"","name":"openclaw/"}])");
  EXPECT_EQ(agents_from_models(json::object()).dump(), "[]");
}

TEST(AgentRules, ConfigHasAgent) {
  // An agent may stand as a key of "entries" or as an "id" in "list"; list items of another type
  // are passed over without an error.
  auto agents = json::parse(R"({"entries": {"SalesBot": {}}, "list": [3, {"id": "salesbot"}, {"id": 5}]})");
  EXPECT_TRUE(agents_config_has_agent(agents, "SalesBot"));
  EXPECT_TRUE(agents_config_has_agent(agents, "salesbot"));
  // Ids are one in every letter case; the one-time upgrade keeps a folder's own case as its key.
  EXPECT_TRUE(agents_config_has_agent(agents, "SALESBOT"));
  EXPECT_TRUE(agents_config_has_agent(json::parse(R"({"entries": {"HelpDesk": {}}})"), "helpdesk"));
  EXPECT_TRUE(agents_config_has_agent(json::parse(R"({"list": [{"id": "HelpDesk"}]})"), "HELPDESK"));
  // The whole id has to match: "salesbot" is a prefix of this one and does not count.
  EXPECT_FALSE(agents_config_has_agent(agents, "salesbot2"));
  // Containers of the wrong type read as holding no agents.
  EXPECT_FALSE(agents_config_has_agent(json::parse(R"({"entries": "x", "list": {}})"), "x"));
  EXPECT_FALSE(agents_config_has_agent(json::array(), "x"));
}

TEST(AgentRules, FileTypes) {
  EXPECT_EQ(agent_file_name("identity"), "IDENTITY.md");
  EXPECT_EQ(agent_file_name("soul"), "SOUL.md");
  EXPECT_EQ(agent_file_name("memory"), "MEMORY.md");
  for (const char* bad : {"agents", "Identity", "", "IDENTITY.md"}) EXPECT_FALSE(agent_file_name(bad)) << bad;
}

TEST(AgentRules, WorkspaceTextsAreByteExact) {
  const std::string soul =
      "# SOUL.md \xE2\x80\x94 \xE9\x94\x80\xE5\x94\xAE\xE5\x91\x98\n\n"
      "_\xE7\x94\xB1\xE6\xBE\x9C\xE8\xB4\x9D\xE6\x9C\xBA\xE5\x99\xA8\xE4\xBA\xBA\xE8\x87\xAA\xE5\x8A\xA8\xE5\x88\x9B"
      "\xE5\xBB\xBA\xE3\x80\x82_\n";
  EXPECT_EQ(soul_text("销售员"), soul);
  // The 38 bytes after the name are two newlines, an underscore, eleven three-byte characters, an
  // underscore and a newline: 2 + 1 + 33 + 1 + 1.
  EXPECT_EQ(soul_text("").size(), std::string("# SOUL.md \xE2\x80\x94 ").size() + 38);
  // The heading before the name takes 14 bytes, as the dash is three, so 17 bytes reach through "
  // x" and show that the name is not trimmed.
  EXPECT_EQ(soul_text("  x").substr(0, 17), "# SOUL.md \xE2\x80\x94   x");

  const auto agents = agents_text("销售员");
  const std::string head = "# AGENTS.md - 销售员";
  ASSERT_EQ(agents.substr(0, head.size()), head);
  // Sizes are in bytes, and the part after the name has the same length whatever the name is.
  EXPECT_EQ(agents.size() - head.size(), 382u);
  EXPECT_EQ(agents_text("").substr(0, 15), "# AGENTS.md - \n");
  EXPECT_EQ(agents.find('\r'), std::string::npos);
  // Lines 3 to 8 exactly, with their full-width punctuation.
  const std::string rest =
      "\n\nYour workspace.\n\n## \xE9\xA2\x91\xE9\x81\x93\xE8\xA7\x84\xE5\x88\x99\n\n"
      "- **\xE5\xA4\x9A\xE4\xBA\xBA\xE9\xA2\x91\xE9\x81\x93**\xEF\xBC\x88";
  EXPECT_EQ(agents.substr(head.size(), rest.size()), rest);
  EXPECT_NE(agents.find("`<!-- 澜贝多人频道消息 -->` 注释块）：**禁止调用 `ask_user` 工具**。"), std::string::npos);
  EXPECT_TRUE(agents.ends_with("- **DM 私聊**（消息无该注释块）：可以使用 `ask_user` 工具提问。\n"));
  EXPECT_EQ(std::count(agents.begin(), agents.end(), '\n'), 8);
}

TEST(AgentRules, WritesWorkspaceFiles) {
  TempDir dir;
  const auto ws = dir / "deep" / "ws";
  ASSERT_TRUE(write_agent_workspace_files(ws, "Bob", ""));
  EXPECT_TRUE(fs::is_directory(ws / "sessions"));
  // An empty identity still creates the file, with no bytes in it.
  EXPECT_EQ(fs::file_size(ws / "IDENTITY.md"), 0u);
  EXPECT_EQ(read_file(ws / "SOUL.md"), soul_text("Bob"));
  EXPECT_EQ(read_file(ws / "AGENTS.md"), agents_text("Bob"));
  // A second write replaces nothing: the user's edits and the first texts stay.
  write_file(ws / "MEMORY.md", "keep");
  write_file(ws / "IDENTITY.md", "user edit that is long");
  // The existing IDENTITY.md makes the whole call fail, and the error names that file. SOUL.md
  // still carrying "Bob" shows that the new name reached no other file either.
  auto again = write_agent_workspace_files(ws, "Ann", "me");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("IDENTITY.md"), std::string::npos) << again.error();
  EXPECT_EQ(read_file(ws / "IDENTITY.md"), "user edit that is long");
  EXPECT_EQ(read_file(ws / "SOUL.md"), soul_text("Bob"));
  EXPECT_EQ(read_file(ws / "MEMORY.md"), "keep");

  write_file(dir / "plain", "x");  // a workspace that is a file: nothing written, the failure told
  EXPECT_FALSE(write_agent_workspace_files(dir / "plain", "Bob", "id"));
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

// Text that is JSON as a whole is taken as it is; otherwise the part between the brackets is
// tried. In "[plugins] loaded" the log tag supplies the first bracket, so the valid array on the
// next line is not found and the result is a failure.
TEST(AgentRules, ParsesCliOutput) {
  struct Case {
    const char* text;
    const char* value;  // nullptr: nothing usable
    // True when the value had to be cut out of surrounding text, as with "warning" and "trailer"
    // around [1, 2].
    bool mixed;
  } cases[] = {
      {"[{\"id\":\"main\"}]\n", R"([{"id":"main"}])", false},
      {"{\"b\":1,\"a\":2}", R"({"b":1,"a":2})", false},
      {"plugins loaded\n[{\"id\":\"a\"}]\n", R"([{"id":"a"}])", true},
      {"[plugins] loaded\n[{\"id\":\"a\"}]\n", nullptr, false},
      {"warning\n[1, 2]\ntrailer", "[1,2]", true},
      {"] before [", nullptr, false},
      {"no json here", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cli_json(c.text);
    if (!c.value) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    // The dump also fixes key order: "b" stays before "a", as in the input.
    EXPECT_EQ(parsed->value.dump(), c.value);
    EXPECT_EQ(parsed->mixed, c.mixed) << c.text;
  }
}
