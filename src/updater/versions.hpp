#pragma once
// Dotted version texts and the one comparison the update check makes.
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelmar::updater {

// Splits at every "." and keeps the pieces that read as unsigned 32-bit decimals
// (an optional single "+", then digits); other pieces are dropped without leaving a gap.
std::vector<std::uint32_t> parse_version(std::string_view text);

// True when `first` is newer than `second`, looking at the first three numbers only
// (a missing number counts as 0).
bool version_newer(std::string_view first, std::string_view second);

}  // namespace pelmar::updater
