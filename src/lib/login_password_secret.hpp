#pragma once
// The password of the account the login screen remembers, kept in the credential store and
// never in a file (the settings entry "credentials" holds only the user name). The page reads
// and writes it through the commands get_login_password_secret and set_login_password_secret.
#include <memory>

#include "lib/services.hpp"
#include "platform/credential_store.hpp"

namespace pelmar {

// Service name of the credential-store entry, and the entry's name.
inline constexpr const char* kLoginPasswordService = "pelmar-login";
inline constexpr const char* kLoginPasswordEntry = "password";

// Binds get_login_password_secret {prompt?} (answers the password, or null when none is stored;
// with prompt false a locked keyring is not unlocked and the call fails with
// platform::kCredentialStoreLocked) and set_login_password_secret {password} (an empty password
// removes the entry; answers null).
void bind_login_password_commands(Services& services, std::shared_ptr<platform::CredentialStore> store);

}  // namespace pelmar
