/*
 * Locks the collection behind the default alias through libsecret's blocking calls, handing one
 * error slot from step to step and returning its text on failure.
 */
#include "keyring_lock.hpp"

#include <libsecret/secret.h>

namespace pelmar::testing {

std::string lock_default_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return error ? error->message : "no Secret Service";
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  std::string failure;
  if (!keyring) {
    failure = error ? error->message : "no default keyring";
  } else {
    GList one{keyring, nullptr, nullptr};
    // The call returns how many objects it locked, so for this one-element list only 1 means
    // success.
    if (secret_service_lock_sync(service, &one, nullptr, nullptr, &error) != 1) failure = error ? error->message : "not locked";
    g_object_unref(keyring);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return failure;
}

}  // namespace pelmar::testing
