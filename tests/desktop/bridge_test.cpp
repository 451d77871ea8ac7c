/*
 * Sends page messages through Bridge and compares the one answer each gets, recorded in an Answer
 * by a Resolver. A message passes the access check, then goes to a registered plugin command or to
 * the application's dispatcher. EventHub adds its listen, emit and unlisten commands to a bridge
 * and turns events into scripts for the page. The rest covers the text on both ends: the numbered
 * request line that comes in and the script that carries the reply back.
 */
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "page_answer.hpp"

using nlohmann::json;
using pelmar::platform::Bridge;
using pelmar::platform::Caller;
using pelmar::platform::CommandRequest;
using pelmar::platform::EventHub;
using pelmar::platform::Resolver;
using pelmar::testing::recording;
using Answer = pelmar::testing::PageAnswer;

using pelmar::testing::kMainPage;

namespace {

// Admits everything except the names listed, which get an ACL-style refusal.
std::optional<std::string> refuse_some(std::string_view command, const Caller& caller) {
  // A caller that isn't local is refused whatever it asks for, so get_app_version works from the
  // main page and fails from the remote one in the table below.
  if (command == "plugin:window|maximize" || !caller.local) return "Command " + std::string(command) + " not allowed by ACL";
  return std::nullopt;
}

}  // namespace

TEST(Resolver, AnswersOnceAndRejectsWhenDropped) {
  // The answer is declared outside the inner scope because dropping a resolver can still write to
  // it.
  Answer a;
  {
    Resolver r = recording(a);
    Resolver copy = r;
    // Copies share one answer. The copy's resolve wins, the later reject is ignored, and r reports
    // itself answered although it was the copy that was used.
    copy.resolve("first");
    r.reject("second");
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "first");

  Answer dropped;
  { Resolver r = recording(dropped); }
  // Letting the last resolver go without an answer rejects the request with a fixed text, so the
  // page isn't left waiting.
  EXPECT_EQ(dropped.count, 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, std::string(pelmar::platform::kUnansweredText));
}

TEST(Resolver, OneAnswerUnderRacingThreads) {
  std::atomic<int> answers{0};
  // The callback may run on any of the threads below, so the counter has to be atomic.
  Resolver r([&](bool, Resolver::Value) { ++answers; });
  std::vector<std::thread> threads;
  // Each thread holds its own copy of the resolver. Odd numbers resolve and even ones reject, so
  // both kinds of answer compete for the single slot.
  for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { i % 2 ? r.resolve(i) : r.reject(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
}

TEST(Bridge, RoutesRequests) {
  std::vector<std::string> dispatched;
  Bridge bridge(refuse_some, [&](CommandRequest& request) {
    // Returning false tells the bridge that the command is unknown, and the bridge then answers
    // "not found" itself. The match is exact, so Get_app_version with a capital G fails too. A
    // handler that returns true has to see to the answer.
    if (request.command != "get_app_version") return false;
    dispatched.push_back(request.payload_text);
    request.resolver.resolve("1.4.0");
    return true;
  });
  // Plugin commands get their payload as parsed JSON, unlike the dispatcher above, which gets the
  // raw text. Malformed payload text is therefore refused before this handler runs.
  bridge.add_plugin_command("plugin:window|minimize", [](const json&, const Caller& caller, const Resolver& r) {
    r.resolve(caller.window_label);
  });

  struct Case {
    std::string message;
    Caller caller;
    bool ok;
    json value;
  };
  // The expected texts also fix the order of the checks. Neither plugin:window|maximize nor
  // plugin:event|emit is registered here, yet the first gets the ACL refusal and the second a
  // payload error, so access and payload are both checked before the command is looked up.
  // plugin:tray|new passes both and gets the "not supported" text.
  const std::vector<Case> cases = {
      {R"({"cmd":"get_app_version"})", kMainPage, true, "1.4.0"},
      {R"({"cmd":"get_app_version","payload":"{\"a\":1,\"a\":2}"})", kMainPage, true, "1.4.0"},
      {R"({"cmd":"get_os_name","payload":"{}"})", kMainPage, false, "Command get_os_name not found"},
      {R"({"cmd":"Get_app_version"})", kMainPage, false, "Command Get_app_version not found"},
      {R"({"cmd":"plugin:window|minimize"})", kMainPage, true, "main"},
      {R"({"cmd":"plugin:window|maximize"})", kMainPage, false, "Command plugin:window|maximize not allowed by ACL"},
      {R"({"cmd":"plugin:tray|new"})", kMainPage, false, "plugin:tray|new is not supported by this program"},
      {R"({"cmd":"get_app_version"})", Caller{"main", "main", "https://evil.example/", false}, false,
       "Command get_app_version not allowed by ACL"},
      {R"(not json)", kMainPage, false,
       "invalid request from the page: parse error at line 1, column 2: syntax error while parsing value - invalid "
       "literal; last read: 'no'"},
      {R"({"cmd":5})", kMainPage, false, "invalid request from the page"},
      {R"(["get_app_version"])", kMainPage, false, "invalid request from the page"},
      {R"({"cmd":"get_app_version","payload":{}})", kMainPage, false, "invalid request from the page"},
      {R"({"cmd":"plugin:window|minimize","payload":"{"})", kMainPage, false,
       "invalid payload for plugin:window|minimize: parse error at line 1, column 2: syntax error while parsing "
       "object key - unexpected end of input; expected string literal"},
      // A page event payload 100,000 levels deep used to crash the bridge when it was copied.
      {R"({"cmd":"plugin:event|emit","payload":")" + std::string(100000, '[') + std::string(100000, ']') + R"("})", kMainPage,
       false, "invalid payload for plugin:event|emit: JSON text nested deeper than 512 levels"},
      {std::string(100000, '[') + std::string(100000, ']'), kMainPage, false,
       "invalid request from the page: JSON text nested deeper than 512 levels"},
      {std::string(R"({"cmd":"get_app_version"})") + '\0' + "x", kMainPage, false,
       "invalid request from the page: NUL byte in JSON text at byte 25"},
  };
  for (const auto& c : cases) {
    Answer a;
    bridge.handle(c.message, c.caller, recording(a));
    // Each path, refusals included, has to answer exactly once; a count of 0 would leave the
    // page's request open.
    EXPECT_EQ(a.count, 1) << c.message;
    EXPECT_EQ(a.ok, c.ok) << c.message;
    EXPECT_EQ(a.value, c.value) << c.message;
  }
  // The application's commands get the payload's text untouched (duplicate keys included).
  EXPECT_EQ(dispatched, (std::vector<std::string>{"{}", R"({"a":1,"a":2})"}));
}

TEST(Bridge, ReplyText) {
  EXPECT_EQ(pelmar::platform::reply_text(true, "1.4.0"), R"({"ok":true,"value":"1.4.0"})");
  EXPECT_EQ(pelmar::platform::reply_text(false, "boom"), R"({"ok":false,"error":"boom"})");
  // This value type keeps members in the order they were added, so status comes before body in the
  // reply. A sorted object would put body first.
  Resolver::Value ordered = Resolver::Value::object();
  ordered["status"] = 200;
  ordered["body"] = "x";
  EXPECT_EQ(pelmar::platform::reply_text(true, ordered), R"({"ok":true,"value":{"status":200,"body":"x"}})");
  EXPECT_EQ(pelmar::platform::reply_text(true, nullptr), R"({"ok":true,"value":null})");
}

TEST(Bridge, ReadsThePagesRequests) {
  using pelmar::platform::read_page_request;
  struct Case {
    std::string text;
    std::optional<std::uint64_t> reply;  // none: refused
    std::string request;
  };
  // A request line is a number from 1 to 2^53 - 1, one space, then the request. Just the first
  // space splits it, so "x y" stays whole. The space is required even when nothing follows: "7 "
  // is read with an empty request, while "12" is refused.
  const Case cases[] = {
      {R"(41 {"cmd":"get_app_version"})", 41, R"({"cmd":"get_app_version"})"},
      {"9007199254740991 x y", 9007199254740991, "x y"},  // the page's largest number; the request is the rest
      {"7 ", 7, ""},
      {R"({"cmd":"get_app_version"})", std::nullopt, ""},  // no number
      {"0 {}", std::nullopt, ""},
      {"9007199254740992 {}", std::nullopt, ""},  // past what the page can draw exactly
      {"99999999999999999999999 {}", std::nullopt, ""},
      {"-1 {}", std::nullopt, ""},
      {"+1 {}", std::nullopt, ""},
      {"1x {}", std::nullopt, ""},
      {" 1 {}", std::nullopt, ""},
      {"12", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto read = read_page_request(c.text);
    // Both optionals are dereferenced further down, so a mismatch has to stop the test here.
    ASSERT_EQ(read.has_value(), c.reply.has_value()) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->reply, *c.reply) << c.text;
    EXPECT_EQ(read->request, c.request) << c.text;
  }
}

TEST(Bridge, AnswerScriptHandsTheReplyTextToTheRequest) {
  using pelmar::platform::answer_script;
  // The reply is quoted twice: once as JSON, then again as a JavaScript string, which is why its
  // quotes appear escaped. The && skips the call in a page where the object doesn't exist.
  EXPECT_EQ(answer_script(41, true, "1.4.0"),
            R"(window.__PELMAR_IPC__&&window.__PELMAR_IPC__.answer(41,"{\"ok\":true,\"value\":\"1.4.0\"}");)");
  // What could end the string or the script early stays inside the one string argument.
  const std::string tricky = "\"); alert(1); </script>\u2028";
  const std::string script = answer_script(9007199254740991, false, tricky);
  const std::string head = "window.__PELMAR_IPC__&&window.__PELMAR_IPC__.answer(9007199254740991,";
  // ASSERT is needed before the substr below, whose length would wrap around if the script were
  // shorter than its head and tail.
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
  // Cuts off the head and the closing ");" and parses what remains. json::parse accepts a single
  // value, so a quote that ended the string early would make it throw instead of giving back the
  // reply text.
  EXPECT_EQ(json::parse(script.substr(head.size(), script.size() - head.size() - 2)),
            json(pelmar::platform::reply_text(false, tricky)));
}

TEST(EventHub, ListenEmitUnlisten) {
  // No access check and no application dispatcher are given; plugin commands work without either.
  Bridge bridge(nullptr, nullptr);
  EventHub hub;
  std::vector<std::string> delivered;
  hub.add_plugin_commands(bridge, [&](std::string script) { delivered.push_back(std::move(script)); });

  Answer listen;
  bridge.handle(R"({"cmd":"plugin:event|listen","payload":"{\"event\":\"gateway:connected\",\"handler\":7}"})", kMainPage, recording(listen));
  ASSERT_TRUE(listen.ok);
  // The answer to listen is the listener's id, which unlisten takes later as eventId. It is
  // separate from the handler number 7, which the page chose itself.
  uint64_t id = listen.value.get<uint64_t>();
  EXPECT_EQ(hub.listener_count("gateway:connected"), 1u);

  EXPECT_EQ(hub.dispatch_script("gateway:connected", {{"scopes", {"a"}}}),
            "window.__PELMAR_IPC__&&window.__PELMAR_IPC__.dispatch({\"event\":\"gateway:connected\",\"handler\":7,\"id\":" +
                std::to_string(id) + ",\"payload\":{\"scopes\":[\"a\"]}});");
  // An event nobody listens to gives an empty script, which means there is nothing to run.
  EXPECT_EQ(hub.dispatch_script("gateway:error", "x"), "");

  Answer emit;
  bridge.handle(R"({"cmd":"plugin:event|emit","payload":"{\"event\":\"gateway:connected\",\"payload\":1}"})", kMainPage, recording(emit));
  EXPECT_TRUE(emit.ok);
  // One script, from the emit alone: dispatch_script above returned its text without passing it to
  // the delivery callback. ASSERT guards the index on the next line.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(delivered[0].find("\"payload\":1"), std::string::npos);

  Answer nobody;
  // Emitting without listeners, and without a payload, still succeeds but delivers nothing.
  bridge.handle(R"({"cmd":"plugin:event|emit","payload":"{\"event\":\"other\"}"})", kMainPage, recording(nobody));
  EXPECT_TRUE(nobody.ok);
  EXPECT_EQ(delivered.size(), 1u);

  Answer unlisten;
  // The payload is dumped on its own first because the bridge takes it as a string holding JSON,
  // not as a nested object.
  bridge.handle(json{{"cmd", "plugin:event|unlisten"}, {"payload", json{{"event", "gateway:connected"}, {"eventId", id}}.dump()}}.dump(),
                kMainPage, recording(unlisten));
  EXPECT_TRUE(unlisten.ok);
  EXPECT_EQ(hub.listener_count("gateway:connected"), 0u);
  EXPECT_EQ(hub.dispatch_script("gateway:connected", nullptr), "");
}

// A reload commits a new document: the old page's listeners go, so the new page's callback with
// the same handler number is called once.
TEST(EventHub, ListenersBelongToTheDocumentThatRegisteredThem) {
  Bridge bridge(nullptr, nullptr);
  EventHub hub;
  std::vector<std::string> delivered;
  hub.add_plugin_commands(bridge, [&](std::string script) { delivered.push_back(std::move(script)); });
  // Registers the same event and handler number each time, so the document number is all that
  // tells two listeners apart.
  auto listen_from = [&](std::uint64_t document) {
    Caller caller = kMainPage;
    caller.document = document;
    Answer a;
    bridge.handle(R"({"cmd":"plugin:event|listen","payload":"{\"event\":\"gateway:event\",\"handler\":1}"})", caller,
                  recording(a));
    EXPECT_TRUE(a.ok);
  };
  listen_from(1);
  hub.document_committed(1);  // the page's own document stays as it is
  EXPECT_EQ(hub.listener_count("gateway:event"), 1u);
  // Committing document 2 drops what document 1 registered, before the new page has asked for
  // anything.
  hub.document_committed(2);
  EXPECT_EQ(hub.listener_count("gateway:event"), 0u);
  EXPECT_EQ(hub.dispatch_script("gateway:event", 1), "");
  listen_from(2);
  const std::string script = hub.dispatch_script("gateway:event", 1);
  std::size_t calls = 0;
  // Searching on from one past each match counts every call in the script, so a script with two
  // calls would give 2.
  for (std::size_t at = script.find("dispatch("); at != std::string::npos; at = script.find("dispatch(", at + 1)) ++calls;
  EXPECT_EQ(calls, 1u) << script;
}

TEST(EventHub, RefusesBadListenRequests) {
  Bridge bridge(nullptr, nullptr);
  EventHub hub;
  hub.add_plugin_commands(bridge, [](std::string) {});
  // The first three names hold a space, nothing at all, and quotes with script text. The last two
  // have a good name, but a handler that is a string or a negative number.
  const json bad[] = {
      {{"event", "a b"}, {"handler", 1}},   {{"event", ""}, {"handler", 1}},  {{"event", "x');alert(1);//"}, {"handler", 1}},
      {{"event", "ok"}, {"handler", "1"}},  {{"event", "ok"}, {"handler", -1}},
  };
  for (const json& payload : bad) {
    Answer a;
    bridge.handle(json{{"cmd", "plugin:event|listen"}, {"payload", payload.dump()}}.dump(), kMainPage, recording(a));
    EXPECT_FALSE(a.ok) << payload;
  }
  Answer emit;
  bridge.handle(R"({"cmd":"plugin:event|emit","payload":"{}"})", kMainPage, recording(emit));
  EXPECT_FALSE(emit.ok);
  // Two of the refused requests named "ok", so this shows that a bad handler leaves no half-made
  // listener behind.
  EXPECT_EQ(hub.listener_count("ok"), 0u);
}
