#pragma once
// Apart from the tests, whose fixture shares a name with libsecret's type.
#include <string>

namespace pelmar::testing {

// Locks the Secret Service's default keyring; answers the failure, "" when it is locked.
std::string lock_default_keyring();

}  // namespace pelmar::testing
