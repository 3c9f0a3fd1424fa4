// Decoding image files for the page: PNG and ICO, through GdkPixbuf, into RGBA pixels.
// Every other format is refused before a decoder sees it. An image larger than
// `kMaxImagePixels` is refused as soon as its size is read (by the decoder, or from an ICO
// bitmap's header before the decoder), before its pixels are allocated, so a huge or
// malformed file fails as an error value; so does a file that ends before its last row of
// pixels, whose rest the decoder would leave as whatever memory held. Any thread; no
// state.
#pragma once

#include <cstdint>
#include <string_view>

#include "bridge/framework/image_resource.h"
#include "errors/result.h"

namespace hd::window {

// 4096 × 4096: 64 MiB of RGBA.
inline constexpr std::uint64_t kMaxImagePixels = 4096ull * 4096ull;
// The most file bytes taken in: a PNG of that many pixels compresses well below it.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;

// The image a PNG or ICO file holds (of an ICO, its largest entry).
Result<Image> decode_image_file(std::string_view bytes);

}  // namespace hd::window
