#pragma once
// A small picture held in memory: the window's and the tray's icon.
#include <string>

namespace pelmar::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes (red, green, blue, alpha), rows top to bottom

  bool valid() const { return width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * height * 4; }
};

}  // namespace pelmar::platform
