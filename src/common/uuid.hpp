#pragma once
// Random identifiers: UUID version 4, lowercase hyphenated text (36 characters).
#include <string>

namespace pelmar {

std::string uuid_v4();

}  // namespace pelmar
