// Which addresses from the page may be handed to the system's opener. The opener takes
// whatever it is given (a path, a file address, a network share, its own options), so the
// page reaches it only with an address of a scheme meant for another program: http,
// https, mailto or tel (any letter case), something after the colon, and no space of any
// kind, control, separator, format or other invisible character (the site links' rule,
// `shell::holds_space_or_control`). Such an address starts with a letter, so the opener
// can never read it as an option. Pure text rules; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hd::window {

// The schemes, lower case, without the colon.
std::span<const std::string_view> openable_schemes();

bool is_openable_address(std::string_view address);

// The refusal the page gets for an address of another scheme, or with nothing after it.
inline constexpr std::string_view kUnopenableAddressRefusal =
    "opener:open_url not allowed: the launcher opens only http, https, mailto and tel addresses";

// None when the address is openable; otherwise the page's refusal: the one above, or, for
// an address of an openable scheme, one naming the first refused character in it
// ("... holding U+00A0 ...").
std::optional<std::string> unopenable_address_refusal(std::string_view address);

}  // namespace hd::window
