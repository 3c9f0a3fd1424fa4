/*
 * Builds images in memory as byte strings. Raw RGBA pixels, four bytes each and top row first, are
 * the common input: `pattern_rgba` makes them, `png_file` encodes them through GdkPixbuf, and
 * `bitmap_entry` and `png_entry` wrap them as entries that `ico_file` joins behind a directory.
 * `png_header_claiming` stands apart: it writes PNG chunks by hand, so the header can claim any
 * size without pixels to match.
 */
#include "support/test_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

namespace hd::testing {
namespace {

void append_little_endian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void append_big_endian(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// The bit-by-bit CRC-32 that PNG chunks carry. `0 - (crc & 1)` is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

// Each pixel records its own place: (3, 2) becomes {3, 2, blue, alpha}, so swapped axes or
// channels show up. Coordinates wrap at 256, where red or green starts again from 0.
std::vector<std::uint8_t> pattern_rgba(int width, int height, std::uint8_t blue,
                                       std::uint8_t alpha) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgba.insert(rgba.end(),
                  {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), blue, alpha});
    }
  }
  return rgba;
}

std::string png_file(const std::vector<std::uint8_t>& rgba, int width, int height,
                     bool with_alpha) {
  std::vector<std::uint8_t> pixels;
  for (std::size_t at = 0; at < rgba.size(); at += 4) {
    pixels.insert(pixels.end(), rgba.begin() + static_cast<std::ptrdiff_t>(at),
                  rgba.begin() + static_cast<std::ptrdiff_t>(at + (with_alpha ? 4 : 3)));
  }
  int channels = with_alpha ? 4 : 3;
  // The pixbuf borrows `pixels` and gets no function to free them, so the vector must outlive it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, with_alpha, 8,
                                               width, height, width * channels, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) throw std::runtime_error("GdkPixbuf made no PNG");
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

IcoEntry bitmap_entry(const std::vector<std::uint8_t>& rgba, int width, int height) {
  IcoEntry entry{width, height, {}};
  std::string& data = entry.data;
  append_little_endian(data, 40, 4);  // BITMAPINFOHEADER
  append_little_endian(data, static_cast<std::uint32_t>(width), 4);
  append_little_endian(data, static_cast<std::uint32_t>(height * 2), 4);  // with the mask
  append_little_endian(data, 1, 2);
  append_little_endian(data, 32, 2);
  for (int i = 0; i < 6; ++i) append_little_endian(data, 0, 4);
  // Bottom row first, BGRA.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
      data.append({static_cast<char>(pixel[2]), static_cast<char>(pixel[1]),
                   static_cast<char>(pixel[0]), static_cast<char>(pixel[3])});
    }
  }
  // The mask: one bit a pixel, rows padded to 32 bits, all shown.
  int mask_row_bytes = (width + 31) / 32 * 4;
  // Rounding up to whole 32-bit words gives 4 bytes a row for a width of 32 and 8 for 33.
  data.append(static_cast<std::size_t>(mask_row_bytes * height), '\0');
  return entry;
}

IcoEntry png_entry(const std::vector<std::uint8_t>& rgba, int width, int height) {
  return IcoEntry{width, height, png_file(rgba, width, height)};
}

std::string ico_file(const std::vector<IcoEntry>& entries) {
  std::string ico;
  append_little_endian(ico, 0, 2);
  append_little_endian(ico, 1, 2);
  append_little_endian(ico, static_cast<std::uint32_t>(entries.size()), 2);
  // Image data starts after the 6-byte header and 16 bytes for each entry: with two entries, the
  // first image lies at 38.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IcoEntry& entry : entries) {
    // The size fields hold one byte, and 0 stands for 256.
    ico.push_back(static_cast<char>(entry.width >= 256 ? 0 : entry.width));
    ico.push_back(static_cast<char>(entry.height >= 256 ? 0 : entry.height));
    ico.push_back(0);
    ico.push_back(0);
    append_little_endian(ico, 1, 2);
    append_little_endian(ico, 32, 2);
    append_little_endian(ico, static_cast<std::uint32_t>(entry.data.size()), 4);
    append_little_endian(ico, offset, 4);
    offset += static_cast<std::uint32_t>(entry.data.size());
  }
  for (const IcoEntry& entry : entries) ico += entry.data;
  return ico;
}

std::string png_header_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string chunk = "IHDR";
  append_big_endian(chunk, width);
  append_big_endian(chunk, height);
  // The explicit length keeps the zero bytes, where a plain C string would end.
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
  // The length counts the data alone (4 + 4 + 5), while the checksum also covers the chunk's type.
  append_big_endian(png, 13);
  png += chunk;
  append_big_endian(png, crc32(chunk));
  // The start of the pixels, where a decoder learns the size.
  std::string pixels = "IDAT" + std::string("\x78\x9c\x63\x60", 4);
  append_big_endian(png, 4);
  png += pixels;
  append_big_endian(png, crc32(pixels));
  return png;
}

}  // namespace hd::testing
