#pragma once
// The platform's credential store: secrets kept by the desktop's Secret Service, not in files.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace pelmar::platform {

// The failure of a read that may not prompt, while the secret is behind a locked keyring.
inline constexpr const char* kCredentialStoreLocked = "凭据存储已锁定";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret filed under this entry name, nothing when there is none. A locked keyring is
  // unlocked first (the desktop asks the user).
  virtual Result<std::optional<std::string>> read(const std::string& entry) = 0;
  // The same without asking the user: fails with kCredentialStoreLocked while the secret is
  // behind a locked keyring.
  virtual Result<std::optional<std::string>> read_unlocked(const std::string& entry) = 0;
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
  Result<std::optional<std::string>> read_unlocked(const std::string& entry) override;
  Status write(const std::string& entry, const std::string& secret) override;
  Status erase(const std::string& entry) override;
  // Makes every call fail with this text (empty: work again).
  void set_unavailable(std::string why);
  // Locks the store like a keyring: the next read() counts one prompt, which the user accepts.
  void lock();
  int prompts();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
  std::string unavailable_;
  bool locked_ = false;
  int prompts_ = 0;
};

}  // namespace pelmar::platform
