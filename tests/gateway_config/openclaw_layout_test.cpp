// Edits of openclaw.json keep the file's layout: a file the gateway wrote keeps its bytes when an
// edit changes nothing, and only the changed value's bytes when one value changes.
#include "gateway/openclaw_layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "common/json_text_tree.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/supervisor.hpp"
#include "gateway/wecom_plugin.hpp"
#include "gateway_config/document_edits.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

// Works on a copy and touches the first occurrence only. A span that is absent records a test
// failure and returns the text as it came, so the caller's comparison still runs and shows both
// texts.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives a test its own gateway home holding a copy of the sample file, with OPENCLAW_HOME pointing
// there, so the production functions called without a path find that copy and the sample itself is
// not edited.
class GatewayWrittenConfig : public ::testing::Test {
 protected:
  // The parent folder has to exist before the file is written. The executable directory named here
  // is not created by the fixture, so no runtime is found beneath it.
  void SetUp() override {
    platform::set_path_overrides({.profile = profile_.path(), .executable_dir = profile_.path() / "exe"});
    fs::create_directories(path().parent_path());
    write_file(path(), gateway_text_);
  }
  void TearDown() override { platform::set_path_overrides({}); }
  fs::path path() const { return home_.path() / ".openclaw" / "openclaw.json"; }
  // Comparing contents cannot tell an untouched file from one replaced by identical bytes. The
  // inode number can, because renaming a new file over the path brings a new inode. The struct is
  // zeroed first, so a failing stat yields 0 and not stack garbage.
  ino_t inode() const {
    struct stat st {};
    ::stat(path().c_str(), &st);
    return st.st_ino;
  }

  TempDir profile_;
  TempDir home_;
  // Declared after home_ because its initializer reads home_.path(). Members are destroyed in
  // reverse order, so this one goes while the directory still exists.
  ScopedEnv openclaw_home_{"OPENCLAW_HOME", home_.path().c_str()};
  const std::string gateway_text_ = read_file(GATEWAY_WRITTEN_CONFIG);
};

TEST_F(GatewayWrittenConfig, EditsThatChangeNothingLeaveTheFileAsItWas) {
  // The edits run one after another on the same file, so each starts from the gateway's bytes as
  // long as the earlier ones kept them. The last one answers true without touching the document: a
  // true answer alone must not cause a write.
  const std::pair<const char*, std::function<void()>> edits[] = {
      {"tools.exec.mode is full already", [] { ensure_exec_full_access(); }},
      {"a gateway token is there", [] { ensure_first_run_gateway_settings(); }},
      {"no WeCom channel", [] { ensure_wecom_plugin(); }},
      {"the document as read", [] { ASSERT_TRUE(edit_openclaw_config([](OpenclawConfigRead&) -> Result<bool> { return true; })); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    // Taken anew for each edit, so a rewrite is reported under the name of the edit that did it
    // and not again for those that follow.
    const ino_t before = inode();
    edit();
    EXPECT_EQ(read_file(path()), gateway_text_);
    EXPECT_EQ(inode(), before) << "the file was written again";
  }
}

TEST_F(GatewayWrittenConfig, AnEditChangesOnlyTheBytesOfWhatItChanged) {
  ASSERT_TRUE(edit_openclaw_config([](OpenclawConfigRead& read) -> Result<bool> {
    read.document["gateway"]["port"] = 18790;
    return true;
  }));
  EXPECT_EQ(read_file(path()), replaced(gateway_text_, "\"port\": 18789", "\"port\": 18790"));

  // A member the file lacks joins its object at the end, in the file's indentation.
  ensure_compaction_defaults();
  // The port change of the first step is still in the file, so the expected text applies both
  // replacements. The new member sits inside agents, defaults and compaction, which at two spaces
  // a level puts it eight spaces in; the former last member gains the comma.
  EXPECT_EQ(read_file(path()),
            replaced(replaced(gateway_text_, "\"port\": 18789", "\"port\": 18790"), "\"keepRecentTokens\": 20000",
                     "\"keepRecentTokens\": 20000,\n        \"maxActiveTranscriptBytes\": \"1.5mb\""));
}

// A nlohmann::json object sorts its members by name, so the document cannot say in which order the
// file had them. The order, as well as the indentation and the final line end, has to be taken
// from the old text.
TEST(OpenclawLayout, KeepsIndentationTrailerAndOrder) {
  struct Case {
    const char* name;
    std::string old_text;
    json document;
    // Empty when the old text already means the document and there is nothing to write; otherwise
    // the whole new text.
    std::optional<std::string> expected;
  };
  // The integer case needs more than operator==, which calls 1 and 1.0 equal in nlohmann::json. A
  // sorted file stays sorted: b goes between a and c. With a name given twice, the later value 2
  // counts, and the earlier member disappears once the change to b causes a rewrite.
  const Case cases[] = {
      {"same value, other order and spacing", "{\"b\": 1,\n\t\"a\": [1, 2]}", json{{"a", {1, 2}}, {"b", 1}}, std::nullopt},
      {"an integer that became a float is a change", "{\"n\": 1}", json{{"n", 1.0}}, std::string("{\"n\": 1.0}")},
      {"tab indentation and a final line end", "{\n\t\"z\": 1,\n\t\"a\": {\n\t\t\"y\": true\n\t}\n}\n",
       json{{"z", 2}, {"a", {{"y", true}}}}, std::string("{\n\t\"z\": 2,\n\t\"a\": {\n\t\t\"y\": true\n\t}\n}\n")},
      {"new members of a sorted file join in sorted place", "{\n  \"a\": 1,\n  \"c\": 3\n}",
       json{{"a", 1}, {"b", 2}, {"c", 3}}, std::string("{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}")},
      {"a new first member of a sorted file", "{\n  \"b\": 1\n}", json{{"a", 0}, {"b", 1}},
       std::string("{\n  \"a\": 0,\n  \"b\": 1\n}")},
      {"an empty object gains a member one level in", "{\n  \"a\": {}\n}", json{{"a", {{"x", {1}}}}},
       std::string("{\n  \"a\": {\n    \"x\": [\n      1\n    ]\n  }\n}")},
      {"the last member goes", "{\n  \"a\": 1,\n  \"b\": 2\n}\n", json{{"a", 1}}, std::string("{\n  \"a\": 1\n}\n")},
      {"every member goes", "{\n  \"a\": {\n    \"b\": 1\n  }\n}", json{{"a", json::object()}},
       std::string("{\n  \"a\": {}\n}")},
      {"a value of another kind", "{\n  \"a\": 1\n}", json{{"a", {{"b", "c"}}}},
       std::string("{\n  \"a\": {\n    \"b\": \"c\"\n  }\n}")},
      {"of two members with one name the later one is the value", "{\"a\": 1, \"a\": 2, \"b\": 3}",
       json{{"a", 2}, {"b", 4}}, std::string("{\"a\": 2, \"b\": 4}")},
      {"a file that does not parse is replaced in the default layout", "{\"a\": 1,}", json{{"b", 1}, {"a", 1}},
       std::string("{\n  \"a\": 1,\n  \"b\": 1\n}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relaid_openclaw_text(&c.old_text, c.document), c.expected);
  }
  // A null old text stands for having no file. Even an empty document then yields text, since
  // there is nothing it could be equal to.
  EXPECT_EQ(relaid_openclaw_text(nullptr, json::object()), std::optional<std::string>("{}"));
}

// One edit of a file changes only the bytes of what it changed: every other byte, numbers as
// spelled, white space, line ends and member order included, is the file's own.
TEST(OpenclawLayout, AnEditRewritesNoByteItDidNotChange) {
  const std::string stringified = read_file(GATEWAY_STRINGIFIED_CONFIG);
  // Both the line ends and the number 5e-7 are at stake here: printing the parsed number again
  // could spell it differently, so its text has to be carried over.
  const std::string crlf = "{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": 5e-7\r\n  }\r\n}\r\n";
  const std::string spaced = "{\n  \"a\" : 1,\n  \"b\" : [ 1, 2 ]\n}";
  const std::string one_line = "{\"limits\": {\"small\": 1E3, \"tiny\": 5e-7, \"rate\": 0.00001, \"n\": 1}, \"name\": \"x\"}";
  const std::string paths = "{\"paths\": [\"/a\", \"/b\", \"/c\"]}";
  const std::string blank_first_line = "\n{\n    \"a\": {\n        \"b\": 1\n    }\n}\n";
  using Edit = std::function<void(json&)>;
  struct Case {
    const char* name;
    // A reference, so the cases share the strings declared above, which outlive the array.
    const std::string& old_text;
    Edit edit;
    // Each span of the old text and its new text; every byte outside them stays.
    std::vector<std::pair<std::string, std::string>> changes;
  };
  const Case cases[] = {
      {"a value beside numbers spelled 5e-7, 1e-7, 0.00001 and 1e+21", stringified,
       [](json& d) { d["gateway"]["port"] = 18790; }, {{"\"port\": 18789", "\"port\": 18790"}}},
      {"a number among spelled ones", stringified,
       [](json& d) { d["models"]["providers"]["custom"]["models"][0]["contextWindow"] = 64000; },
       {{"\"contextWindow\": 128000", "\"contextWindow\": 64000"}}},
      {"the WeCom bindings rebuild deletes an element before one with its own member order", stringified,
       [](json& d) {
         // Saving acc-2 alone drops the binding of acc-1, the first element of the list. The
         // remaining binding has "match" first in the file although the rebuilt document sorts
         // "agentId" first, so it has to be recognised by value and its old text kept.
         gateway_config::apply_wecom_accounts(
             d, {{.account_id = "acc-2", .name = "Ops desk", .bot_id = "bot-2", .secret = "s2", .bound_agent_id = "ops"}});
       },
       {{"[\n    {\n      \"agentId\": \"sales\",\n      \"match\": {\n        \"channel\": \"wecom\",\n"
         "        \"accountId\": \"acc-1\"\n      }\n    },\n    {\n      \"match\"",
         "[\n    {\n      \"match\""}}},
      {"a changed list element keeps its member order", stringified,
       [](json& d) { d["agents"]["list"][1]["name"] = "Operations"; }, {{"\"name\": \"Ops\"", "\"name\": \"Operations\""}}},
      {"the first list element goes", stringified, [](json& d) { d["agents"]["list"].erase(0); },
       {{"[\n      {\n        \"name\": \"Sales\",\n        \"id\": \"sales\",\n"
         "        \"workspace\": \"/home/u/.openclaw/workspace/sales\"\n      },\n      {",
         "[\n      {"}}},
      {"a new member in the file's indentation", stringified,
       [](json& d) { d["agents"]["defaults"]["compaction"]["maxActiveTranscriptBytes"] = "1.5mb"; },
       {{"\"keepRecentTokens\": 20000", "\"keepRecentTokens\": 20000,\n        \"maxActiveTranscriptBytes\": \"1.5mb\""}}},
      {"CRLF line ends, also in a new nested value", crlf,
       [](json& d) {
         d["a"] = 2;
         // The new object spans several lines, so CRLF is needed inside it too, not just where it
         // joins the old text.
         d["b"]["d"] = {{"e", true}};
       },
       {{"\"a\": 1", "\"a\": 2"}, {"\"c\": 5e-7", "\"c\": 5e-7,\r\n    \"d\": {\r\n      \"e\": true\r\n    }"}}},
      {"\" : \" spacing, also of a new member", spaced,
       [](json& d) {
         d["a"] = 3;
         // The file puts a blank before its colons, and the added member has to copy that: "c" :
         // "x".
         d["c"] = "x";
       },
       {{"\"a\" : 1", "\"a\" : 3"}, {"[ 1, 2 ]", "[ 1, 2 ],\n  \"c\" : \"x\""}}},
      {"one line with 1E3", one_line, [](json& d) { d["limits"]["n"] = 2; }, {{"\"n\": 1}", "\"n\": 2}"}}},
      {"a new array in a one-line file is compact", one_line, [](json& d) { d["name"] = json::array({"p", "q"}); },
       {{"\"x\"", "[\"p\",\"q\"]"}}},
      {"an element of a one-line array goes", paths, [](json& d) { d["paths"].erase(1); },
       {{"\"/a\", \"/b\", \"/c\"", "\"/a\", \"/c\""}}},
      {"a blank first line and four-space indentation", blank_first_line,
       [](json& d) { d["a"]["c"] = {{"d", {1}}}; },
       {{"\"b\": 1",
         "\"b\": 1,\n        \"c\": {\n            \"d\": [\n                1\n            ]\n        }"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = *parse_openclaw_json(c.old_text);
    c.edit(document);
    // The expectation is built from the old text and the listed spans, so a byte changed anywhere
    // else makes the comparison fail.
    std::string expected = c.old_text;
    for (const auto& [from, to] : c.changes) {
      // Equal first and last positions mean the span does not occur twice, so the right place is
      // replaced. An absent span gives npos on both sides and passes here; replaced() then reports
      // it. Later spans are looked up in the text already changed by earlier ones.
      ASSERT_EQ(expected.find(from), expected.rfind(from)) << "not one span: " << from;
      expected = replaced(expected, from, to);
    }
    const auto text = relaid_openclaw_text(&c.old_text, document);
    // No text would mean that the edit was taken for no change.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    // Reading the result back guards against an expected text that is itself wrong: it has to mean
    // the edited document as well as match byte for byte.
    auto again = parse_openclaw_json(*text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(same_json_value(*again, document));
  }
}

// A hand-formatted array: replacing or deleting one element changes only that element's bytes
// (its own comma and white space when it goes), and of equal elements each keeps its own text.
TEST(OpenclawLayout, AnArrayEditChangesOnlyThatElement) {
  using Edit = std::function<void(json&)>;
  // Deleting the first of [ 1,2 ,3 ] takes "1," and leaves the blank after the bracket: [ 2 ,3 ].
  // Deleting the last of [1 ,2 , 3 ] takes the comma before it, so none trails: [1 ,2 ]. In [1.0,
  // 1.00, 2] the first two are equal by value; after the first becomes 5, the second must keep
  // 1.00, so matching by value without regard to position would not do.
  const struct {
    const char* name;
    std::string old_text;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"a replaced middle element", R"({"a": [1 ,2, 3]})", [](json& d) { d["a"][1] = 5; }, R"({"a": [1 ,5, 3]})"},
      {"a replaced first element", R"({"a": [ 1 ,2]})", [](json& d) { d["a"][0] = 7; }, R"({"a": [ 7 ,2]})"},
      {"a replaced last element", R"({"a": [1 ,2 , 3 ]})", [](json& d) { d["a"][2] = "x"; }, R"({"a": [1 ,2 , "x" ]})"},
      {"a replaced element of another kind", R"({"a": [1 ,2, 3]})", [](json& d) { d["a"][1] = json::array({true}); },
       R"({"a": [1 ,[true], 3]})"},
      {"a deleted middle element", R"({"a": [1 ,2 , 3]})", [](json& d) { d["a"].erase(1); }, R"({"a": [1 , 3]})"},
      {"a deleted first element", R"({"a": [ 1,2 ,3 ]})", [](json& d) { d["a"].erase(0); }, R"({"a": [ 2 ,3 ]})"},
      {"a deleted last element", R"({"a": [1 ,2 , 3 ]})", [](json& d) { d["a"].erase(2); }, R"({"a": [1 ,2 ]})"},
      {"equal elements keep their own spelling", R"({"a": [1.0, 1.00, 2]})", [](json& d) { d["a"][0] = 5; },
       R"({"a": [5, 1.00, 2]})"},
      {"equal strings keep their own escapes", R"({"a": ["x", "\u0078", "y"]})", [](json& d) { d["a"][0] = "w"; },
       R"({"a": ["w", "\u0078", "y"]})"},
      {"an element indented on its own", "{\n  \"l\": [\n    \"a\",\n      \"b\",\n    \"c\"\n  ]\n}",
       [](json& d) { d["l"][1] = "B"; }, "{\n  \"l\": [\n    \"a\",\n      \"B\",\n    \"c\"\n  ]\n}"},
      {"a replaced object element in a hand-spaced list", "{\"l\": [ {\"id\": 1} ,\n  {\"id\": 2}]}",
       [](json& d) { d["l"][1]["id"] = 3; }, "{\"l\": [ {\"id\": 1} ,\n  {\"id\": 3}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = *parse_openclaw_json(c.old_text);
    // The edit sees parsed values only; the spacing and spelling that the result must keep come
    // from c.old_text, passed beside the document below.
    c.edit(document);
    const auto text = relaid_openclaw_text(&c.old_text, document);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
    auto again = parse_openclaw_json(*text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(same_json_value(*again, document));
  }
}

}  // namespace
