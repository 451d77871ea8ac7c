#pragma once
// The program's own list of WeCom accounts: wecom_accounts.json in the application data folder,
// with each account's secret kept in the credential store rather than in the file.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "gateway_config/wecom_account.hpp"
#include "platform/credential_store.hpp"

namespace pelmar::gateway_config {

// Service name of the credential-store entries; each entry is named by the account id.
inline constexpr const char* kWecomSecretService = "pelmar-wecom";

std::filesystem::path wecom_accounts_path();

// The stored list in file order, secrets restored from the store; [] on any problem.
std::vector<WecomAccount> get_wecom_accounts(platform::CredentialStore& secrets);

// One store of the list that can still be taken back. The secrets are filed and the file
// written; the secrets of accounts that left the list stay in the store until keep(), so undo()
// can put the file and the store back as they were.
class StoredWecomAccounts {
 public:
  // Removes the secrets of accounts that left the list.
  void keep();
  // Puts back every secret it replaced (removing the ones it added) and the earlier file.
  void undo();

 private:
  friend Result<StoredWecomAccounts> store_wecom_accounts(const std::vector<WecomAccount>&, platform::CredentialStore&);
  explicit StoredWecomAccounts(platform::CredentialStore& secrets) : secrets_(&secrets) {}

  platform::CredentialStore* secrets_;
  std::vector<WecomAccount> previous_;  // the list the file held before, as read
  std::optional<std::string> previous_bytes_;  // the file's bytes before; none when there was no file
  // Entry name and the secret it held before (nothing: it had none), in filing order.
  std::vector<std::pair<std::string, std::optional<std::string>>> replaced_;
  std::vector<std::string> listed_;
};

// Files every secret in the store, then writes the list with empty secrets. Fails, with the store
// and the file as they were, when a secret cannot be filed or the file cannot be written: the
// secret never falls back into the file.
Result<StoredWecomAccounts> store_wecom_accounts(const std::vector<WecomAccount>& accounts,
                                                 platform::CredentialStore& secrets);

}  // namespace pelmar::gateway_config
