// Which framework commands (`module:command`) the page may call. The program's own
// commands (the dispatcher's table) never pass through here. A framework command runs
// only when it is on the list, the calling window is `main` and the page is the app's
// own content; everything else is refused with a text the page shows as it is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hd::window {

inline constexpr std::string_view kMainWindowLabel = "main";

enum class PageOrigin { AppContent, Other };

// The granted commands, in byte order.
std::span<const std::string_view> granted_framework_commands();

// None when the call may run; otherwise the refusal text.
std::optional<std::string> check_framework_call(std::string_view command,
                                                std::string_view window_label,
                                                PageOrigin origin);

}  // namespace hd::window
