/*
 * The account list is saved in two places, the records in a file and the secrets in a credential
 * store, and reading joins them again. A save returns a handle: keep() deletes the secrets of
 * accounts that left the list, and undo() restores both the file and the store. Tests share a
 * fixture with a temporary profile and an in-memory store, so they can inspect either side after
 * each step.
 */
#include "gateway_config/wecom_store.hpp"

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar::gateway_config;
using pelmar::platform::MemoryCredentialStore;
using namespace pelmar::testing;

namespace {

// The profile override decides where wecom_accounts_path() points, so it has to be set before a
// test touches the file.
class WecomStore : public ::testing::Test {
 protected:
  void SetUp() override { pelmar::platform::set_path_overrides({.profile = home.path()}); }
  void TearDown() override { pelmar::platform::set_path_overrides({}); }
  void write_accounts_file(const std::string& text) {
    std::filesystem::create_directories(home / ".pelmar");
    write_file(wecom_accounts_path(), text);
  }
  TempDir home;
  MemoryCredentialStore secrets;
};

}  // namespace

TEST_F(WecomStore, UnreadableOrMalformedFilesReadAsEmpty) {
  // No file has been written yet, which also reads as an empty list.
  EXPECT_TRUE(get_wecom_accounts(secrets).empty());
  // In the last text one entry lacks its botId, and the valid entry beside it is discarded too.
  for (const char* text : {"", "{}", R"({"accounts":{}})", R"({"accounts":null})", "[1]", "{bad",
                           R"({"accounts":[["a","n","b","s"],{"accountId":"c","name":"n","secret":"s"}]})"}) {
    write_accounts_file(text);
    EXPECT_TRUE(get_wecom_accounts(secrets).empty()) << text;
  }
}

TEST_F(WecomStore, SecretsLiveInTheStoreNotTheFile) {
  const std::vector<WecomAccount> accounts = {{"a1", "名", "b1", "secret-1", std::nullopt, "openclaw/main"},
                                              {"a2", "n2", "b2", "secret-2", "bot", std::nullopt}};
  // The returned handle is dropped without keep() or undo(), and the reads below show that the
  // save stands all the same.
  ASSERT_TRUE(store_wecom_accounts(accounts, secrets));  // nothing left the list: nothing to keep
  const auto text = read_file(wecom_accounts_path());
  EXPECT_EQ(text.find("secret-1"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text)["accounts"][0],
            nlohmann::json::parse(R"({"accountId":"a1","botId":"b1","boundAgentId":"openclaw/main","boundBotId":null,"name":"名","secret":""})"));
  EXPECT_EQ(get_wecom_accounts(secrets), accounts);

  // Dropping an account removes its secret from the store once the save is kept.
  auto dropped = store_wecom_accounts({accounts[1]}, secrets);
  ASSERT_TRUE(dropped);
  // The secret must outlast the save itself, since undo() would need it. The first star opens the
  // Result, the second the optional, which is empty when the store has no such entry.
  EXPECT_EQ(**secrets.read("a1"), "secret-1");
  dropped->keep();
  EXPECT_EQ(*secrets.read("a1"), std::nullopt);
  EXPECT_EQ(**secrets.read("a2"), "secret-2");

  auto emptied = store_wecom_accounts({}, secrets);
  ASSERT_TRUE(emptied);
  emptied->keep();
  EXPECT_EQ(nlohmann::json::parse(read_file(wecom_accounts_path())), nlohmann::json::parse(R"({"accounts":[]})"));
  EXPECT_TRUE(get_wecom_accounts(secrets).empty());
}

TEST_F(WecomStore, OlderFileWithSecretStillReads) {
  write_accounts_file(R"({"accounts":[{"accountId":"a1","name":"n","botId":"b","secret":"in-file","extra":true}]})");
  const auto accounts = get_wecom_accounts(secrets);
  ASSERT_EQ(accounts.size(), 1u);
  // The store holds nothing for a1, so the secret found in the file is used.
  EXPECT_EQ(accounts[0], (WecomAccount{"a1", "n", "b", "in-file", std::nullopt, std::nullopt}));
}

TEST_F(WecomStore, UnavailableStoreFailsAndLeavesTheFile) {
  write_accounts_file(R"({"accounts":[]})");
  secrets.set_unavailable("凭据存储不可用: no secret service");
  const auto result = store_wecom_accounts({{"a1", "n", "b", "s", std::nullopt, std::nullopt}}, secrets);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "凭据存储不可用: no secret service");
  // The secrets could not be stored, so replacing the file would have left an account without its
  // secret.
  EXPECT_EQ(read_file(wecom_accounts_path()), R"({"accounts":[]})");
}

TEST_F(WecomStore, UndoPutsTheFileAndTheStoreBack) {
  const WecomAccount kept{"a1", "n1", "b1", "old-1", std::nullopt, std::nullopt};
  const WecomAccount gone{"a2", "n2", "b2", "old-2", std::nullopt, std::nullopt};
  // No file before: undo removes the one it wrote.
  auto first = store_wecom_accounts({kept, gone}, secrets);
  ASSERT_TRUE(first);
  first->undo();
  EXPECT_FALSE(std::filesystem::exists(wecom_accounts_path()));
  EXPECT_EQ(*secrets.read("a1"), std::nullopt);

  // Sets up the state to return to; the next save covers all three kinds of change: a1 gets a new
  // secret, a2 leaves and a3 is added.
  ASSERT_TRUE(store_wecom_accounts({kept, gone}, secrets));
  const auto before = read_file(wecom_accounts_path());
  auto next = store_wecom_accounts({{"a1", "n1", "b1", "new-1", std::nullopt, std::nullopt},
                                    {"a3", "n3", "b3", "new-3", std::nullopt, std::nullopt}},
                                   secrets);
  ASSERT_TRUE(next);
  EXPECT_NE(read_file(wecom_accounts_path()), before);
  next->undo();
  EXPECT_EQ(read_file(wecom_accounts_path()), before);
  EXPECT_EQ(**secrets.read("a1"), "old-1");
  EXPECT_EQ(**secrets.read("a2"), "old-2");
  // An account that the undone save added has no earlier secret, so its entry is removed and not
  // reset.
  EXPECT_EQ(*secrets.read("a3"), std::nullopt);
}

// Undo writes back the earlier bytes exactly: a list in another layout, with members this
// program does not know, and a file that did not read as a list at all.
TEST_F(WecomStore, UndoWritesBackTheEarlierBytesExactly) {
  for (const std::string& before : {
           std::string(R"({"accounts":[{"accountId":"a1","name":"n","botId":"b","secret":"","extra":1}],"v":2})"),
           std::string("{not json"),
           std::string(""),
       }) {
    // Each round starts from the store state that the previous undo left, which the last check of
    // the loop requires to be without a9.
    write_accounts_file(before);
    auto stored = store_wecom_accounts({{"a9", "n9", "b9", "s9", std::nullopt, std::nullopt}}, secrets);
    ASSERT_TRUE(stored) << before;
    EXPECT_NE(read_file(wecom_accounts_path()), before);
    stored->undo();
    EXPECT_EQ(read_file(wecom_accounts_path()), before);
    EXPECT_EQ(*secrets.read("a9"), std::nullopt);
  }
}

// A file that is there but cannot be read could not be put back: the save changes nothing.
TEST_F(WecomStore, AFileThatCannotBeReadIsNotReplaced) {
  // A directory in the file's place exists but cannot be read as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directories(wecom_accounts_path());
  auto stored = store_wecom_accounts({{"a9", "n9", "b9", "s9", std::nullopt, std::nullopt}}, secrets);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(std::filesystem::is_directory(wecom_accounts_path()));
  // The refusal must not leave a secret behind for an account that no file lists.
  EXPECT_EQ(*secrets.read("a9"), std::nullopt);
}
