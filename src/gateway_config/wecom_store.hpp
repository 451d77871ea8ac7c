#pragma once
// The program's own list of WeCom accounts: wecom_accounts.json in the application data folder,
// with each account's secret kept in the credential store rather than in the file.
#include <filesystem>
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

// Files every secret in the store, then writes the list with empty secrets. Secrets of accounts
// that left the list are removed from the store. Fails, writing no file, when a secret cannot be
// filed: the secret never falls back into the file.
Status store_wecom_accounts(const std::vector<WecomAccount>& accounts, platform::CredentialStore& secrets);

}  // namespace pelmar::gateway_config
