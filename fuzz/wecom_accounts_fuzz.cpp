// WeCom account records from the page or wecom_accounts.json, their checks, both written forms
// and the openclaw.json edit.
#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "gateway_config/document_edits.hpp"
#include "gateway_config/wecom_account.hpp"

using namespace pelmar;
using namespace pelmar::gateway_config;

// Feeds arbitrary text through parsing, reading and checking, and leaves quietly at the first step
// that refuses it. Accounts that were read must survive a round trip through both written forms,
// even when the later check objects to them. Only accounts that pass the check go on to the
// document edit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto value = parse_json_text(text);
    if (!value) return;
    const nlohmann::json& list = value->is_object() && value->contains("accounts") ? (*value)["accounts"] : *value;
    auto accounts = read_wecom_accounts(list);
    if (!accounts) return;
    for (const auto& account : *accounts) {
      auto from_file = read_wecom_account(wecom_account_file_record(account));
      fuzz::require(from_file && *from_file == account, "the file record reads back as the same account");
      auto from_answer = read_wecom_account(nlohmann::json(wecom_account_answer(account)));
      fuzz::require(from_answer && *from_answer == account, "the answer form reads back as the same account");
    }
    if (!check_wecom_accounts(*accounts)) {
      // A bare list has no surrounding document, so the edit then starts from an empty object.
      nlohmann::json document = value->is_object() ? *value : nlohmann::json::object();
      apply_wecom_accounts(document, *accounts);
      fuzz::require(document.is_object(), "the edited document stays an object");
    }
  });
  return 0;
}
