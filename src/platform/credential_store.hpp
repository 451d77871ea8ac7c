#pragma once
// The platform's credential store: secrets kept by the desktop's Secret Service, not in files.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace pelmar::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret filed under this entry name, nothing when there is none.
  virtual Result<std::optional<std::string>> read(const std::string& entry) = 0;
  virtual Status write(const std::string& entry, const std::string& secret) = 0;
  virtual Status erase(const std::string& entry) = 0;
};

// The desktop keyring's prompts (a new keyring's password, an unlock), shared by the stores made
// with it: one prompt at a time, and none again once the user dismissed one.
class KeyringPrompts;
std::shared_ptr<KeyringPrompts> make_keyring_prompts();

// The Secret Service (libsecret) over the session bus. `service` groups the entries of one use.
// Without `prompts` the store shares the program's own.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service);
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service, std::shared_ptr<KeyringPrompts> prompts);

// A store that lives in memory only, for tests.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& entry) override;
  Status write(const std::string& entry, const std::string& secret) override;
  Status erase(const std::string& entry) override;
  // Makes every call fail with this text (empty: work again).
  void set_unavailable(std::string why);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  std::string unavailable_;
};

}  // namespace pelmar::platform
