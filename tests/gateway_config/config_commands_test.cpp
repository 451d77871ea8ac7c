/*
 * Runs the configuration commands on real files in temporary folders and compares what ends up in
 * openclaw.json, in the WeCom account list and in the credential store. The fixture points the
 * profile, the executable's folder and OPENCLAW_HOME at its own directories, so a test begins
 * without a configuration file and judges a command by reading the files back. Two wrappers around
 * the in-memory store force a refusal or a delay during a write, while the inner store stays
 * readable for checking what was really filed. The failure tests keep the earlier bytes and
 * compare them afterwards, because a WeCom save changes three places that have to move together.
 */
#include "gateway_config/config_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/supervisor.hpp"
#include "gateway/wecom_plugin.hpp"
#include "gateway_config/provider_catalog.hpp"
#include "gateway_config/wecom_store.hpp"
#include "platform/paths.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway_config;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace pelmar::testing;

namespace {

// A credential store that refuses to file the secret of one entry.
class RefusingStore final : public platform::CredentialStore {
 public:
  // Holds a reference, so the inner store must outlive this one; the test inspects that inner
  // store to see which writes got through.
  explicit RefusingStore(platform::MemoryCredentialStore& inner, std::string refused) : inner_(inner), refused_(std::move(refused)) {}
  Result<std::optional<std::string>> read(const std::string& entry) override { return inner_.read(entry); }
  Result<std::optional<std::string>> read_unlocked(const std::string& entry) override { return inner_.read_unlocked(entry); }
  Status write(const std::string& entry, const std::string& secret) override {
    // The match is on one exact entry. Writes for other entries go through, which lets a save with
    // several secrets fail halfway.
    if (entry == refused_) return fail("凭据存储拒绝了 " + entry);
    return inner_.write(entry, secret);
  }
  Status erase(const std::string& entry) override { return inner_.erase(entry); }

 private:
  platform::MemoryCredentialStore& inner_;
  std::string refused_;
};

// A credential store that holds its answer to a write until released, as the keyring does while
// its prompt waits for the user.
class HeldStore final : public platform::CredentialStore {
 public:
  explicit HeldStore(platform::MemoryCredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(const std::string& entry) override { return inner_.read(entry); }
  Result<std::optional<std::string>> read_unlocked(const std::string& entry) override { return inner_.read_unlocked(entry); }
  Status write(const std::string& entry, const std::string& secret) override {
    // The lock is held while asked_ is set, and wait_for gives it up during the wait; otherwise
    // wait_asked and release could not get in from the test's thread.
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    // The predicate is tested before sleeping, so a release that came earlier is not lost, and as
    // released_ is not reset, later writes pass at once. After 60 seconds without a release the
    // write fails and the inner store is not touched.
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; })) return fail("no answer");
    return inner_.write(entry, secret);
  }
  Status erase(const std::string& entry) override { return inner_.erase(entry); }
  // Also returns true at once when the write began before this call; false means the limit passed
  // without one.
  bool wait_asked(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_; });
  }
  // Calling this twice is harmless, which the keyring test relies on: it releases once directly
  // and once more from a destructor.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  platform::MemoryCredentialStore& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool released_ = false;
};

// GoogleTest builds a new fixture object for each test, so the folders, the client and the stored
// secrets do not carry over from one test to the next.
class ConfigCommands : public ::testing::Test {
 protected:
  // The executable's folder holds a runtime with the WeCom plugin, as the build lays it out.
  void SetUp() override {
    // A WeCom save fails with an error when this folder is absent, so it has to exist before a
    // test body runs.
    std::filesystem::create_directories(plugin_dir());
    platform::set_path_overrides({.profile = profile.path(), .executable_dir = exe.path()});
  }
  std::filesystem::path plugin_dir() const { return exe.path() / "runtime" / "plugins" / "wecom-openclaw-plugin"; }
  // What every WeCom save adds so the gateway loads the channel's plugin.
  json plugin_members() const {
    // The braces around the single path make a one-element JSON array, while the braces around
    // name and value pairs make objects.
    return {{"entries", {{"wecom-openclaw-plugin", {{"enabled", true}}}}}, {"load", {{"paths", {plugin_dir().string()}}}}};
  }
  // Clears the overrides so that they do not go on pointing at folders that belong to a finished
  // test.
  void TearDown() override { platform::set_path_overrides({}); }

  std::filesystem::path config_path() const { return gateway_home.path() / ".openclaw" / "openclaw.json"; }
  // Calling this switches written() from the check for a new file to the check for a kept layout,
  // for the rest of the test.
  void write_config(const std::string& text) {
    std::filesystem::create_directories(config_path().parent_path());
    write_file(config_path(), text);
    had_file_ = true;
    // With exceptions off, broken text parses to a discarded value, which is not an object, so
    // first_member_ keeps its earlier value. ordered_json is needed here because plain json sorts
    // its keys and would lose the order of the text.
    if (auto found = ordered_json::parse(text, nullptr, false); found.is_object() && !found.empty())
      first_member_ = found.begin().key();
  }
  bool had_file_ = false;
  std::optional<std::string> first_member_;
  // The file as written. A new file is sorted with two-space indentation; one that was there
  // keeps its layout (member order as found, its indentation), as the gateway wrote it.
  json written() const {
    const auto text = read_file(config_path());
    auto document = json::parse(text);
    if (!had_file_) {
      // Plain json sorts its members, so equality with dump(2) proves both the order and the
      // two-space indentation.
      EXPECT_EQ(text, document.dump(2)) << "not in the layout of a new file";
    } else if (first_member_) {
      // One key is enough to notice a sorted rewrite: a file that began with "z" would begin with
      // "agents" after a sorting save of a provider.
      EXPECT_EQ(ordered_json::parse(text).begin().key(), *first_member_);
    }
    return document;
  }

  // One run of each command that edits openclaw.json.
  struct Editor {
    const char* name;
    std::function<Result<std::string>()> run;
  };
  // The lambdas capture the fixture and pass fixed arguments, so running one twice asks for
  // exactly the same edit. The unchanged-file test depends on that.
  std::vector<Editor> editors() {
    return {
        {"ai", [this] { return configure_ai_provider(*client, "openai", "sk", std::nullopt); }},
        {"search", [this] { return configure_web_search(*client, "mm-key", std::nullopt); }},
        {"wecom", [this] { return save_wecom_accounts(*client, secrets, {{"a1", "n", "b", "s", std::nullopt, "openclaw/main"}}); }},
    };
  }

  TempDir profile;
  TempDir exe;
  TempDir gateway_home;
  // Members are initialised in declaration order, so gateway_home has to stand above this line,
  // which uses its path.
  ScopedEnv openclaw_home{"OPENCLAW_HOME", gateway_home.path().c_str()};
  std::shared_ptr<gateway::GatewayClient> client = gateway::GatewayClient::create();
  platform::MemoryCredentialStore secrets;
};

}  // namespace

TEST_F(ConfigCommands, AiProviderOnAMissingFile) {
  ASSERT_EQ(configure_ai_provider(*client, "deepseek", "sk-deep", std::nullopt), "ok");
  auto doc = written();
  // The token is generated afresh, so it is read from the file and spliced into the expected
  // document; its length is checked on its own.
  const auto token = doc["gateway"]["auth"]["token"].get<std::string>();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(doc, json::parse(R"({
    "agents": {"defaults": {"model": {"primary": "deepseek/deepseek-v4-pro"}}},
    "gateway": {"auth": {"mode": "token", "token": ")" + token + R"("}, "mode": "local"},
    "models": {"providers": {"deepseek": {"api": "openai-completions", "apiKey": "sk-deep",
      "baseUrl": ")" + provider_preset("deepseek").base_url + R"(", "models": )" +
                                provider_preset("deepseek").models.dump() + "}}}}"));
  // The readers take no client. They look the file up themselves and must find the one the command
  // has just written.
  EXPECT_EQ(get_openclaw_token(), token);
  EXPECT_TRUE(has_ai_provider());
  EXPECT_EQ(get_ai_provider_config()["provider"], "deepseek");
}

// Saving a custom provider asks its server for the model list. A refused or unreadable list does
// not fail the command; it just leaves the entry without models. In the first case the empty id is
// passed over, and "local-7b" becomes the primary model as "custom/local-7b".
TEST_F(ConfigCommands, CustomProviderTakesTheFirstModelItLists) {
  struct Case {
    const char* name;
    pelmar::testing::CannedResponse answer;
    std::optional<std::string> primary;
  };
  const Case cases[] = {
      {"listed", {.body = R"({"object": "list", "data": [{"id": ""}, {"id": "local-7b"}, {"id": "other"}]})"},
       "custom/local-7b"},
      {"refused key", {.status = 401, .reason = "Unauthorized", .body = R"({"data": [{"id": "x"}]})"}, std::nullopt},
      {"no list", {.body = R"({"data": {}})"}, std::nullopt},
      {"not JSON", {.body = "<html>"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, the primary model saved by the "listed" case would still be in the file and
    // the later cases would find an "agents" member.
    std::filesystem::remove(config_path());
    pelmar::testing::HttpTestServer provider([&](const auto&) { return c.answer; });
    ASSERT_EQ(configure_ai_provider(*client, "custom", "sk-local", provider.url("/v1/")), "ok") << c.name;
    const auto asked = provider.requests();
    ASSERT_EQ(asked.size(), 1u) << c.name;
    // The trailing slash of "/v1/" is dropped for the request, which would otherwise ask for
    // "/v1//models", yet the stored baseUrl keeps the address as it was given.
    EXPECT_EQ(asked[0].target, "/v1/models") << c.name;
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer sk-local") << c.name;
    auto doc = written();
    const auto& entry = doc["models"]["providers"]["custom"];
    EXPECT_EQ(entry["baseUrl"], provider.url("/v1/")) << c.name;
    if (c.primary) {
      EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], *c.primary) << c.name;
      EXPECT_EQ(entry["models"], json::parse(R"([{"id": "local-7b", "name": "local-7b"}])")) << c.name;
      EXPECT_EQ(get_ai_provider_config()["model"], "local-7b") << c.name;
    } else {
      // With no model to name, "agents" is not created at all, while the provider's "models" is
      // present as an empty array.
      EXPECT_FALSE(doc.contains("agents")) << c.name;
      EXPECT_EQ(entry["models"], json::array()) << c.name;
    }
  }
}

TEST_F(ConfigCommands, ArgumentChecksComeFirst) {
  EXPECT_EQ(configure_ai_provider(*client, "", "k", std::nullopt).error(), "provider 和 api_key 不能为空");
  EXPECT_EQ(configure_ai_provider(*client, "openai", "", std::nullopt).error(), "provider 和 api_key 不能为空");
  EXPECT_EQ(configure_ai_provider(*client, "custom", "k", "").error(), "自定义提供商需要提供 API 地址");
  // The refusals above came before any file work: not even an empty file was created.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  // For a missing file this reader returns a placeholder text and not an error, so a non-empty
  // result alone does not mean that there is a token.
  EXPECT_EQ(get_openclaw_token(), "(未检测到)");
  EXPECT_EQ(get_ai_provider_config(), (json{{"configured", false}}));
  EXPECT_EQ(get_web_search_config(), (json{{"configured", false}}));
}

TEST_F(ConfigCommands, EveryEditorKeepsOtherMembersAndRefusesAnUnparsableFile) {
  // "z" comes first and holds unsorted keys, a fraction and non-ASCII text to show that foreign
  // members survive; "t0" is a token that must not be replaced; "tools" is a string where the
  // search edit needs an object.
  const std::string before = R"({"z":{"b":1,"a":[1,2.5,"中"]},"gateway":{"auth":{"token":"t0"},"port":18789},"tools":"replace me"})";
  for (const auto& editor : editors()) {
    write_config(before);
    ASSERT_EQ(editor.run(), "ok") << editor.name;
    auto doc = written();
    EXPECT_EQ(doc["z"], json::parse(R"({"a":[1,2.5,"中"],"b":1})")) << editor.name;
    EXPECT_EQ(doc["gateway"]["auth"]["token"], "t0") << editor.name;
    EXPECT_EQ(doc["gateway"]["port"], 18789) << editor.name;

    // A byte order mark, a trailing comma, a comment, text after the document and invalid UTF-8.
    // nlohmann's parser would skip the byte order mark, so the commands have to be stricter than a
    // plain parse.
    for (const char* broken : {"\xEF\xBB\xBF{}", "{\"a\":1,}", "// c\n{}", "{} trailing", "\"\xff\""}) {
      write_config(broken);
      auto result = editor.run();
      ASSERT_FALSE(result) << editor.name << " " << broken;
      EXPECT_TRUE(result.error().starts_with("读取配置失败: ")) << result.error();
      // Compared as raw bytes, since written() parses the file and would throw on most of these
      // texts.
      EXPECT_EQ(read_file(config_path()), broken) << editor.name;
    }
  }
  write_config(before);
  ASSERT_EQ(configure_web_search(*client, "mm-key", std::nullopt), "ok");
  // The string "replace me" gives way to an object, as the search settings could not be nested
  // under it.
  EXPECT_EQ(written()["tools"], json::parse(R"({"web":{"search":{"enabled":true,"provider":"minimax"}}})"));
}

TEST_F(ConfigCommands, AnEditorRunAgainWithTheValuesTheFileHoldsWritesNothing) {
  // The gateway re-runs its start-up checks after any byte change of its file.
  const auto inode = [&] {
    struct stat st {};
    ::stat(config_path().c_str(), &st);
    // Replacing a file through a temporary one gives it a new inode, so even a rewrite with
    // identical bytes shows up here.
    return st.st_ino;
  };
  for (const auto& editor : editors()) {
    SCOPED_TRACE(editor.name);
    write_config("{\n    \"gateway\": {\"auth\": {\"token\": \"t0\", \"mode\": \"token\"}, \"mode\": \"local\"}\n}\n");
    // The first run really edits the file; what it leaves behind is the baseline for the second.
    ASSERT_EQ(editor.run(), "ok");
    const auto text = read_file(config_path());
    const auto written_inode = inode();
    ASSERT_EQ(editor.run(), "ok");
    EXPECT_EQ(read_file(config_path()), text);
    EXPECT_EQ(inode(), written_inode) << "the file was written again";
  }
}

TEST_F(ConfigCommands, NonObjectTopLevelIsLeftAsItWas) {
  write_config("[3,  1]");
  // An array has no members to set, so the edit has no effect and the command still answers "ok".
  ASSERT_EQ(configure_ai_provider(*client, "openai", "sk", std::nullopt), "ok");
  EXPECT_EQ(read_file(config_path()), "[3,  1]");  // nothing changed, nothing written
  ASSERT_EQ(save_wecom_accounts(*client, secrets, {}), "ok");
  // The account list is a separate file and is written even though openclaw.json could not take
  // the channel.
  EXPECT_EQ(read_file(wecom_accounts_path()), "{\n  \"accounts\": []\n}");
}

TEST_F(ConfigCommands, WecomSaveStoresTheCheckedIdAndKeepsSecretsOutOfFiles) {
  // The spaces around the id are trimmed before use, so the channel, the binding and the store
  // entry below agree on "a1".
  ASSERT_EQ(save_wecom_accounts(*client, secrets, {{" a1 ", "n", "b", "s3cr3t", std::nullopt, "openclaw/main"}}), "ok");
  auto doc = written();
  EXPECT_EQ(doc["channels"]["wecom"]["accounts"], json::parse(R"({"a1":{"botId":"b","name":"n","secret":"s3cr3t"}})"));
  EXPECT_EQ(doc["bindings"], json::parse(R"([{"agentId":"main","match":{"accountId":"a1","channel":"wecom"}}])"));
  EXPECT_EQ(doc["plugins"], plugin_members());
  // The secret is expected in openclaw.json under the channel, as checked above, but must not
  // appear in the account list.
  EXPECT_EQ(read_file(wecom_accounts_path()).find("s3cr3t"), std::string::npos);
  const auto answer = get_wecom_accounts_answer(secrets);
  // The secret comes from the store, since the list does not hold it. The agent keeps its full
  // "openclaw/main" here, whereas the binding above has the shortened "main". Comparing the dump
  // also fixes the order of the members.
  EXPECT_EQ(answer.dump(), R"([{"accountId":"a1","name":"n","botId":"b","secret":"s3cr3t","boundBotId":null,"boundAgentId":"openclaw/main"}])");

  auto refused = save_wecom_accounts(*client, secrets, {{"_x", "n", "b", "s", std::nullopt, std::nullopt}});
  ASSERT_FALSE(refused);
  // One unacceptable id refuses the whole save, and the earlier account stays in place.
  EXPECT_EQ(written(), doc);

  // A store that is down: the command fails with its reason, and nothing moved.
  const auto accounts_file = read_file(wecom_accounts_path());
  secrets.set_unavailable("凭据存储不可用: test");
  auto failed = save_wecom_accounts(*client, secrets, {{"a2", "n", "b", "s", std::nullopt, std::nullopt}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "保存账号失败: 凭据存储不可用: test");
  EXPECT_EQ(written(), doc);
  EXPECT_EQ(read_file(wecom_accounts_path()), accounts_file);
  secrets.set_unavailable("");
  // The first star unwraps the Result and the second the optional. With one star, as below,
  // nullopt means the read worked and found no entry.
  EXPECT_EQ(**secrets.read("a1"), "s3cr3t");
  EXPECT_EQ(*secrets.read("a2"), std::nullopt);
}

TEST_F(ConfigCommands, WecomSaveThatFailsLeavesFileAndStoreAsTheyWere) {
  ASSERT_EQ(save_wecom_accounts(*client, secrets,
                                {{"a1", "n1", "b1", "old-1", std::nullopt, "main"}, {"a2", "n2", "b2", "old-2", std::nullopt, std::nullopt}}),
            "ok");
  const auto config_before = read_file(config_path());
  const auto accounts_before = read_file(wecom_accounts_path());
  // a1 changes its secret, a2 leaves the list, a3 is new.
  const std::vector<WecomAccount> next = {{"a1", "n1", "b1", "new-1", std::nullopt, "main"},
                                          {"a3", "n3", "b3", "new-3", std::nullopt, "main"}};
  // Looks at all three places a save touches, and reads the inner store directly, so it also works
  // after a save through RefusingStore.
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(read_file(config_path()), config_before) << what;
    EXPECT_EQ(read_file(wecom_accounts_path()), accounts_before) << what;
    EXPECT_EQ(**secrets.read("a1"), "old-1") << what;
    EXPECT_EQ(**secrets.read("a2"), "old-2") << what;
    EXPECT_EQ(*secrets.read("a3"), std::nullopt) << what;
  };

  // The store refuses the second secret after it took the first.
  RefusingStore refusing(secrets, "a3");
  // By the time "a3" is refused, "a1" already holds "new-1", so the command has to put "old-1"
  // back.
  auto failed = save_wecom_accounts(*client, refusing, next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "保存账号失败: 凭据存储拒绝了 a3");
  unchanged("refused secret");

  // openclaw.json cannot be replaced (its temporary file's name is taken by a folder) after the
  // secrets and the account list were stored.
  std::filesystem::create_directories(config_path().parent_path() / ".openclaw.json.tmp");
  // Uses the plain store so that the earlier steps succeed. Undoing them means restoring the value
  // of a1, removing a3 again and putting back the account list.
  failed = save_wecom_accounts(*client, secrets, next);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入配置失败: ")) << failed.error();
  unchanged("config write failed");

  std::filesystem::remove(config_path().parent_path() / ".openclaw.json.tmp");
  // The same input succeeds once the folder is gone, so the failed attempts left nothing behind
  // that blocks a retry. The secret of a2, which is no longer listed, is erased.
  ASSERT_EQ(save_wecom_accounts(*client, secrets, next), "ok");
  EXPECT_EQ(**secrets.read("a1"), "new-1");
  EXPECT_EQ(*secrets.read("a2"), std::nullopt);
  EXPECT_EQ(**secrets.read("a3"), "new-3");
}

TEST_F(ConfigCommands, AWecomSaveWaitingForTheKeyringHoldsNoOtherEdit) {
  using namespace std::chrono_literals;
  HeldStore keyring(secrets);
  // launch::async forces a real thread. A deferred call would not start until get(), and
  // wait_asked would then run out of time.
  auto wecom = std::async(std::launch::async, [&] {
    return save_wecom_accounts(*client, keyring, {{"a1", "n", "b", "s", std::nullopt, "main"}});
  });
  ASSERT_TRUE(keyring.wait_asked(30s));

  // While the prompt waits: another save, and a gateway start's configuration steps.
  auto others = std::async(std::launch::async, [&] {
    auto searched = configure_web_search(*client, "mm-key", std::nullopt);
    gateway::ensure_exec_full_access();
    gateway::ensure_first_run_gateway_settings();
    gateway::ensure_compaction_defaults();
    return searched;
  });
  // Declared after both futures, so it is destroyed before them. A future from std::async blocks
  // in its destructor until its task ends, so without an earlier release a failed assertion would
  // sit out the store's 60 seconds.
  struct Answer {
    HeldStore& keyring;
    ~Answer() { keyring.release(); }
  } answer{keyring};  // also when an assertion below ends the test early
  // These 30 seconds are shorter than the 60 the held write waits, so an edit stuck behind the
  // prompt is noticed before the prompt gives up by itself.
  ASSERT_EQ(others.wait_for(30s), std::future_status::ready) << "an edit waited for the keyring prompt";
  ASSERT_EQ(others.get(), "ok");
  const auto meanwhile = json::parse(read_file(config_path()));
  EXPECT_EQ(meanwhile["tools"]["exec"]["mode"], "full");
  EXPECT_TRUE(meanwhile["gateway"]["auth"]["token"].is_string());
  EXPECT_FALSE(meanwhile.contains("channels")) << "written before the secrets were filed";

  keyring.release();
  ASSERT_EQ(wecom.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(wecom.get(), "ok");
  // The save must apply its edit to the file as it stands after the prompt. Working from a copy
  // read before it would undo the search settings and the token written meanwhile.
  const auto saved = json::parse(read_file(config_path()));
  EXPECT_EQ(saved["channels"]["wecom"]["accounts"]["a1"]["botId"], "b");
  EXPECT_EQ(saved["tools"], meanwhile["tools"]);
  EXPECT_EQ(saved["gateway"], meanwhile["gateway"]);
  EXPECT_EQ(**secrets.read("a1"), "s");
}

TEST_F(ConfigCommands, WecomSaveWithoutThePluginWritesNothing) {
  std::filesystem::remove_all(exe.path() / "runtime");
  // Even an empty account list needs the plugin, and the check runs before either file is created.
  auto result = save_wecom_accounts(*client, secrets, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "缺少企业微信插件: " + plugin_dir().string());
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(std::filesystem::exists(wecom_accounts_path()));
}

TEST_F(ConfigCommands, WriteFailureIsReported) {
  std::filesystem::create_directories(config_path());  // a folder where the file should be
  auto result = configure_ai_provider(*client, "openai", "sk", std::nullopt);
  ASSERT_FALSE(result);
  // Both prefixes are accepted because a folder under the file's name can be noticed on reading or
  // on writing.
  EXPECT_TRUE(result.error().starts_with("读取配置失败: ") || result.error().starts_with("写入配置失败: ")) << result.error();
}

TEST_F(ConfigCommands, WecomStatusNeedsAConnection) {
  // This test makes no connection with the fixture's client, and the command reports that as an
  // error.
  EXPECT_EQ(get_wecom_status(*client).error(), "Gateway not connected");
}
