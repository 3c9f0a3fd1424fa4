#include "site_address.h"

#include "encoding/hex.h"

namespace hd::shell {
namespace {

constexpr std::string_view kSlugPlaceholder = "{slug}";

// A range of code points, both ends included.
struct Span {
  char32_t first;
  char32_t last;
};

// Besides the controls: every space other than U+0020, every format character (Cf), and
// the other characters that draw nothing (fillers, variation selectors, the default
// ignorables); in a shown address they hide what the opener would get, or look like a
// plain space. Ascending.
constexpr Span kInvisible[] = {
    {0x00a0, 0x00a0},   {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},
    {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},
    {0x08e2, 0x08e2},   {0x115f, 0x1160},   {0x1680, 0x1680},   {0x17b4, 0x17b5},
    {0x180b, 0x180f},   {0x2000, 0x200f},   {0x2028, 0x202f},   {0x205f, 0x206f},
    {0x3000, 0x3000},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},
    {0xffa0, 0xffa0},   {0xfff0, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

bool refused_character(char32_t c) {
  if (c <= 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  for (const Span& span : kInvisible) {
    if (c < span.first) return false;
    if (c <= span.last) return true;
  }
  return false;
}

}  // namespace

std::optional<char32_t> first_space_or_control(std::string_view address) {
  for (std::size_t at = 0; at < address.size(); ++at) {
    auto lead = static_cast<unsigned char>(address[at]);
    std::size_t length = lead >= 0xf0 && lead < 0xf8   ? 4
                         : lead >= 0xe0 && lead < 0xf0 ? 3
                         : lead >= 0xc0 && lead < 0xe0 ? 2
                                                       : 1;
    char32_t c = lead;
    if (length > 1 && at + length <= address.size()) {
      c = lead & (0x7f >> length);
      for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(address[at + i]) & 0x3f);
      }
      at += length - 1;
    }
    // A byte outside a whole sequence is judged alone.
    if (refused_character(c)) return c;
  }
  return std::nullopt;
}

bool holds_space_or_control(std::string_view address) {
  return first_space_or_control(address).has_value();
}

bool is_absolute_address(std::string_view address) {
  return address.size() >= 8 && address.substr(0, 8) == "https://";
}

std::string game_link_base(const Game& game, Environment environment) {
  if (environment == Environment::Staging && !game.siteStaging.empty()) return game.siteStaging;
  return game.site;
}

std::string percent_encode(std::string_view text) {
  return hd::percent_encode(text, "-._~", SpaceForm::Percent);
}

std::optional<std::string> site_address(std::string_view text, std::string_view base,
                                        const std::optional<std::string>& slug) {
  std::string address =
      is_absolute_address(text) ? std::string(text) : std::string(base) + std::string(text);
  if (slug) {
    const std::string encoded = percent_encode(*slug);
    for (std::size_t at = address.find(kSlugPlaceholder); at != std::string::npos;
         at = address.find(kSlugPlaceholder, at + encoded.size())) {
      address.replace(at, kSlugPlaceholder.size(), encoded);
    }
  }
  if (!is_absolute_address(address) || holds_space_or_control(address)) return std::nullopt;
  return address;
}

}  // namespace hd::shell
