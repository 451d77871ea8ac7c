/*
 * Keeps the account list in two places: the JSON file holds the records with blank secrets, and
 * the credential store holds each secret under its account id. Saving files the secrets first and
 * writes the file last, noting what both held before. The caller then ends the save with keep(),
 * which erases the secrets of accounts that dropped out, or with undo(), which puts the earlier
 * secrets and file bytes back. Loading reads the file and fills blank secrets from the store.
 */
#include "gateway_config/wecom_store.hpp"

#include <fstream>
#include <iterator>
#include <set>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/strict_json.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway_config {
namespace {

// Text that does not parse, a root that is not an object, a missing "accounts" member and a reader
// error all give an empty list, so callers cannot tell them from a list without accounts.
std::vector<WecomAccount> records_of(const std::string& text) {
  const auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_object()) return {};
  const auto& document = *parsed;
  auto accounts = document.find("accounts");
  if (accounts == document.end()) return {};
  auto records = read_wecom_accounts(*accounts);
  return records ? std::move(*records) : std::vector<WecomAccount>{};
}

std::vector<WecomAccount> read_file_records() {
  auto text = read_whole_file(wecom_accounts_path());
  return text ? records_of(*text) : std::vector<WecomAccount>{};
}

// Puts back what the store held under each entry, the last filed first.
void restore_secrets(platform::CredentialStore& secrets,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& replaced) {
  // Going backwards matters when one id is filed twice: with s0 in the store and s1 then s2 in the
  // list, the notes are s0, s1; writing s1 and then s0 leaves the oldest value in place.
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    const auto& [entry, before] = *it;
    const auto restored = before ? secrets.write(entry, *before) : secrets.erase(entry);
    if (!restored) log::error(log::kGateway, "store_wecom_accounts: 无法恢复账号 {} 的密钥: {}", entry, restored.error());
  }
}

}  // namespace

std::filesystem::path wecom_accounts_path() { return app_data_dir() / "wecom_accounts.json"; }

std::vector<WecomAccount> get_wecom_accounts(platform::CredentialStore& secrets) {
  auto accounts = read_file_records();
  for (auto& account : accounts) {
    if (!account.secret.empty()) continue;  // written by an older version, secret still in the file
    auto filed = secrets.read(account.account_id);
    // A failed read or an absent entry leaves the secret empty; the account is still returned.
    if (filed && *filed) account.secret = **filed;
  }
  return accounts;
}

void StoredWecomAccounts::keep() {
  const std::set<std::string> listed(listed_.begin(), listed_.end());
  // If the list goes from a, b to b, a's secret is erased. An earlier file that did not read as a
  // list left previous_ empty, so nothing is erased.
  for (const auto& old : previous_)
    if (!listed.count(old.account_id)) (void)secrets_->erase(old.account_id);
}

void StoredWecomAccounts::undo() {
  restore_secrets(*secrets_, replaced_);
  // Emptied so that a second undo() does not write these secrets again.
  replaced_.clear();
  if (!previous_bytes_) {
    std::error_code ec;
    std::filesystem::remove(wecom_accounts_path(), ec);
    return;
  }
  // The earlier bytes exactly, also those of a list that did not read as one.
  (void)atomic_write_text(wecom_accounts_path(), *previous_bytes_);
}

Result<StoredWecomAccounts> store_wecom_accounts(const std::vector<WecomAccount>& accounts,
                                                 platform::CredentialStore& secrets) {
  (void)create_private_dirs(app_data_dir());
  StoredWecomAccounts stored(secrets);
  // What an undo puts back; a file that is there but cannot be read could not be put back.
  if (auto before = read_whole_file(wecom_accounts_path())) {
    stored.previous_ = records_of(*before);
    stored.previous_bytes_ = std::move(*before);
  } else if (before.error() != ENOENT) {
    return fail(os_error_text(before.error()));
  }
  auto records = nlohmann::json::array();
  for (const auto& account : accounts) {
    auto before = secrets.read(account.account_id);
    // An entry whose old secret cannot be read is not overwritten, since it could not be put back.
    auto filed = before ? secrets.write(account.account_id, account.secret) : Status(fail(before.error()));
    if (!filed) {
      restore_secrets(secrets, stored.replaced_);
      return fail(filed.error());
    }
    // Noted after the write succeeded, so a later failure restores just the entries already
    // changed.
    stored.replaced_.emplace_back(account.account_id, *before);
    stored.listed_.push_back(account.account_id);
    auto record = wecom_account_file_record(account);
    record["secret"] = "";
    records.push_back(std::move(record));
  }
  if (auto written = atomic_write_json(wecom_accounts_path(), {{"accounts", std::move(records)}}); !written) {
    restore_secrets(secrets, stored.replaced_);
    return fail(written.error());
  }
  return stored;
}

}  // namespace pelmar::gateway_config
