// Image files made at test time: PNGs through GdkPixbuf's own encoder, ICOs byte by byte
// (entries stored as 32-bit bitmaps or as PNGs), and the headers of images too large to
// make whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hd::testing {

// width × height pixels, each different: red = x, green = y, blue and alpha fixed.
std::vector<std::uint8_t> pattern_rgba(int width, int height, std::uint8_t blue = 7,
                                       std::uint8_t alpha = 200);

// A PNG of these RGBA pixels; without alpha it stores RGB only.
std::string png_file(const std::vector<std::uint8_t>& rgba, int width, int height,
                     bool with_alpha = true);

// An ICO entry's data: a 32-bit bitmap (with its mask) or a whole PNG file.
struct IcoEntry {
  int width = 0, height = 0;
  std::string data;
};
IcoEntry bitmap_entry(const std::vector<std::uint8_t>& rgba, int width, int height);
IcoEntry png_entry(const std::vector<std::uint8_t>& rgba, int width, int height);
std::string ico_file(const std::vector<IcoEntry>& entries);

// A PNG signature, a well-formed header claiming this size and the first bytes of its
// pixels, no more.
std::string png_header_claiming(std::uint32_t width, std::uint32_t height);

}  // namespace hd::testing
