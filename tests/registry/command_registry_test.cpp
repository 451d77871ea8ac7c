/*
 * Drives the command registry from outside and compares what the services received with what the
 * caller was answered. specs() restates the expected commands; its entries become good or bad
 * payloads, go through invoke_handler, and end in a Recorder behind a service slot or in an error
 * text. CallLog and Outcome hold the two ends of that path. The executor decides when task
 * commands run: at once, when the test says so, or on pool threads. Later tests bind the shell and
 * secret commands themselves, against temporary directories and an in-memory credential store.
 */
#include "lib/command_registry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/command_call.hpp"
#include "support/http_test_server.hpp"
#include "common/crash_log.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

// What each service call received, and on which thread.
struct Call {
  std::string command;
  // One array element per parameter, in parameter order, so a test can compare the whole call at
  // once.
  json args;
  std::thread::id thread;
};

// Shared by all recorders of one Services. Task commands may run on other threads, so both methods
// take the mutex.
class CallLog {
 public:
  void add(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Hands out a copy made under the lock, so a test can walk the calls without holding the mutex.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// One overload per parameter type the services take. Recorder picks among them for each argument,
// so a service with a new parameter type needs an overload here.
json arg_json(const std::string& v) { return v; }
json arg_json(bool v) { return v; }
// An absent value becomes null, which keeps it apart from a text that was really given.
json arg_json(const OptionalText& v) { return v ? json(*v) : json(nullptr); }
json arg_json(const json& v) { return v; }
json arg_json(const PelmarHttpRequest& v) {
  return {{"method", v.method}, {"url", v.url}, {"headers", v.headers}, {"body", v.body ? json(*v.body) : json(nullptr)}};
}

// Fits a slot of any signature, since the call operator is a template over its arguments. It holds
// only a pointer to the log, so the log must outlive the Services and the registry that holds
// them.
struct Recorder {
  std::string command;
  CallLog* log;
  template <class... A>
  CommandResult operator()(A... args) const {
    // json::array is spelled out because a plain brace list turns into an object when each element
    // is a two-element array starting with a string. The thread id is taken here, inside the call,
    // so it names the thread that ran the service.
    log->add({command, json::array({arg_json(args)...}), std::this_thread::get_id()});
    return CommandValue("ran:" + command);
  }
};

// Fills each slot with a recorder named after that slot, so an answer "ran:get_channels" also
// proves that the call reached the right slot.
Services recording_services(CallLog& log) {
  Services s;
  for_each_slot(s, [&](auto& slot) { slot = Recorder{std::string(slot.name()), &log}; });
  return s;
}

// Keeps task commands until the test runs (or drops) them.
class RecordingExecutor final : public CommandExecutor {
 public:
  void spawn(Task task) override { tasks.push_back(std::move(task)); }
  // The join comes before the clear: the tasks have finished, and their writes are visible to the
  // test, before they are destroyed.
  void run_all_on_other_thread() {
    std::thread([this] {
      for (auto& t : tasks) t();
    }).join();
    tasks.clear();
  }
  // Open to the tests, which count the tasks, run a single one or drop one unrun.
  std::vector<Task> tasks;
};

using testing::InlineExecutor;

// One request and where its answer went.
struct Outcome {
  std::optional<CommandResult> answer;
  // Counted apart from the answer, because a second answer would overwrite the first and otherwise
  // go unnoticed.
  int answers = 0;
};

// The resolver may sit in a queued task longer than the caller's scope, so it shares ownership of
// the outcome.
Resolver recorder(std::shared_ptr<Outcome> out) {
  return testing::result_resolver([out](CommandResult r) {
    out->answer = std::move(r);
    ++out->answers;
  });
}

// Dereferences without a check, so the text must be valid JSON.
CommandPayload payload(const char* text) { return *parse_command_payload(text); }

// Argument kinds of each command, in reading order (from the command table of the registry).
enum class Kind { Text, OptionalText, OptionalFlag, Value, Accounts, Request };
// The expectation for one command, written out by hand so that the registry's table is checked
// against something other than itself.
struct Spec {
  std::string name;
  RunKind run;
  // A vector and not a map, because the order decides which argument is named when several are
  // bad.
  std::vector<std::pair<std::string, Kind>> args;
};

// The order must be that of command_table(), since the two are compared index by index. A new
// command needs its entry here at the same position, and the counts of 47 raised.
const std::vector<Spec>& specs() {
  static const std::vector<Spec> all = {
      {"quit_app", RunKind::Task, {}},
      {"close_window", RunKind::Task, {}},
      {"has_tray_host", RunKind::Inline, {}},
      {"get_app_version", RunKind::Sync, {}},
      {"read_pelmar_config", RunKind::Sync, {{"key", Kind::Text}}},
      {"write_pelmar_config", RunKind::Inline, {{"key", Kind::Text}, {"value", Kind::Value}}},
      {"get_machine_hash", RunKind::Inline, {}},
      {"get_device_name", RunKind::Sync, {}},
      {"pelmar_fetch", RunKind::Task, {{"req", Kind::Request}}},
      {"write_file", RunKind::Inline, {{"path", Kind::Text}, {"content", Kind::Text}, {"overwrite", Kind::OptionalFlag}}},
      {"get_gateway_token_secret", RunKind::Task, {}},
      {"set_gateway_token_secret", RunKind::Task, {{"token", Kind::Text}}},
      {"get_login_password_secret", RunKind::Task, {{"prompt", Kind::OptionalFlag}}},
      {"set_login_password_secret", RunKind::Task, {{"password", Kind::Text}}},
      {"connect_gateway", RunKind::Task, {{"url", Kind::OptionalText}, {"token", Kind::OptionalText}}},
      {"disconnect_gateway", RunKind::Inline, {}},
      {"get_connection_state", RunKind::Inline, {}},
      {"get_gateway_diag", RunKind::Sync, {}},
      {"gateway_rpc", RunKind::Task, {{"method", Kind::Text}, {"params", Kind::Value}}},
      {"chat_with_agent", RunKind::Task, {{"agentId", Kind::Text}, {"message", Kind::Text}}},
      {"get_channels", RunKind::Task, {}},
      {"send_message", RunKind::Task, {{"channel", Kind::Text}, {"content", Kind::Text}}},
      {"has_ai_provider", RunKind::Sync, {}},
      {"get_openclaw_token", RunKind::Sync, {}},
      {"get_wecom_accounts", RunKind::Sync, {}},
      {"get_web_search_config", RunKind::Sync, {}},
      {"get_ai_provider_config", RunKind::Inline, {}},
      {"configure_ai_provider", RunKind::Task, {{"provider", Kind::Text}, {"apiKey", Kind::Text}, {"baseUrl", Kind::OptionalText}}},
      {"test_ai_connection", RunKind::Task, {{"provider", Kind::Text}, {"apiKey", Kind::Text}, {"baseUrl", Kind::OptionalText}}},
      {"configure_web_search", RunKind::Task, {{"minimaxKey", Kind::OptionalText}, {"tavilyKey", Kind::OptionalText}}},
      {"save_wecom_accounts", RunKind::Task, {{"accounts", Kind::Accounts}}},
      {"get_wecom_status", RunKind::Task, {}},
      {"list_agents", RunKind::Task, {{"account", Kind::OptionalText}}},
      {"delete_openclaw_agent", RunKind::Task, {{"agentId", Kind::Text}, {"account", Kind::OptionalText}}},
      {"register_openclaw_agent", RunKind::Task, {{"agentId", Kind::Text}, {"agentName", Kind::Text}, {"identityContent", Kind::Text}, {"account", Kind::OptionalText}}},
      {"read_openclaw_agent_file", RunKind::Task, {{"agentId", Kind::Text}, {"fileType", Kind::Text}}},
      {"write_openclaw_agent_file", RunKind::Task, {{"agentId", Kind::Text}, {"fileType", Kind::Text}, {"content", Kind::Text}, {"account", Kind::OptionalText}}},
      {"write_openclaw_agent_skill", RunKind::Task, {{"agentId", Kind::Text}, {"skillName", Kind::Text}, {"content", Kind::Text}, {"account", Kind::OptionalText}}},
      {"clear_agent_sessions", RunKind::Task, {{"agentId", Kind::Text}, {"account", Kind::OptionalText}}},
      {"claim_openclaw_agent", RunKind::Task, {{"agentId", Kind::Text}, {"account", Kind::Text}, {"botId", Kind::Text}}},
      {"get_openclaw_agent_owner", RunKind::Task, {{"agentId", Kind::Text}}},
      {"get_openclaw_guest_agent", RunKind::Task, {{"agentId", Kind::Text}}},
      {"sync_openclaw_agent_owners", RunKind::Task, {{"account", Kind::Text}, {"bindings", Kind::Value}}},
      {"get_platform", RunKind::Sync, {}},
      {"check_update", RunKind::Task, {}},
      {"get_update_server", RunKind::Sync, {}},
      {"install_update", RunKind::Task, {{"downloadUrl", Kind::Text}, {"password", Kind::Text}, {"packageType", Kind::Text}}},
  };
  return all;
}

// A value that the given kind accepts. The request leaves out its body, which is optional, and its
// address is not contacted as long as the slot holds a recorder or nothing.
json valid_value(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
      return "t";
    case Kind::OptionalFlag:
      return false;
    case Kind::Value:
      return {{"any", 1}};
    case Kind::Accounts:
      return json::array({{{"accountId", "a"}}});
    case Kind::Request:
      return {{"method", "GET"}, {"url", "http://127.0.0.1:1/"}, {"headers", json::array()}};
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return nullptr;
}

// Starts from an empty object, so a command without arguments gets {} and not null.
json valid_payload(const Spec& spec) {
  json p = json::object();
  for (const auto& [key, kind] : spec.args) p[key] = valid_value(kind);
  return p;
}

// Wraps a reason the way the registry does. Key "token" and command "set_gateway_token_secret"
// give: invalid args `token` for command `set_gateway_token_secret`: followed by the reason.
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Invokes one command with an inline executor and answers what came back.
struct Harness {
  // The log and the executor are declared before the registry because its initializer uses both;
  // members are destroyed in reverse, so the registry goes first.
  CallLog log;
  InlineExecutor executor;
  CommandRegistry registry{recording_services(log), executor, "1.4.0"};

  // With the inline executor even a task command has answered by the time invoke_handler returns,
  // so exactly one answer can be demanded at once. A missing answer becomes an error result
  // instead of a read from an empty optional.
  CommandResult call(const std::string& name, CommandPayload p) {
    auto out = std::make_shared<Outcome>();
    EXPECT_TRUE(registry.invoke_handler(name, std::move(p), recorder(out))) << name;
    EXPECT_EQ(out->answers, 1) << name;
    return out->answer.value_or(fail("no answer"));
  }
  // A json value built in the test carries no repeated keys, so that part of the payload stays
  // empty. Tests about repeats parse text instead.
  CommandResult call(const std::string& name, const json& p) { return call(name, CommandPayload{p, {}}); }
};

TEST(CommandRegistry, KnowsExactlyTheTableCommandsAndHowEachRuns) {
  auto table = command_table();
  // Both sizes are asserted before the loop, which indexes specs() by the table's length.
  ASSERT_EQ(table.size(), 47u);
  ASSERT_EQ(specs().size(), 47u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, specs()[i].name);
    EXPECT_EQ(table[i].run, specs()[i].run) << table[i].name;
  }
}

// Compares the checked-in list with the generated text byte for byte. The loop then looks for each
// name as a quoted line of its own, so a name dropped from both the file and the generator still
// fails.
TEST(CommandRegistry, TheFrontEndsListOfCommandsIsTheTables) {
  const auto path = std::filesystem::path(PELMAR_SOURCE_DIR) / kFrontEndCommandList;
  const std::string list = testing::read_file(path);
  EXPECT_EQ(list, front_end_command_list()) << path << " is not the table's list; write it anew with "
                                            << "build/asan/pelmar-command-list > " << kFrontEndCommandList;
  for (const auto& spec : specs()) EXPECT_NE(list.find("  '" + spec.name + "',\n"), std::string::npos) << spec.name;
}

// The names differ from real ones by case, a space, a newline or a single letter, which shows that
// lookup is exact, with no trimming or case folding.
TEST(CommandRegistry, RefusesNamesOutsideTheTableAndLeavesThemUnanswered) {
  Harness h;
  for (std::string name : {"get_os_name", "clear_agent_session", "Get_App_Version", "get_app_version ", " get_app_version",
                           "get_app_versio", "GET_APP_VERSION", "", "pelmar_fetch\n", "plugin:window|minimize"}) {
    auto out = std::make_shared<Outcome>();
    CommandRequest request{name, "{}", {}, recorder(out)};
    // A refused request keeps its resolver unanswered, so the caller can still answer it. The test
    // does so itself two steps later, and "get_os_name" then gives "Command get_os_name not
    // found".
    EXPECT_FALSE(h.registry.invoke_handler(request)) << name;
    EXPECT_EQ(out->answers, 0) << name;
    EXPECT_FALSE(request.resolver.answered()) << name;
    request.resolver.reject(platform::command_not_found_text(name));
    EXPECT_EQ(out->answer->error(), "Command " + name + " not found");
  }
  EXPECT_TRUE(h.log.calls().empty());
}

// Derives its cases from specs(): each argument in turn is left out, set to 7 or set to null while
// the others stay valid, so only that argument can cause the error.
TEST(CommandRegistry, EveryArgumentErrorHasTheExactText) {
  struct Case {
    std::string command;
    json payload;
    // A case without text here expects the command to succeed.
    std::string error;
  };
  std::vector<Case> cases;
  for (const auto& spec : specs()) {
    for (const auto& [key, kind] : spec.args) {
      json without = valid_payload(spec);
      without.erase(key);
      json as_number = valid_payload(spec);
      as_number[key] = 7;
      json as_null = valid_payload(spec);
      as_null[key] = nullptr;
      const std::string missing = invalid(key, spec.name, "command " + spec.name + " missing required key " + key);
      // Optional kinds accept a missing key and null alike, but still refuse a wrong type.
      // Kind::Value takes null as a value and fails only when the key is missing, so it has no
      // case for the number 7.
      switch (kind) {
        case Kind::Text:
          cases.push_back({spec.name, without, missing});
          cases.push_back({spec.name, as_number, invalid(key, spec.name, "invalid type: integer `7`, expected a string")});
          cases.push_back({spec.name, as_null, invalid(key, spec.name, "invalid type: null, expected a string")});
          break;
        case Kind::OptionalText:
          cases.push_back({spec.name, without, ""});
          cases.push_back({spec.name, as_null, ""});
          cases.push_back({spec.name, as_number, invalid(key, spec.name, "invalid type: integer `7`, expected a string")});
          break;
        case Kind::OptionalFlag:
          cases.push_back({spec.name, without, ""});
          cases.push_back({spec.name, as_null, ""});
          cases.push_back({spec.name, as_number, invalid(key, spec.name, "invalid type: integer `7`, expected a boolean")});
          break;
        case Kind::Value:
          cases.push_back({spec.name, without, missing});
          cases.push_back({spec.name, as_null, ""});
          break;
        case Kind::Accounts:
          cases.push_back({spec.name, without, missing});
          cases.push_back({spec.name, as_null, invalid(key, spec.name, "invalid type: null, expected a sequence")});
          cases.push_back({spec.name, as_number, invalid(key, spec.name, "invalid type: integer `7`, expected a sequence")});
          break;
        case Kind::Request:
          cases.push_back({spec.name, without, missing});
          cases.push_back({spec.name, as_null, invalid(key, spec.name, "invalid type: null, expected struct PelmarHttpRequest")});
          // The record is an object here but lacks a member, so the error names the member inside
          // the record while the wrapper still names the argument `req`.
          cases.push_back({spec.name, json{{key, {{"method", "GET"}, {"url", "u"}}}},
                           invalid(key, spec.name, "missing field `headers`")});
          break;
      }
    }
    // With every keyed argument bad, the first one in reading order is named.
    std::size_t required = 0;
    // Adds one for each argument that is neither optional text nor an optional flag. Commands with
    // optional arguments only are skipped below.
    for (const auto& [key, kind] : spec.args) required += kind != Kind::OptionalText && kind != Kind::OptionalFlag;
    if (required > 0) {
      json all_bad = json::object();
      for (const auto& [key, kind] : spec.args) all_bad[key] = 7;
      const auto& first = spec.args.front().first;
      // For gateway_rpc both method and params are 7, and the error must name method. Commands
      // that get here start with a text, a request or an accounts argument, so three expected
      // types are enough; a command starting with Kind::Value would need another branch, as it
      // accepts 7.
      cases.push_back({spec.name, all_bad, invalid(first, spec.name, "invalid type: integer `7`, expected " +
                                                                          std::string(spec.args.front().second == Kind::Request
                                                                                          ? "struct PelmarHttpRequest"
                                                                                          : spec.args.front().second == Kind::Accounts ? "a sequence" : "a string"))});
    }
  }
  // Guards against a specs() that has lost its arguments, which would leave the loop below with
  // little or nothing to check.
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    // A fresh harness for each case, so the log holds the calls of this case alone.
    Harness h;
    auto result = h.call(c.command, c.payload);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.command << " " << c.payload.dump() << ": " << result.error();
      EXPECT_EQ(h.log.calls().size(), 1u);
    } else {
      ASSERT_FALSE(result) << c.command << " " << c.payload.dump();
      EXPECT_EQ(result.error(), c.error) << c.payload.dump();
      // Arguments are read in full before the service is called, so one bad argument means that no
      // call was made.
      EXPECT_TRUE(h.log.calls().empty()) << c.command << " ran despite a bad argument";
    }
  }
}

// Bytes have no keys to look up. Even a command whose arguments are all optional, such as
// connect_gateway, fails here, although it accepts an object without those keys.
TEST(CommandRegistry, ABytesPayloadFailsEveryKeyedCommandAndRunsTheOthers) {
  for (const auto& spec : specs()) {
    Harness h;
    auto result = h.call(spec.name, CommandPayload{Bytes{1, 2, 3}, {}});
    if (spec.args.empty()) {
      EXPECT_TRUE(result) << spec.name;
    } else {
      const auto& key = spec.args.front().first;
      ASSERT_FALSE(result) << spec.name;
      EXPECT_EQ(result.error(), invalid(key, spec.name,
                                        "command " + spec.name + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
    }
  }
}

// Looks at the values the services received, not at the answers. The inline executor keeps the log
// in call order, so calls[0] to calls[5] match the six calls made here.
TEST(CommandRegistry, PassesArgumentsOnAsRead) {
  Harness h;
  ASSERT_TRUE(h.call("connect_gateway", json::object()));
  // An explicit null reads like a missing key, while a text member reaches the service unchanged.
  ASSERT_TRUE(h.call("configure_web_search", json{{"minimaxKey", nullptr}, {"tavilyKey", ""}}));
  // The unknown member "extra" is ignored, and the null for params is passed on as a value.
  ASSERT_TRUE(h.call("gateway_rpc", json{{"method", "m"}, {"params", nullptr}, {"extra", 1}}));
  ASSERT_TRUE(h.call("write_pelmar_config", json{{"key", "k"}, {"value", {1, "x"}}}));
  // The request may also come as an array in the order method, url, headers, body. The header pair
  // uses json::array because a bare {{"a", "b"}} would become the object {"a":"b"}.
  auto fetched = h.call("pelmar_fetch", json{{"req", json::array({"PUT", "http://h/", json::array({json::array({"a", "b"})}), {1, 2}})}});
  ASSERT_TRUE(fetched) << "error: [" << fetched.error() << "]";
  // Only the outer sequence is checked when the argument is read; the element 5 is no account
  // object and still gets through.
  ASSERT_TRUE(h.call("save_wecom_accounts", json{{"accounts", json::array({{{"accountId", "x"}}, 5})}}));
  auto calls = h.log.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].args, json::parse("[null,null]"));
  EXPECT_EQ(calls[1].args, json::parse(R"([null,""])"));
  EXPECT_EQ(calls[2].args, json::parse(R"(["m",null])"));
  EXPECT_EQ(calls[3].args, json::parse(R"(["k",[1,"x"]])"));
  EXPECT_EQ(calls[4].args, json::parse(R"([{"method":"PUT","url":"http://h/","headers":[["a","b"]],"body":[1,2]}])"));
  EXPECT_EQ(calls[5].args, json::parse(R"([[{"accountId":"x"},5]])"));
}

// Parsing succeeds and only notes the repeats. Reading the request record then refuses those among
// its own members.
TEST(CommandRegistry, RepeatedMembersOfTheProxyRequestAreRefused) {
  Harness h;
  auto parsed = parse_command_payload(R"({"req":{"method":"GET","url":"a","url":"b","headers":[]},"req2":1,"req2":2})");
  ASSERT_TRUE(parsed) << parsed.error();
  // The later url inside req and the later req2 are noted, in text order. Only the first of them
  // belongs to the record, and it is the one the error names.
  EXPECT_EQ(parsed->duplicate_keys.pointers(), (std::vector<std::string>{"/req/url", "/req2"}));
  auto result = h.call("pelmar_fetch", *parsed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid args `req` for command `pelmar_fetch`: duplicate field `url`");
  // Repeats deeper down, or at the top level, are not the record's members.
  auto deeper = parse_command_payload(R"({"req":{"method":"GET","url":"a","headers":[["x","1"]],"body":null},"req":{"method":"GET","url":"a","headers":[[{"k":1,"k":2},"v"]]}})");
  ASSERT_TRUE(deeper);
  // The repeated req is noted when its key is met, before its content, so it comes ahead of the k
  // inside. The two zeros are the array positions on the way to that object.
  EXPECT_EQ(deeper->duplicate_keys.pointers(), (std::vector<std::string>{"/req", "/req/headers/0/0/k"}));
  // Truncated text comes back as an error value, not as an exception.
  EXPECT_FALSE(parse_command_payload("{\"a\":").has_value());
}

// Covers two shapes that are costly if each repeat stores its whole path: very deep nesting, and
// many repeats below one long key.
TEST(CommandRegistry, PayloadReadingStaysLinearInTheText) {
  // Repeated keys nested 120 KB deep built 200 MB of pointers; at 300 KB std::bad_alloc escaped.
  for (std::size_t size : {120 * 1024, 300 * 1024}) {
    std::string deep;
    while (deep.size() < size) deep += R"({"a":1,"a":)";
    // The repeated piece is 11 characters long and opens one object, so size / 11 closing braces
    // balance the text. At 120 KB that makes 11171 levels; the JSON is well formed, and depth is
    // the only ground for refusal.
    deep += "1" + std::string(deep.size() / 11, '}');
    auto refused = parse_command_payload(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JSON text nested deeper than 512 levels");
  }

  // Many repeats under one long path: each is noted by its own name, never by its whole path.
  const std::string long_key(100 * 1024, 'k');
  // Builds one object inside two arrays under a key of 102400 characters. It holds x once and then
  // 20000 times more.
  std::string wide = R"({")" + long_key + R"(":[[{"x":0)";
  for (int i = 0; i < 20000; ++i) wide += R"(,"x":0)";
  wide += "}]]}";
  auto parsed = parse_command_payload(wide);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& repeated = parsed->duplicate_keys;
  // The first x is no repeat, so 20000 are noted and not 20001.
  EXPECT_EQ(repeated.members.size(), 20000u);
  // Adds up the text kept for holders and members. It must not exceed the input, whereas whole
  // paths would take about 20000 times 100 KB, or 2 GB.
  std::size_t noted = 0;
  for (const auto& holder : repeated.holders) noted += holder.segment.size();
  for (const auto& member : repeated.members) noted += member.name.size();
  EXPECT_LE(noted, wide.size());
  // The full pointer is put together on request from the chain of holders: the long key, index 0,
  // index 0, then x.
  EXPECT_EQ(repeated.pointer_of(repeated.members.front()), "/" + long_key + "/0/0/x");
}

TEST(CommandRegistry, PayloadTextWithANulByteIsRefused) {
  using namespace std::string_literals;
  // Joined as std::string, because a C string would end at the NUL. The first object is 17
  // characters long, so the NUL stands at offset 17 counted from zero.
  auto refused = parse_command_payload(R"({"key":"gateway"})"s + '\0' + R"({"key":"other"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NUL byte in JSON text at byte 17");
}

// Works in two phases: first each command is invoked while the executor only collects, then the
// collected tasks run on another thread.
TEST(CommandRegistry, InlineAndSyncRunOnTheDeliveringThreadTasksOnTheExecutor) {
  CallLog log;
  RecordingExecutor executor;
  CommandRegistry registry(recording_services(log), executor, "1.4.0");
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (const auto& spec : specs()) {
    auto out = std::make_shared<Outcome>();
    outcomes.push_back(out);
    ASSERT_TRUE(registry.invoke_handler(spec.name, CommandPayload{valid_payload(spec), {}}, recorder(out)));
    // Inline and sync commands have answered before invoke_handler returns; a task command has
    // not, as its task still waits in the executor.
    EXPECT_EQ(out->answers, spec.run == RunKind::Task ? 0 : 1) << spec.name;
  }
  std::size_t tasks = 0;
  for (const auto& spec : specs()) tasks += spec.run == RunKind::Task;
  EXPECT_EQ(executor.tasks.size(), tasks);
  const auto main_thread = std::this_thread::get_id();
  // No task has run yet, so the log holds inline and sync calls only at this point.
  for (const auto& call : log.calls()) EXPECT_EQ(call.thread, main_thread) << call.command;
  executor.run_all_on_other_thread();
  auto calls = log.calls();
  ASSERT_EQ(calls.size(), specs().size() - 1);  // get_app_version is the registry's own
  for (const auto& call : calls) {
    // The log is not in the order of specs(), since the tasks come after the inline and sync
    // calls, so the entry is looked up by name.
    auto spec = std::find_if(specs().begin(), specs().end(), [&](const Spec& s) { return s.name == call.command; });
    // Compares two truth values: the call ran on the main thread exactly when its command is not a
    // task.
    EXPECT_EQ(call.thread == main_thread, spec->run != RunKind::Task) << call.command;
  }
  // Outcomes were stored in the order of specs(), so one index serves both.
  for (std::size_t i = 0; i < specs().size(); ++i) {
    EXPECT_EQ(outcomes[i]->answers, 1) << specs()[i].name;
    ASSERT_TRUE(outcomes[i]->answer->has_value()) << specs()[i].name;
    if (specs()[i].name != "get_app_version") {
      EXPECT_EQ(**outcomes[i]->answer, "ran:" + specs()[i].name);
    }
  }
}

// Covers two ways to lose an answer: the service throws, or the executor destroys the task without
// running it. In both the caller must get one rejection and not wait for ever.
TEST(CommandRegistry, ATaskThatEndsWithoutAnsweringRejectsTheCall) {
  testing::TempDir crash_dir;
  install_crash_log_hook(crash_dir.path());
  CallLog log;
  Services services = recording_services(log);
  // The generic parameters fit the slot's signature. The return type has to be written out,
  // because a body that only throws would be deduced as void.
  services.agents.list_agents = [](auto&&...) -> CommandResult { throw std::runtime_error("boom"); };
  RecordingExecutor executor;
  CommandRegistry registry(std::move(services), executor, "");
  auto thrown = std::make_shared<Outcome>();
  auto dropped = std::make_shared<Outcome>();
  ASSERT_TRUE(registry.invoke_handler("list_agents", payload("{}"), recorder(thrown)));
  ASSERT_TRUE(registry.invoke_handler("check_update", payload("{}"), recorder(dropped)));
  ASSERT_EQ(executor.tasks.size(), 2u);
  // The exception must stay inside the task; if it escaped, it would end this test here.
  executor.tasks[0]();
  executor.tasks.clear();  // the second task is dropped unrun
  ASSERT_EQ(thrown->answers, 1);
  // A thrown error adds its message after the fixed text, while the dropped task below has only
  // the fixed text to report.
  EXPECT_EQ(thrown->answer->error(), std::string(kUnansweredText) + ": boom");
  ASSERT_EQ(dropped->answers, 1);
  EXPECT_EQ(dropped->answer->error(), kUnansweredText);
  // list_agents had its recorder replaced and check_update was never run, so nothing was logged.
  EXPECT_TRUE(log.calls().empty());
  // The failure is a crash record of its own; only that task ended.
  std::string panics = testing::read_file(crash_dir / "panic.log");
  EXPECT_NE(panics.find("PANIC: uncaught exception std::runtime_error: boom Backtrace: "), std::string::npos) << panics;
  // The terminate handler belongs to the whole process, so it is reset here and does not carry
  // over to later tests.
  std::set_terminate(nullptr);
}

TEST(CommandRegistry, FailingTasksOnThePoolAreRecordedAndTheWorkersGoOn) {
  testing::TempDir crash_dir;
  install_crash_log_hook(crash_dir.path());
  CallLog log;
  Services services = recording_services(log);
  services.agents.list_agents = [](auto&&...) -> CommandResult { panic("agent table in an impossible state"); };
  // With a single worker, later work can only be done by the thread that met the failures before
  // it, so an answer to it proves that the thread survived.
  auto pool = make_thread_pool_executor(1);
  CommandRegistry registry(std::move(services), *pool, "");
  auto failed = std::make_shared<Outcome>();
  auto after = std::make_shared<Outcome>();
  ASSERT_TRUE(registry.invoke_handler("list_agents", payload("{}"), recorder(failed)));
  ASSERT_TRUE(registry.invoke_handler("check_update", payload("{}"), recorder(after)));
  // A bare task that throws is recorded by the pool itself.
  std::promise<void> ran;
  pool->spawn([] { throw std::logic_error("bare task broke"); });
  pool->spawn([&ran] { ran.set_value(); });
  // The wait is bounded, so a dead worker fails the test after ten seconds instead of hanging it.
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The registry still refers to this pool, so no command may be invoked after this point.
  pool.reset();
  ASSERT_EQ(failed->answers, 1);
  // Searches for the panic text instead of comparing the whole error, which may carry more around
  // it.
  EXPECT_NE(failed->answer->error().find("agent table in an impossible state"), std::string::npos) << failed->answer->error();
  ASSERT_EQ(after->answers, 1);
  EXPECT_TRUE(after->answer->has_value());
  std::string panics = testing::read_file(crash_dir / "panic.log");
  EXPECT_NE(panics.find(": agent table in an impossible state Backtrace: "), std::string::npos) << panics;
  EXPECT_NE(panics.find("PANIC: uncaught exception std::logic_error: bare task broke"), std::string::npos) << panics;
  std::set_terminate(nullptr);
}

// The first answer wins and the later reject has no effect. Leaving the block destroys the
// moved-from and the moved-to resolver, and neither may add the rejection that an unanswered one
// sends when dropped.
TEST(CommandRegistry, AnswersExactlyOnce) {
  auto out = std::make_shared<Outcome>();
  {
    Resolver resolver = recorder(out);
    resolver.resolve("first");
    resolver.reject("second");
    Resolver moved = std::move(resolver);
    EXPECT_TRUE(moved.answered());
  }
  EXPECT_EQ(out->answers, 1);
  EXPECT_EQ(**out->answer, "first");
}

// The Services are left unbound. The payloads are valid nevertheless, because a bad argument would
// be reported instead of the missing service.
TEST(CommandRegistry, UnboundCommandsSayTheyAreNotAvailableYet) {
  InlineExecutor executor;
  Services services;
  CommandRegistry registry(services, executor, "");
  for (const auto& spec : specs()) {
    auto out = std::make_shared<Outcome>();
    ASSERT_TRUE(registry.invoke_handler(spec.name, CommandPayload{valid_payload(spec), {}}, recorder(out)));
    ASSERT_EQ(out->answers, 1);
    // The registry answers this command without a service slot, so it is the one that succeeds
    // here.
    if (spec.name == "get_app_version") {
      EXPECT_EQ(**out->answer, "0.0.0");
    } else {
      ASSERT_FALSE(*out->answer) << spec.name;
      EXPECT_EQ(out->answer->error(), spec.name + " is not available yet");
    }
  }
}

TEST(CommandRegistry, ServesTheAppVersion) {
  Harness h;
  auto version = h.call("get_app_version", json::object());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "1.4.0");
}

TEST(CommandRegistry, TaskCommandsRunSideBySideOnThePool) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool both_seen = false;
  Services services;
  services.gateway.connect_gateway = [&](OptionalText, OptionalText) -> CommandResult {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    both_seen = changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; }) || both_seen;
    return CommandValue("connected");
  };
  auto pool = make_thread_pool_executor(4);
  CommandRegistry registry(services, *pool, "");
  std::mutex answers_mutex;
  std::condition_variable answered;
  int answers = 0;
  for (int i = 0; i < 2; ++i) {
    // These callbacks run on pool threads, so the counter has its own mutex and condition, apart
    // from those used inside the service.
    ASSERT_TRUE(registry.invoke_handler("connect_gateway", payload("{}"), testing::result_resolver([&](CommandResult r) {
                                          EXPECT_EQ(*r, "connected");
                                          std::lock_guard lock(answers_mutex);
                                          ++answers;
                                          answered.notify_all();
                                        })));
  }
  std::unique_lock lock(answers_mutex);
  // The predicate also covers answers that arrived before the wait began, when their notification
  // had no listener.
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers == 2; }));
  EXPECT_TRUE(both_seen);
}

// Runs the bound pelmar_fetch against a local server, from the payload text to the dumped answer.
TEST(CommandRegistry, ProxyRequestsReachTheServerAndAnswerTheRecordInOrder) {
  testing::HttpTestServer server([](const testing::RecordedRequest&) { return testing::CannedResponse{.body = "ok"}; });
  Services services;
  bind_shell_commands(services);
  auto pool = make_thread_pool_executor(2);
  CommandRegistry registry(services, *pool, "");
  std::mutex mutex;
  std::condition_variable done;
  std::optional<CommandResult> result;
  // The request is written as an array of three elements; the body is the last field and may be
  // left out.
  CommandRequest request{"pelmar_fetch", R"({"req":["GET",")" + server.url("/x") + R"(",[]]})", {},
                         testing::result_resolver([&](CommandResult r) {
                           std::lock_guard lock(mutex);
                           result = std::move(r);
                           done.notify_all();
                         })};
  ASSERT_TRUE(registry.invoke_handler(request));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error();
  // Compares the dumped text, not parsed values, because the order of the members is part of what
  // is checked. The body comes back as byte values: 111 and 107 are "ok".
  EXPECT_EQ((*result)->dump(), R"({"status":200,"status_text":"OK","headers":[["content-length","2"]],"url":")" +
                                   server.url("/x") + R"(","body":[111,107]})");
}

}  // namespace
}  // namespace pelmar

#include "platform/credential_store.hpp"
#include "platform/paths.hpp"
#include "lib/gateway_token_secret.hpp"
#include "lib/login_password_secret.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

// Runs the shell commands on real files. The steps build on each other: later ones rely on the
// config value and on x.txt written before.
TEST(ShellCommands, TheShellsOwnCommandsAreBound) {
  testing::TempDir home;
  testing::ScopedPaths paths({.profile = home.path()});
  // The profile path and HOME both point to the temporary directory, so "~" in the paths below
  // ends up there and not in the user's own home.
  testing::ScopedEnv env("HOME", home.path().c_str());
  Services services;
  bind_shell_commands(services);
  InlineExecutor executor;
  CommandRegistry registry(services, executor, "1.4.0");
  auto call = [&](const std::string& name, const char* text) { return testing::call_command(registry, name, text); };
  auto written = call("write_pelmar_config", R"({"key":"theme","value":{"dark":true}})");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "ok");
  auto read = call("read_pelmar_config", R"({"key":"theme"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dump(), R"({"dark":true})");
  // A key that was never written reads as null and is not an error.
  EXPECT_EQ(call("read_pelmar_config", R"({"key":"missing"})")->dump(), "null");
  // A key that contains path parts is refused, so a config key cannot lead out of its directory.
  auto bad_key = call("write_pelmar_config", R"({"key":"../x","value":1})");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "无效的配置键: ../x");

  auto exported = call("write_file", R"({"path":"~/Desktop/x.txt","content":"hello"})");
  ASSERT_TRUE(exported) << exported.error();
  // The answer is the full path with "~" already replaced, which tells the caller where the file
  // went.
  EXPECT_EQ(*exported, home.path().string() + "/Desktop/x.txt");
  EXPECT_EQ(testing::read_file(home.path() / "Desktop" / "x.txt"), "hello");
  // Without leave to overwrite, the command fails and the old content stays; the same call with
  // true replaces it.
  auto kept = call("write_file", R"({"path":"~/Desktop/x.txt","content":"other","overwrite":false})");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "文件已存在: " + home.path().string() + "/Desktop/x.txt");
  EXPECT_EQ(testing::read_file(home.path() / "Desktop" / "x.txt"), "hello");
  ASSERT_TRUE(call("write_file", R"({"path":"~/Desktop/x.txt","content":"other","overwrite":true})"));
  EXPECT_EQ(testing::read_file(home.path() / "Desktop" / "x.txt"), "other");
  auto no_content = call("write_file", R"({"path":"~/Desktop/y.txt"})");
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error(), "invalid args `content` for command `write_file`: command write_file missing required key content");
  // The missing argument is found before the service runs, so no file is left behind.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Desktop" / "y.txt"));

  auto hash = call("get_machine_hash", "{}");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->get<std::string>().size(), 36u);
  // The hash must be stable: a second call gives the same 36 characters.
  EXPECT_EQ(*call("get_machine_hash", "{}"), *hash);
  auto name = call("get_device_name", "{}");
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->get<std::string>().empty());
}

// The gateway token and the remembered login password: each in its own credential-store entry.
TEST(ShellCommands, SecretsLiveInTheirOwnCredentialStoreEntries) {
  struct Case {
    // Both bind functions share this signature, so one loop can put the two secrets through the
    // same steps.
    void (*bind)(Services&, std::shared_ptr<platform::CredentialStore>);
    // The key is the argument name of the set command, which differs between the two: token and
    // password.
    std::string get, set, key;
    const char* entry;
    // Holds a space and non-ASCII text, to show that the value survives the trip through JSON and
    // the store unchanged.
    std::string value;
  };
  const Case cases[] = {
      {bind_gateway_token_commands, "get_gateway_token_secret", "set_gateway_token_secret", "token", kGatewayTokenEntry,
       "tok-中文 1"},
      {bind_login_password_commands, "get_login_password_secret", "set_login_password_secret", "password",
       kLoginPasswordEntry, "pw 密码 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    testing::TempDir home;
    testing::ScopedPaths paths({.profile = home.path()});
    // Held by the test as well as by the services, so the test can look at the entry directly and
    // make the store fail.
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    Services services;
    c.bind(services, store);
    InlineExecutor executor;
    CommandRegistry registry(services, executor, "1.4.0");
    auto get = [&] { return testing::call_command(registry, c.get, "{}"); };
    auto set = [&](const std::string& value) {
      // Builds the payload through json, so the value is escaped correctly whatever it contains.
      return testing::call_command(registry, c.set, json{{c.key, value}}.dump());
    };

    EXPECT_EQ(get()->dump(), "null");
    auto stored = set(c.value);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->dump(), "null");
    EXPECT_EQ(*get(), c.value);
    // The outer dereference takes the read result, the inner one the optional entry. Reading the
    // store under the entry's name proves where the value was put.
    EXPECT_EQ(**store->read(c.entry), c.value);
    ASSERT_TRUE(set("replaced"));
    EXPECT_EQ(*get(), "replaced");

    // An empty value removes the entry.
    ASSERT_TRUE(set(""));
    EXPECT_EQ(*store->read(c.entry), std::nullopt);
    EXPECT_EQ(get()->dump(), "null");

    // Leaving the key out is an error and does not count as a request to remove the entry.
    auto missing = testing::call_command(registry, c.set, "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `" + c.key + "` for command `" + c.set + "`: command " + c.set +
                                   " missing required key " + c.key);

    // An unavailable store fails both ways; nothing falls back into a file.
    ASSERT_TRUE(set("kept"));
    store->set_unavailable("凭据存储不可用: no session bus");
    auto read = get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "凭据存储不可用: no session bus");
    auto write = set("new");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "凭据存储不可用: no session bus");
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing written under the profile";
    store->set_unavailable("");
    // The value stored before the outage is still there, so the failed write of "new" changed
    // nothing.
    EXPECT_EQ(*get(), "kept");
  }
}

// The login screen reads the remembered password without a prompt while the keyring is locked,
// and with one once the user signs in.
TEST(ShellCommands, TheRememberedPasswordIsReadWithoutAPromptOnlyWhenAllowed) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  Services services;
  bind_login_password_commands(services, store);
  InlineExecutor executor;
  CommandRegistry registry(services, executor, "1.4.0");
  auto get = [&](const char* payload) { return testing::call_command(registry, "get_login_password_secret", payload); };

  EXPECT_EQ(get(R"({"prompt":false})")->dump(), "null");
  ASSERT_TRUE(testing::call_command(registry, "set_login_password_secret", R"({"password":"pw 1"})"));
  store->lock();
  auto locked = get(R"({"prompt":false})");
  ASSERT_FALSE(locked);
  // With the prompt forbidden, a locked store gives its own error and not null, so a caller can
  // tell "locked" from "nothing remembered".
  EXPECT_EQ(locked.error(), platform::kCredentialStoreLocked);
  EXPECT_EQ(store->prompts(), 0);
  // A missing prompt argument counts as permission. This read asks once and unlocks the store,
  // which is why the next one succeeds with the prompt forbidden.
  EXPECT_EQ(*get("{}"), "pw 1");
  EXPECT_EQ(store->prompts(), 1);
  EXPECT_EQ(*get(R"({"prompt":false})"), "pw 1");
  EXPECT_EQ(*get(R"({"prompt":true})"), "pw 1");
  // Permission alone does not cause a prompt: the store is already open, so the count stays at
  // one.
  EXPECT_EQ(store->prompts(), 1);
}

}  // namespace
}  // namespace pelmar
