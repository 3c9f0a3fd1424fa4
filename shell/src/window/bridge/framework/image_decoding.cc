/*
 * Turns the bytes of an image file into tightly packed RGBA pixels, or into an error that says why
 * not. The file's first bytes choose the path: a PNG goes straight to the GdkPixbuf loader, while
 * an ICO is first narrowed to one entry, which is then passed on as a PNG or as a one-entry ICO.
 * The loader is fed in pieces, and its signals note the image's size and finished rows in a
 * `Progress` on the caller's stack. The outcome is judged from those notes first, and only then
 * are the pixels copied out.
 */
#include "bridge/framework/image_decoding.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace hd::window {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// The explicit length matters: this signature starts with a zero byte, at which a view made from
// the bare literal would end.
constexpr std::string_view kIcoSignature("\0\0\1\0", 4);
constexpr std::size_t kIcoHeaderBytes = 6, kIcoEntryBytes = 16;
// Fed to the decoder in pieces, so a refusal of its size stops it early.
constexpr std::size_t kWriteBytes = 64 * 1024;

// Works from the last byte down, so bytes 22, 0 with a width of 2 give 22. The cast to unsigned
// char keeps bytes above 127 from being sign-extended. The caller must have checked that `at +
// width_bytes` lies within `bytes`, and the result holds at most four bytes.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width_bytes) {
  std::uint32_t value = 0;
  for (int i = width_bytes - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "it is " + std::to_string(width) + " × " + std::to_string(height) +
         " pixels, more than the " + std::to_string(kMaxImagePixels) + " the launcher takes";
}

// What the decoder reported of the image as it went.
struct Progress {
  // Set by the size callback and read by the feeding loop, which stops on it.
  bool refused = false;
  int width = 0, height = 0;
  // One flag per row, so that a row reported more than once lowers `rows_left` only once.
  std::vector<bool> rows_done;
  std::size_t rows_left = 0;
};

// Before the decoder allocates: a size of 0 × 0 makes every loader stop there.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  progress->width = width;
  progress->height = height;
  // The sign is tested before the casts, and the product is taken in 64 bits, where 65536 × 65536
  // does not overflow. The limit itself is allowed: 4096 × 4096 passes and 4097 × 4096 is refused.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
    progress->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// The decoder's pixels start as whatever memory held before, and a file that ends early
// still decodes: the rows it fills are counted, so that such a file is refused.
void on_area_prepared(GdkPixbufLoader* loader, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  progress->rows_left = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
  progress->rows_done.assign(progress->rows_left, false);
}

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  // The reported range is clamped to the image: with 4 rows, an update at y 2 of height 5 marks
  // rows 2 and 3 only.
  for (gint row = std::max(y, 0);
       row < y + height && static_cast<std::size_t>(row) < progress->rows_done.size(); ++row) {
    if (!progress->rows_done[static_cast<std::size_t>(row)]) {
      progress->rows_done[static_cast<std::size_t>(row)] = true;
      --progress->rows_left;
    }
  }
}

Result<Image> rgba_of(const GdkPixbuf* pixbuf) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // The copy below reads one byte per channel in the order red, green, blue and perhaps alpha, so
  // any other layout is refused here.
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return Error("its pixels are of a kind the launcher does not read");
  }
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  try {
    // The size is computed in `size_t`, and running out of memory becomes an error value instead
    // of an exception that leaves this function.
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  } catch (const std::bad_alloc&) {
    return Error("there is not enough memory for its pixels");
  }
  std::uint8_t* out = image.rgba.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows may be padded at their end, so each one starts at a multiple of the stride, not where
    // the previous one's pixels stopped.
    const guint8* row = pixels + y * stride;
    for (std::uint32_t x = 0; x < image.width; ++x, row += channels) {
      *out++ = row[0];
      *out++ = row[1];
      *out++ = row[2];
      *out++ = channels == 4 ? row[3] : 255;
    }
  }
  return image;
}

// Naming the type pins the loader to one decoder, so GdkPixbuf does not guess a format from the
// content.
Result<Image> run_loader(const char* type, std::string_view bytes) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  if (loader == nullptr) {
    std::string why = error != nullptr ? error->message : "no decoder";
    g_clear_error(&error);
    return Error(std::string("the launcher cannot decode ") + type + " images here: " + why);
  }
  // The callbacks hold a pointer to this local, so the loader must not be fed or closed after the
  // function returns.
  Progress progress;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &progress);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(on_area_prepared), &progress);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &progress);
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written && !progress.refused; at += kWriteBytes) {
    std::size_t length = std::min(kWriteBytes, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                      length, &error);
  }
  // Closing reports a file that ended early; after a failed write its error is the one.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // Stands when the loader closes without complaint but has produced no pixbuf.
  Result<Image> decoded = Error("it holds no image");
  // A refusal is looked at first: having the size set to 0 × 0 can make the decoder fail too, and
  // its message would hide the real reason.
  if (progress.refused) {
    decoded = progress.width <= 0 || progress.height <= 0
                  ? Error("it has no pixels")
                  : Error(too_large(static_cast<std::uint64_t>(progress.width),
                                    static_cast<std::uint64_t>(progress.height)));
  } else if (!written || !closed) {
    decoded = Error(error != nullptr ? error->message : "it is damaged");
  } else if (progress.rows_left > 0) {
    decoded = Error("it ends before its last row of pixels");
  } else if (const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // The loader owns this pixbuf, so its pixels are copied before the loader is released below.
    decoded = rgba_of(pixbuf);
  }
  g_clear_error(&error);
  g_object_unref(loader);
  return decoded;
}

// The largest entry of an ICO file (the deepest among equals); one stored as a PNG is
// decoded as one, any other alone in an ICO of its own, so the decoder reads exactly it.
Result<Image> decode_ico(std::string_view bytes) {
  if (bytes.size() < kIcoHeaderBytes) return Error("its ICO header is cut short");
  std::uint32_t count = little_endian(bytes, 4, 2);
  if (count == 0) return Error("its ICO directory lists no image");
  // Three entries, for example, need 6 + 3 × 16 = 54 bytes; past this check every entry can be
  // read without further tests.
  if (bytes.size() < kIcoHeaderBytes + count * kIcoEntryBytes) {
    return Error("its ICO directory is cut short");
  }
  std::size_t best = 0;
  std::uint64_t best_rank = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = kIcoHeaderBytes + i * kIcoEntryBytes;
    std::uint64_t width = little_endian(bytes, entry, 1),
                  height = little_endian(bytes, entry + 1, 1);
    // A stored 0 stands for 256, as one byte cannot hold it. The area sits above the 16 bits of
    // the depth, so it decides first: 48 × 48 at 8 bits beats 32 × 32 at 32 bits. On a full tie
    // the earlier entry stays.
    std::uint64_t rank = ((width == 0 ? 256 : width) * (height == 0 ? 256 : height)) << 16 |
                         little_endian(bytes, entry + 6, 2);
    if (i == 0 || rank > best_rank) {
      best = entry;
      best_rank = rank;
    }
  }
  std::uint64_t length = little_endian(bytes, best + 8, 4);
  std::uint64_t offset = little_endian(bytes, best + 12, 4);
  // The offset is tested before the subtraction, which therefore cannot wrap round.
  if (length == 0 || offset > bytes.size() || length > bytes.size() - offset) {
    return Error("its ICO directory points past the end of the file");
  }
  std::string_view data = bytes.substr(offset, length);
  // No size check is needed on this path, since the loader's size callback makes it.
  if (data.substr(0, kPngSignature.size()) == kPngSignature) return run_loader("png", data);
  // A bitmap's header holds its size (the height twice over, for the mask); the ICO
  // decoder reads it in one piece, so it is bounded here.
  if (data.size() < 12) return Error("its bitmap header is cut short");
  auto width = static_cast<std::int32_t>(little_endian(data, 4, 4));
  auto height = static_cast<std::int32_t>(little_endian(data, 8, 4));
  // The magnitude is taken in 64 bits, so even the lowest 32-bit value has one. A stored height of
  // -512 becomes 512 and, halved, 256 rows.
  std::uint64_t pixels_wide =
      width < 0 ? 0ull - static_cast<std::uint64_t>(width) : static_cast<std::uint64_t>(width);
  std::uint64_t pixels_high = (height < 0 ? 0ull - static_cast<std::uint64_t>(height)
                                          : static_cast<std::uint64_t>(height)) /
                              2;
  if (pixels_wide * pixels_high > kMaxImagePixels)
    return Error(too_large(pixels_wide, pixels_high));

  // The new file is the old four-byte signature, a count of 1, the first 12 bytes of the chosen
  // entry (its length included), a new offset and the data.
  std::string single;
  single.reserve(kIcoHeaderBytes + kIcoEntryBytes + data.size());
  single.append(bytes.substr(0, 4));
  single.append("\1\0", 2);
  single.append(bytes.substr(best, 12));
  std::uint32_t data_offset = kIcoHeaderBytes + kIcoEntryBytes;
  // The data now follows one header and one entry, so the offset is 6 + 16 = 22, written as the
  // bytes 22, 0, 0, 0.
  for (int i = 0; i < 4; ++i) single.push_back(static_cast<char>(data_offset >> (8 * i) & 0xff));
  single.append(data);
  return run_loader("ico", single);
}

}  // namespace

Result<Image> decode_image_file(std::string_view bytes) {
  // On input shorter than the signature `substr` gives a shorter view, which simply does not
  // match.
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return run_loader("png", bytes);
  if (bytes.substr(0, kIcoSignature.size()) == kIcoSignature) return decode_ico(bytes);
  return Error("it is not a PNG or ICO image");
}

}  // namespace hd::window
