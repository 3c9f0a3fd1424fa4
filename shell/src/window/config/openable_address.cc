#include "config/openable_address.h"

#include <algorithm>
#include <array>

#include "site_address.h"

namespace hd::window {
namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::span<const std::string_view> openable_schemes() { return kSchemes; }

bool is_openable_address(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
  std::string_view scheme = address.substr(0, colon);
  if (std::none_of(kSchemes.begin(), kSchemes.end(),
                   [&](std::string_view known) { return same_ignoring_case(scheme, known); })) {
    return false;
  }
  // The rule of the site links: raw, these could split or end the address.
  return !shell::holds_space_or_control(address);
}

}  // namespace hd::window
