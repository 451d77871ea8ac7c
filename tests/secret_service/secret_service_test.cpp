#include <gtest/gtest.h>

#include <cstdlib>

#include "gateway_config/wecom_store.hpp"
#include "keyring_lock.hpp"
#include "platform/credential_store.hpp"
#include "lib/gateway_token_secret.hpp"
#include "lib/login_password_secret.hpp"
#include "lib/secret_entry.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;

namespace {

class SecretServiceKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only meaningful on the private session bus the suite script starts with a keyring.
    if (!std::getenv("PELMAR_TEST_SECRET_SERVICE")) GTEST_SKIP() << "run by tools/test.d/secret-service.sh";
  }
};

}  // namespace

TEST_F(SecretServiceKeyring, SecretsRoundTrip) {
  auto store = platform::make_secret_service_store("pelmar-test");
  ASSERT_TRUE(store->write("entry-1", "s3cret with 中文"));
  auto read = store->read("entry-1");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, "s3cret with 中文");
  ASSERT_TRUE(store->write("entry-1", "replaced"));
  EXPECT_EQ(**store->read("entry-1"), "replaced");
  ASSERT_TRUE(store->erase("entry-1"));
  EXPECT_EQ(*store->read("entry-1"), std::nullopt);
  EXPECT_EQ(*store->read("never-written"), std::nullopt);
}

TEST_F(SecretServiceKeyring, WecomAccountsKeepSecretsOutOfTheFile) {
  pelmar::testing::TempDir home;
  pelmar::testing::ScopedPaths paths({.profile = home.path()});
  auto store = platform::make_secret_service_store(gateway_config::kWecomSecretService);
  const std::vector<gateway_config::WecomAccount> accounts = {{"acct-1", "n", "bot", "wecom-secret", std::nullopt, std::nullopt}};
  ASSERT_TRUE(gateway_config::store_wecom_accounts(accounts, *store));
  EXPECT_EQ(pelmar::testing::read_file(gateway_config::wecom_accounts_path()).find("wecom-secret"), std::string::npos);
  EXPECT_EQ(gateway_config::get_wecom_accounts(*store), accounts);
  auto emptied = gateway_config::store_wecom_accounts({}, *store);
  ASSERT_TRUE(emptied);
  emptied->keep();
  EXPECT_EQ(*store->read("acct-1"), std::nullopt);
}

TEST_F(SecretServiceKeyring, GatewayTokenRoundTrip) {
  auto store = platform::make_secret_service_store(kGatewayTokenService);
  ASSERT_TRUE(write_gateway_token_secret(*store, "gw-token-1"));
  auto read = read_gateway_token_secret(*store);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "gw-token-1");
  // Kept apart from the WeCom secrets.
  EXPECT_EQ(*platform::make_secret_service_store(gateway_config::kWecomSecretService)->read(kGatewayTokenEntry), std::nullopt);
  ASSERT_TRUE(write_gateway_token_secret(*store, ""));
  EXPECT_EQ(*read_gateway_token_secret(*store), std::nullopt);
}

TEST_F(SecretServiceKeyring, LoginPasswordRoundTripApartFromTheGatewayToken) {
  auto store = platform::make_secret_service_store(kLoginPasswordService);
  auto gateway = platform::make_secret_service_store(kGatewayTokenService);
  ASSERT_TRUE(write_gateway_token_secret(*gateway, "gw-token-2"));
  ASSERT_TRUE(write_secret_entry(*store, kLoginPasswordEntry, "login pw 密码", "login password"));
  EXPECT_EQ(**store->read(kLoginPasswordEntry), "login pw 密码");
  EXPECT_EQ(*read_gateway_token_secret(*gateway), "gw-token-2");
  EXPECT_EQ(*gateway->read(kLoginPasswordEntry), std::nullopt);
  ASSERT_TRUE(write_secret_entry(*store, kLoginPasswordEntry, "", "login password"));
  EXPECT_EQ(*store->read(kLoginPasswordEntry), std::nullopt);
  EXPECT_EQ(*read_gateway_token_secret(*gateway), "gw-token-2");
  ASSERT_TRUE(write_gateway_token_secret(*gateway, ""));
}

namespace {

// Runs alone on a bus of its own (tools/test.d/secret-service.sh), as it leaves the keyring locked.
// That bus has no prompter, so the desktop's unlock prompt ends at once, as one dismissed does.
class SecretServiceLocked : public SecretServiceKeyring {};

constexpr const char* kDismissed = "凭据存储不可用: 钥匙环的提示已被取消，本次运行不再询问";

}  // namespace

TEST_F(SecretServiceLocked, ADismissedUnlockPromptFailsTheCallAndIsNotRaisedAgain) {
  auto prompts = platform::make_keyring_prompts();
  auto store = platform::make_secret_service_store("pelmar-test-locked", prompts);
  ASSERT_TRUE(store->write("entry", "kept"));
  ASSERT_EQ(pelmar::testing::lock_default_keyring(), "");

  // A read that may not prompt says the keyring is locked, and asks nothing.
  auto unasked = store->read_unlocked("entry");
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error(), platform::kCredentialStoreLocked);
  EXPECT_EQ(*store->read_unlocked("never-written"), std::nullopt);

  // Not "nothing stored": the secret is there, behind the dismissed prompt.
  auto read = store->read("entry");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kDismissed);
  // Every store sharing the prompts gives the same answer without asking again.
  auto other = platform::make_secret_service_store("pelmar-test-other", prompts);
  const auto erased = store->erase("entry");
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error(), kDismissed);
  for (auto* s : {store.get(), other.get()}) {
    const auto written = s->write("entry", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kDismissed);
  }
  const auto again = store->read("entry");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kDismissed);
  // An entry that is not stored needs no prompt.
  EXPECT_EQ(*other->read("entry"), std::nullopt);
  EXPECT_TRUE(other->erase("entry"));
}

namespace {

// Two runs on one home (tools/test.d/secret-service.sh): the first files a secret while the keyring
// is unlocked; the second runs on a new bus, whose keyring daemon starts with that keyring locked
// and has no prompter, so an unlock prompt ends at once, as one dismissed does.
class SecretServiceRestart : public SecretServiceKeyring {};

constexpr const char* kRestartService = "pelmar-test-restart";

}  // namespace

TEST_F(SecretServiceRestart, FilesASecretBeforeTheRestart) {
  ASSERT_TRUE(platform::make_secret_service_store(kRestartService)->write("entry", "kept over the restart"));
}

TEST_F(SecretServiceRestart, FindsTheSecretBehindTheKeyringLockedSinceTheStart) {
  auto store = platform::make_secret_service_store(kRestartService, platform::make_keyring_prompts());
  auto unasked = store->read_unlocked("entry");
  ASSERT_FALSE(unasked) << "the secret is behind the locked keyring, not missing";
  EXPECT_EQ(unasked.error(), platform::kCredentialStoreLocked);
  auto asked = store->read("entry");
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), kDismissed);
  EXPECT_EQ(*store->read_unlocked("never-written"), std::nullopt);
}
