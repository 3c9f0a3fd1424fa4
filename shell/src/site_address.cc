#include "site_address.h"

#include "encoding/hex.h"

namespace hd::shell {
namespace {

constexpr std::string_view kSlugPlaceholder = "{slug}";

// Spaces and C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80..C2 9F): a
// browser or the opener in between may read any of them as the end of the address.
bool holds_space_or_control(std::string_view address) {
  for (std::size_t at = 0; at < address.size(); ++at) {
    auto c = static_cast<unsigned char>(address[at]);
    if (c <= 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && at + 1 < address.size()) {
      auto next = static_cast<unsigned char>(address[at + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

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
