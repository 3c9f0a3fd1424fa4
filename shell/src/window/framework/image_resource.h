// The images the page holds by resource id, and the framework's ways of naming an image
// in an argument. Pixels are RGBA, four bytes each, row by row from the top; nothing
// checks that a page's own pixels fill its size until the image is used as an icon. On
// the bridge's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/resource_table.h"

namespace hd::window {

struct Image : Resource {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;

  // True when the pixels are exactly width × height × 4 bytes and there is at least one.
  bool fills_its_size() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<std::uint64_t>(width) * height * 4;
  }
};

}  // namespace hd::window
