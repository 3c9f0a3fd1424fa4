// The page's content-security policy and its completion with the page's script hashes.
// The policy text itself comes from the front end's own policy file at build time
// (`embedded_security_policy`), so the window and the front end's test server send the
// same directives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hd::window {

// Adds script-src when the policy lacks it, 'self' to it when missing, then the hashes.
// Directives are joined by "; ".
std::string complete_policy(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace hd::window
