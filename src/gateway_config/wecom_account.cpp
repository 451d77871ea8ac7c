/*
 * Converts WeCom accounts between JSON and the struct and checks a whole list before it is saved.
 * Reading looks only at shape and types, so blank or duplicate ids get through it;
 * check_wecom_accounts is the step that refuses them. Errors come back as text and the first one
 * found ends the work.
 */
#include "gateway_config/wecom_account.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "common/json_errors.hpp"
#include "common/utf8.hpp"

namespace pelmar::gateway_config {

using nlohmann::json;

namespace {

// The order is relied on: it is the position of each field in the array form, and the first four
// are required while the last two may be missing.
constexpr std::array<const char*, 6> kFields = {"accountId", "name", "botId", "secret", "boundBotId", "boundAgentId"};

Result<std::string> read_text(const json& value) {
  if (!value.is_string()) return fail(json_errors::invalid_type(value, "a string"));
  return value.get<std::string>();
}

// An explicit null gives the same empty optional as a field that is left out.
Result<std::optional<std::string>> read_optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The length is in bytes, which equals characters here because only ASCII letters, digits, "_" and
// "-" pass. "a-1" is valid, "-a1" is not.
bool valid_account_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(id.front())) return false;
  for (char c : id)
    if (!alnum(c) && c != '_' && c != '-') return false;
  return true;
}
}  // namespace

Result<WecomAccount> read_wecom_account(const json& value) {
  // Objects and arrays are both mapped to these slots, so the code below reads them alike. The
  // pointers lead into the input and are used only during this call.
  std::array<const json*, 6> slots{};
  if (value.is_object()) {
    // Keys outside the field list are ignored in an object, whereas surplus elements in an array
    // are an error.
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (auto it = value.find(kFields[i]); it != value.end()) slots[i] = &*it;
    for (std::size_t i = 0; i < 4; ++i)
      if (!slots[i]) return fail(json_errors::missing_field(kFields[i]));
  } else if (value.is_array()) {
    if (value.size() < 4) return fail(json_errors::invalid_length(value.size(), "struct WecomAccount with 6 elements"));
    if (value.size() > 6) return fail(json_errors::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
  } else {
    return fail(json_errors::invalid_type(value, "struct WecomAccount"));
  }

  WecomAccount account;
  // Must stay in step with the field order above, since the slot index picks the member that is
  // filled.
  std::string* required[] = {&account.account_id, &account.name, &account.bot_id, &account.secret};
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = read_text(*slots[i]);
    if (!text) return fail(text.error());
    *required[i] = std::move(*text);
  }
  std::optional<std::string>* optional[] = {&account.bound_bot_id, &account.bound_agent_id};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!slots[4 + i]) continue;
    auto text = read_optional_text(*slots[4 + i]);
    if (!text) return fail(text.error());
    *optional[i] = std::move(*text);
  }
  return account;
}

// One bad element fails the whole list, so a caller never gets part of it.
Result<std::vector<WecomAccount>> read_wecom_accounts(const json& value) {
  if (!value.is_array()) return fail(json_errors::invalid_type(value, "a sequence"));
  std::vector<WecomAccount> accounts;
  accounts.reserve(value.size());
  for (const auto& element : value) {
    auto account = read_wecom_account(element);
    if (!account) return fail(account.error());
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

// The ordered type keeps the fields in the order they are set here. Absent bindings are written as
// null rather than left out, which read_wecom_account accepts.
nlohmann::ordered_json wecom_account_answer(const WecomAccount& a) {
  const auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accountId"] = a.account_id;
  out["name"] = a.name;
  out["botId"] = a.bot_id;
  out["secret"] = a.secret;
  out["boundBotId"] = optional(a.bound_bot_id);
  out["boundAgentId"] = optional(a.bound_agent_id);
  return out;
}

json wecom_account_file_record(const WecomAccount& a) {
  // Goes through text to get from the ordered type to the plain one, whose keys are sorted.
  return json::parse(wecom_account_answer(a).dump());
}

std::optional<std::string> check_wecom_accounts(const std::vector<WecomAccount>& accounts) {
  std::set<std::string> seen;
  for (const auto& account : accounts) {
    // Ids are judged trimmed, so "a1" and " a1 " count as duplicates while "A1" and "a1" differ.
    // The list itself is not changed; save_wecom_accounts trims the ids again before storing them.
    const std::string id(trim_unicode_space(account.account_id));
    if (id.empty()) return "账号 ID 不能为空";
    if (!valid_account_id(id))
      return fmt::format("账号 ID「{}」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64", id);
    if (!seen.insert(id).second) return fmt::format("账号 ID 重复：{}", id);
    if (trim_unicode_space(account.name).empty()) return fmt::format("「{}」的企业微信名字不能为空", id);
    if (trim_unicode_space(account.bot_id).empty() || trim_unicode_space(account.secret).empty())
      return fmt::format("「{}」的 Bot ID / Secret 不能为空", account.name);
  }
  return std::nullopt;
}

}  // namespace pelmar::gateway_config
