#include "site_address.h"

#include "encoding/hex.h"

namespace hd::shell {
namespace {

constexpr std::string_view kSlugPlaceholder = "{slug}";

bool refused_character(char32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool holds_space_or_control(std::string_view address) {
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
    if (refused_character(c)) return true;
  }
  return false;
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
