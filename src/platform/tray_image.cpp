/*
 * Moves alpha first in each pixel: bytes 1 2 3 9 become 9 1 2 3. An incomplete last pixel is
 * dropped.
 */
#include <string>

#include "platform/tray.hpp"

namespace pelmar::platform {

std::string rgba_to_argb32_be(const std::string& rgba) {
  std::string out(rgba.size() - rgba.size() % 4, '\0');
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

}  // namespace pelmar::platform
