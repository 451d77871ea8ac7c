#pragma once
// Functions return a value or an error text; errors never cross module boundaries as exceptions.
#include <expected>
#include <string>

namespace pelmar {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace pelmar
