/*
 * Binds the page's two login password commands to the shared secret-entry helpers; each closure
 * keeps its own shared_ptr, so the store, which must not be null, lives while either exists.
 */
#include "lib/login_password_secret.hpp"

#include "lib/secret_entry.hpp"

namespace pelmar {

void bind_login_password_commands(Services& services, std::shared_ptr<platform::CredentialStore> store) {
  services.shell.get_login_password_secret = [store](bool prompt) -> CommandResult {
    return secret_entry_answer(read_secret_entry(*store, kLoginPasswordEntry, "login password", prompt));
  };
  services.shell.set_login_password_secret = [store](std::string password) -> CommandResult {
    return secret_entry_answer(write_secret_entry(*store, kLoginPasswordEntry, password, "login password"));
  };
}

}  // namespace pelmar
