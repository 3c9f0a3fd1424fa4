#include "allow_list.h"

#include <algorithm>
#include <array>

namespace hd::window {
namespace {

// Events, the application's and the window's read-only queries, maximize toggling, the
// folder picker, opening an address, restarting, and the update plug-in's default set.
// No setter of a window, no message box or save dialog, no exit, no opening of paths.
constexpr std::array<std::string_view, 30> kGranted = {
    "app:identifier",       "app:name",
    "app:version",          "dialog:open",
    "event:emit",           "event:emit_to",
    "event:listen",         "event:unlisten",
    "opener:open_url",      "process:restart",
    "updater:check",        "updater:download",
    "updater:download_and_install", "updater:install",
    "window:inner_position", "window:inner_size",
    "window:is_decorated",  "window:is_focused",
    "window:is_fullscreen", "window:is_maximizable",
    "window:is_maximized",  "window:is_minimized",
    "window:is_resizable",  "window:is_visible",
    "window:outer_position", "window:outer_size",
    "window:scale_factor",  "window:theme",
    "window:title",         "window:toggle_maximize",
};

}  // namespace

std::span<const std::string_view> granted_framework_commands() { return kGranted; }

std::optional<std::string> check_framework_call(std::string_view command,
                                                std::string_view window_label,
                                                PageOrigin origin) {
  if (!std::binary_search(kGranted.begin(), kGranted.end(), command)) {
    return std::string(command) + " not allowed: the launcher does not grant this command";
  }
  if (window_label != kMainWindowLabel || origin != PageOrigin::AppContent) {
    return std::string(command) + " not allowed for this window or page";
  }
  return std::nullopt;
}

}  // namespace hd::window
