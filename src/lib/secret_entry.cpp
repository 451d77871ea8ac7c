/*
 * Carries one secret between the credential store and the page. The read and write helpers log the
 * outcome and pass the store's error on, and the secret_entry_answer overloads, picked by result
 * type, turn it into the command's answer. The log gets the label and error, not the secret.
 */
#include "lib/secret_entry.hpp"

#include "common/log.hpp"

namespace pelmar {

Result<std::optional<std::string>> read_secret_entry(platform::CredentialStore& store, const std::string& entry,
                                                     std::string_view what, bool may_prompt) {
  auto secret = may_prompt ? store.read(entry) : store.read_unlocked(entry);
  // A locked keyring is an expected result when prompting is off, so it is logged only at debug
  // level; the caller still gets the error.
  if (!secret && secret.error() == platform::kCredentialStoreLocked)
    log::debug(log::kLib, "{}: the keyring is locked, not asked now", what);
  else if (!secret)
    log::warn(log::kLib, "{}: read failed: {}", what, secret.error());
  return secret;
}

Status write_secret_entry(platform::CredentialStore& store, const std::string& entry, const std::string& secret,
                          std::string_view what) {
  auto done = secret.empty() ? store.erase(entry) : store.write(entry, secret);
  if (!done) {
    log::warn(log::kLib, "{}: {} failed: {}", what, secret.empty() ? "remove" : "store", done.error());
    return done;
  }
  log::info(log::kLib, "{}: {} the credential store", what, secret.empty() ? "removed from" : "stored in");
  return {};
}

CommandResult secret_entry_answer(Result<std::optional<std::string>> read) {
  if (!read) return fail(std::move(read).error());
  // The outer Result tells failure, the inner optional absence; only the latter becomes null.
  if (!*read) return nullptr;
  return **read;
}

CommandResult secret_entry_answer(Status written) {
  if (!written) return fail(std::move(written).error());
  return nullptr;
}

}  // namespace pelmar
