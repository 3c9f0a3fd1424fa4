/*
 * Decides whether an address may go to the system's opener by testing, in turn, its colon, its
 * scheme and its characters. `is_openable_address` asks the refusal function and keeps just
 * whether there is a refusal, so the two cannot disagree. A wrong scheme is reported ahead of a
 * refused character.
 */
#include "config/openable_address.h"

#include <algorithm>
#include <array>
#include <cstdio>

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
  return !unopenable_address_refusal(address).has_value();
}

std::optional<std::string> unopenable_address_refusal(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) {
    return std::string(kUnopenableAddressRefusal);
  }
  std::string_view scheme = address.substr(0, colon);
  // Whole schemes are compared: "HTTPS" passes, while "httpx" and the empty scheme of ":x" do not.
  if (std::none_of(kSchemes.begin(), kSchemes.end(),
                   [&](std::string_view known) { return same_ignoring_case(scheme, known); })) {
    return std::string(kUnopenableAddressRefusal);
  }
  // The rule of the site links: raw, these could split or end the address.
  std::optional<char32_t> refused = shell::first_space_or_control(address);
  if (!refused) return std::nullopt;
  // Room for "U+", up to eight hex digits and the ending zero: 11 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*refused));
  return "opener:open_url not allowed: the launcher opens no address holding " + std::string(code) +
         " (a space, control or invisible character)";
}

}  // namespace hd::window
