#include "platform/credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace pelmar::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.pelmar.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

std::string take_error(GError* error) {
  std::string text = fmt::format("凭据存储不可用: {}", error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> read(const std::string& entry) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "entry",
                                                entry.c_str(), nullptr);
    if (error) return fail(take_error(error));
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  Status write(const std::string& entry, const std::string& secret) override {
    GError* error = nullptr;
    const auto label = fmt::format("{} {}", service_, entry);
    const bool ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                               &error, "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    if (!ok || error) return fail(take_error(error));
    return {};
  }

  Status erase(const std::string& entry) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  auto it = secrets_.find(entry);
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& entry, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  secrets_[entry] = secret;
  return {};
}

Status MemoryCredentialStore::erase(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  secrets_.erase(entry);
  return {};
}

void MemoryCredentialStore::set_unavailable(std::string why) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(why);
}

}  // namespace pelmar::platform
