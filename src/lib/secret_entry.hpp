#pragma once
// One named secret of the page in the credential store: read, file or remove it, logging what
// happened (never the secret itself).
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/services.hpp"
#include "platform/credential_store.hpp"

namespace pelmar {

// The stored secret, nothing when none is stored. Fails with the store's text when the store
// can't be used. `what` names the secret in the log. Without `may_prompt` a locked keyring is
// not unlocked: the read fails with platform::kCredentialStoreLocked instead.
Result<std::optional<std::string>> read_secret_entry(platform::CredentialStore& store, const std::string& entry,
                                                     std::string_view what, bool may_prompt = true);

// Files the secret; an empty one removes the entry. Fails with the store's text when the store
// can't be used, and then keeps the secret nowhere.
Status write_secret_entry(platform::CredentialStore& store, const std::string& entry, const std::string& secret,
                          std::string_view what);

// The answers of a page command pair over one entry: the secret or null, and null once filed.
CommandResult secret_entry_answer(Result<std::optional<std::string>> read);
CommandResult secret_entry_answer(Status written);

}  // namespace pelmar
