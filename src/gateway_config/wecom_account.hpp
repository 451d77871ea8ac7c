#pragma once
// WeCom bot account records: the JSON reader shared by the command argument and the account
// file, the two written forms, and the checks of a list before it is saved.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelmar::gateway_config {

struct WecomAccount {
  std::string account_id;
  std::string name;
  std::string bot_id;
  std::string secret;
  std::optional<std::string> bound_bot_id;
  std::optional<std::string> bound_agent_id;

  bool operator==(const WecomAccount&) const = default;
};

// Reads one record (object or array form); the error is the reader's message.
Result<WecomAccount> read_wecom_account(const nlohmann::json& value);
Result<std::vector<WecomAccount>> read_wecom_accounts(const nlohmann::json& value);

// Command answer form: the six keys in field order, absent optionals as null.
nlohmann::ordered_json wecom_account_answer(const WecomAccount& account);
// File form: sorted keys, absent optionals as null.
nlohmann::json wecom_account_file_record(const WecomAccount& account);

// The first failed check of the list, in list order; empty when every account passes.
std::optional<std::string> check_wecom_accounts(const std::vector<WecomAccount>& accounts);

}  // namespace pelmar::gateway_config
