/*
 * Keeps secrets in the desktop keyring through libsecret, with a second store that holds them in a
 * map. The keyring store connects on each operation and finds items by the pair of service and
 * entry, and it looks at the lock state before it touches a secret. Unlocking, and creating a
 * default keyring, run under one mutex in a shared KeyringPrompts, whose dismissed flag turns
 * later attempts into errors instead of new prompts. The map store gives the same answers for
 * missing, locked and unavailable, and counts the prompts it would have raised.
 */
#include "platform/credential_store.hpp"

#include <fmt/format.h>

// The D-Bus path calls below (an alias's collection, a collection made with its prompt seen) are
// the only way to tell a dismissed prompt from a failure.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace pelmar::platform {

// The mutex is held while a prompt is open, so a second caller waits and then sees whether the
// first prompt was dismissed.
class KeyringPrompts {
 public:
  std::mutex mutex;
  bool dismissed = false;  // guarded by mutex
};

namespace {

constexpr const char* kDismissed = "钥匙环的提示已被取消，本次运行不再询问";

// Lookups match on the attributes alone: the items of a keyring that has stayed locked since the
// keyring daemon started show their attributes but not their schema name.
const SecretSchema* schema() {
  // The attribute names must match those passed in the calls below, and the null entry ends the
  // list. Static, so the pointer handed out stays valid.
  static const SecretSchema value = {
      "org.pelmar.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Takes ownership of the error and frees it. Null is accepted, for calls that fail without giving
// a reason.
std::string take_error(GError* error) {
  std::string text = fmt::format("凭据存储不可用: {}", error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

std::string dismissed_error() { return fmt::format("凭据存储不可用: {}", kDismissed); }

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// Owns both the list and a reference to each object in it. Copying is deleted because two owners
// would release everything twice.
struct ObjectList {
  GList* items = nullptr;
  ObjectList() = default;
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  ~ObjectList() { g_list_free_full(items, g_object_unref); }
};

struct Text {
  gchar* text = nullptr;
  ~Text() { g_free(text); }
};

// The Secret Service uses the path "/" to mean no object.
bool is_no_collection(const gchar* path) { return path == nullptr || std::string_view(path) == "/"; }

// A prompt the user dismissed: none again in this run.
Status dismiss(KeyringPrompts& prompts) {
  // Callers hold prompts.mutex.
  prompts.dismissed = true;
  return fail(dismissed_error());
}

// With prompts.mutex held.
Status unlock_held(KeyringPrompts& prompts, SecretService* service, GList* objects) {
  // Tested before the call, since the call itself may open a prompt.
  if (prompts.dismissed) return fail(dismissed_error());
  GError* error = nullptr;
  ObjectList unlocked;
  // Blocks until the user has answered, with the mutex held throughout.
  secret_service_unlock_sync(service, objects, nullptr, &unlocked.items, &error);
  if (error) return fail(take_error(error));
  // No error and nothing unlocked is taken as a dismissed prompt.
  if (!unlocked.items) return dismiss(prompts);
  return {};
}

// For callers that do not hold the mutex. It is not recursive, so code that already has it must
// use unlock_held.
Status unlock(KeyringPrompts& prompts, SecretService* service, GList* objects) {
  std::lock_guard lock(prompts.mutex);
  return unlock_held(prompts, service, objects);
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::shared_ptr<KeyringPrompts> prompts)
      : service_(std::move(service)), prompts_(std::move(prompts)) {}

  Result<std::optional<std::string>> read(const std::string& entry) override { return read_as(entry, true); }
  Result<std::optional<std::string>> read_unlocked(const std::string& entry) override { return read_as(entry, false); }

  Status write(const std::string& entry, const std::string& secret) override {
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    // Runs first so that creating or unlocking the keyring goes through the shared prompt state,
    // and not through a prompt raised by the store call.
    if (auto ready = ensure_default_collection(service->get()); !ready) return ready;
    GError* error = nullptr;
    const auto label = fmt::format("{} {}", service_, entry);
    // An item in the default keyring with the same attributes is replaced, so writing an entry
    // again does not add a second one.
    const bool ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                               &error, "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    if (!ok || error) return fail(take_error(error));
    return {};
  }

  Status erase(const std::string& entry) override {
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    ObjectList found;
    // Asks for all matches, because the same attributes can occur in more than one keyring.
    if (auto searched = search(service->get(), entry, SECRET_SEARCH_ALL, found); !searched) return searched;
    // Erasing an entry that does not exist is a success.
    if (!found.items) return {};
    GList* locked = nullptr;
    for (GList* at = found.items; at; at = at->next) {
      // The new list only borrows the items from found, which is why it is freed below without
      // releasing them.
      if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) locked = g_list_prepend(locked, at->data);
    }
    if (locked) {
      auto unlocked = unlock(*prompts_, service->get(), locked);
      g_list_free(locked);
      if (!unlocked) return unlocked;
    }
    GError* error = nullptr;
    // Clearing removes matching items that are unlocked; locked ones would be left behind, hence
    // the unlock before it.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
  }

 private:
  // A locked item is unlocked when `may_prompt` (the desktop asks the user), else the read fails.
  Result<std::optional<std::string>> read_as(const std::string& entry, bool may_prompt) {
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    ObjectList found;
    // Without the flag for all matches at most one item comes back, and without the unlock flag
    // the search raises no prompt.
    if (auto searched = search(service->get(), entry, SECRET_SEARCH_NONE, found); !searched) return fail(searched.error());
    if (!found.items) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) {
      // Returns before the prompt mutex is touched, so read_unlocked does not wait for a prompt
      // open in another thread.
      if (!may_prompt) return fail(std::string(kCredentialStoreLocked));
      // A one-node list on the stack. It borrows the item, which found still owns, and must not be
      // freed.
      GList one{item, nullptr, nullptr};
      if (auto unlocked = unlock(*prompts_, service->get(), &one); !unlocked) return fail(unlocked.error());
    }
    return load(item);
  }

  static Result<std::optional<std::string>> load(SecretItem* item) {
    GError* error = nullptr;
    // The search did not ask for secrets to be loaded, so the item has only its attributes until
    // this call.
    if (!secret_item_load_secret_sync(item, nullptr, &error) || error) return fail(take_error(error));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied with its length, so NUL bytes inside are kept, and before the unref, because bytes
    // belongs to value.
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  static Result<Owned<SecretService>> connect() {
    GError* error = nullptr;
    // Secrets are passed over a session with the service, so it is opened along with the
    // connection.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service || error) {
      if (service) g_object_unref(service);
      return fail(take_error(error));
    }
    return Owned<SecretService>(service);
  }

  Status search(SecretService* service, const std::string& entry, SecretSearchFlags flags, ObjectList& found) const {
    GHashTable* attributes = secret_attributes_build(schema(), "service", service_.c_str(), "entry", entry.c_str(), nullptr);
    GError* error = nullptr;
    // The caller's ObjectList owns the result. An empty list without an error means no match.
    found.items = secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return fail(take_error(error));
    return {};
  }

  // The default keyring, made (the desktop asks for its password) or unlocked (the desktop asks
  // to unlock it) when it must be; a prompt the user dismissed is not raised again.
  Status ensure_default_collection(SecretService* service) {
    // Held from the check to the creation, so two stores cannot both find no default keyring and
    // each make one.
    std::lock_guard lock(prompts_->mutex);
    GError* error = nullptr;
    Text path{secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, &error)};
    if (error) return fail(take_error(error));
    if (is_no_collection(path.text)) {
      if (prompts_->dismissed) return fail(dismissed_error());
      // The table releases its values but not its keys, which are string literals.
      GHashTable* properties = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
      g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Collection.Label"),
                          g_variant_ref_sink(g_variant_new_string("Default keyring")));
      // Passing the default alias makes the new keyring the one that the next alias lookup finds.
      Text made{secret_service_create_collection_dbus_path_sync(service, properties, SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_CREATE_NONE, nullptr, &error)};
      g_hash_table_unref(properties);
      if (error) return fail(take_error(error));
      // No error but no path either: the user closed the password prompt.
      if (is_no_collection(made.text)) return dismiss(*prompts_);
      return {};
    }
    Owned<SecretCollection> collection(
        secret_collection_new_for_dbus_path_sync(service, path.text, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error || !collection) return fail(take_error(error));
    // Comes before any test of dismissed, so writes to an unlocked keyring still work after a
    // dismissed prompt.
    if (!secret_collection_get_locked(collection.get())) return {};
    GList one{collection.get(), nullptr, nullptr};
    return unlock_held(*prompts_, service, &one);
  }

  std::string service_;
  std::shared_ptr<KeyringPrompts> prompts_;
};

}  // namespace

std::shared_ptr<KeyringPrompts> make_keyring_prompts() { return std::make_shared<KeyringPrompts>(); }

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
  // Made once, on first use, and shared by every store built through this overload, so one
  // dismissal counts for all of them.
  static const auto program_prompts = make_keyring_prompts();
  return make_secret_service_store(std::move(service), program_prompts);
}

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service, std::shared_ptr<KeyringPrompts> prompts) {
  return std::make_unique<SecretServiceStore>(std::move(service), std::move(prompts));
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  auto it = secrets_.find(entry);
  // Only an entry that exists costs a prompt. After lock(), two reads of a stored entry count one,
  // because the first clears locked_; a read of a missing entry counts none and leaves the store
  // locked.
  if (it != secrets_.end() && locked_) {
    ++prompts_;
    locked_ = false;
  }
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<std::optional<std::string>> MemoryCredentialStore::read_unlocked(const std::string& entry) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  auto it = secrets_.find(entry);
  // A missing entry gives nothing even while locked, as in the keyring store, where the search
  // comes before the lock test.
  if (it != secrets_.end() && locked_) return fail(std::string(kCredentialStoreLocked));
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& entry, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return fail(unavailable_);
  // Works while locked too: neither write nor erase looks at locked_ or counts a prompt.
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
  // The text doubles as the flag: the operations test it for being empty, and the stored secrets
  // are kept meanwhile.
  unavailable_ = std::move(why);
}

void MemoryCredentialStore::lock() {
  std::lock_guard lock(mutex_);
  locked_ = true;
}

int MemoryCredentialStore::prompts() {
  std::lock_guard lock(mutex_);
  return prompts_;
}

}  // namespace pelmar::platform
