// The page's content-security policy and its completion for each served page: 'self', the
// page's nonces and script hashes join script-src, its style nonces style-src. The policy
// text itself comes from the front end's own policy file at build time
// (`embedded_security_policy`), so the window and the front end's test server send the
// same directives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"

namespace hd::window {

// Placeholders a page may hold for the nonces of its inline scripts and styles.
inline constexpr std::string_view kScriptNoncePlaceholder = "__HEARTHDOCK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__HEARTHDOCK_STYLE_NONCE__";

// The sources ("'nonce-N'") one served page's nonces add, in the page's order.
struct PageNonces {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// Replaces every nonce placeholder of `page` by a fresh random 64-bit number in decimal,
// one for each placeholder. Fails only when the system's random source does; `page` is
// then unchanged.
Result<PageNonces> fill_nonce_placeholders(std::string& page);

// Adds script-src when the policy lacks it, 'self' to it when missing, then the script
// nonces and the hashes; the style nonces join style-src (made with 'self' when missing).
// Directives are joined by "; ".
std::string complete_policy(std::string_view policy, const std::vector<std::string>& hashes,
                            const PageNonces& nonces = {});

}  // namespace hd::window
