#include "gateway_config/wecom_store.hpp"

#include <fstream>
#include <iterator>
#include <set>

#include "common/strict_json.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway_config {
namespace {

std::vector<WecomAccount> read_file_records() {
  std::ifstream in(wecom_accounts_path(), std::ios::binary);
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_object()) return {};
  const auto& document = *parsed;
  auto accounts = document.find("accounts");
  if (accounts == document.end()) return {};
  auto records = read_wecom_accounts(*accounts);
  return records ? std::move(*records) : std::vector<WecomAccount>{};
}

}  // namespace

std::filesystem::path wecom_accounts_path() { return app_data_dir() / "wecom_accounts.json"; }

std::vector<WecomAccount> get_wecom_accounts(platform::CredentialStore& secrets) {
  auto accounts = read_file_records();
  for (auto& account : accounts) {
    if (!account.secret.empty()) continue;  // written by an older version, secret still in the file
    auto filed = secrets.read(account.account_id);
    if (filed && *filed) account.secret = **filed;
  }
  return accounts;
}

Status store_wecom_accounts(const std::vector<WecomAccount>& accounts, platform::CredentialStore& secrets) {
  (void)create_private_dirs(app_data_dir());
  std::set<std::string> listed;
  auto records = nlohmann::json::array();
  for (const auto& account : accounts) {
    if (auto filed = secrets.write(account.account_id, account.secret); !filed) return filed;
    listed.insert(account.account_id);
    auto record = wecom_account_file_record(account);
    record["secret"] = "";
    records.push_back(std::move(record));
  }
  const auto previous = read_file_records();
  if (auto written = atomic_write_json(wecom_accounts_path(), {{"accounts", std::move(records)}}); !written)
    return written;
  for (const auto& old : previous)
    if (!listed.count(old.account_id)) (void)secrets.erase(old.account_id);
  return {};
}

}  // namespace pelmar::gateway_config
