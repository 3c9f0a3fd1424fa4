/*
 * Keeps the fixed table that pairs each framework command name with its handler, and decides
 * whether a call may run. A call passes from the permission check, through a binary search of the
 * table by name, to the handler found there. The table is a compile-time constant, so lookups
 * share no changing state, and its sorted order is verified during the build. The small readers at
 * the end let handlers take typed values out of a call's JSON arguments without throwing for a
 * missing key or a wrong type.
 */
#include "framework_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "framework_handlers.h"

namespace hd::window {
namespace {

// The default sets of the framework's own modules (application information, events,
// images, menus, paths, resources, tray, web views, and the window's read-only queries
// with the maximize toggle), the folder picker, opening an address, restarting, and the
// update plug-in's default set. No setter or creator of windows or web views, no message
// box or save dialog, no exit, no opening of paths.
constexpr std::array kCommands = std::to_array<FrameworkCommand>({
    {"app:bundle_type", app_bundle_type},
    {"app:identifier", app_identifier},
    {"app:name", app_name},
    {"app:register_listener", app_register_listener},
    {"app:remove_listener", app_remove_listener},
    {"app:version", app_version},
    {"dialog:open", dialog_open},
    {"event:emit", event_emit},
    {"event:emit_to", event_emit},
    {"event:listen", event_listen},
    {"event:unlisten", event_unlisten},
    {"image:from_bytes", image_from_bytes},
    {"image:from_path", image_from_path},
    {"image:new", image_new},
    {"image:rgba", image_rgba},
    {"image:size", image_size},
    {"menu:append", menu_append},
    {"menu:create_default", menu_create_default},
    {"menu:get", menu_get},
    {"menu:insert", menu_insert},
    {"menu:is_checked", menu_is_checked},
    {"menu:is_enabled", menu_is_enabled},
    {"menu:items", menu_items},
    {"menu:new", menu_new},
    {"menu:popup", menu_popup},
    {"menu:prepend", menu_prepend},
    {"menu:remove", menu_remove},
    {"menu:remove_at", menu_remove_at},
    {"menu:set_accelerator", menu_set_accelerator},
    {"menu:set_as_app_menu", menu_set_as_window_menu},
    {"menu:set_as_help_menu_for_nsapp", menu_only_on_other_systems},
    {"menu:set_as_window_menu", menu_set_as_window_menu},
    {"menu:set_as_windows_menu_for_nsapp", menu_only_on_other_systems},
    {"menu:set_checked", menu_set_checked},
    {"menu:set_enabled", menu_set_enabled},
    {"menu:set_icon", menu_set_icon},
    {"menu:set_text", menu_set_text},
    {"menu:text", menu_text},
    {"opener:open_url", opener_open_url},
    {"path:basename", path_basename},
    {"path:dirname", path_dirname},
    {"path:extname", path_extname},
    {"path:is_absolute", path_is_absolute},
    {"path:join", path_join},
    {"path:normalize", path_normalize},
    {"path:resolve", path_resolve},
    {"path:resolve_directory", path_resolve_directory},
    {"process:restart", process_restart},
    {"resources:close", resources_close},
    {"tray:get_by_id", tray_get_by_id},
    {"tray:new", tray_new},
    {"tray:remove_by_id", tray_remove_by_id},
    {"tray:set_icon", tray_set_icon},
    {"tray:set_icon_as_template", tray_set_icon_as_template},
    {"tray:set_menu", tray_set_menu},
    {"tray:set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
    {"tray:set_temp_dir_path", tray_set_temp_dir_path},
    {"tray:set_title", tray_set_title},
    {"tray:set_tooltip", tray_set_tooltip},
    {"tray:set_visible", tray_set_visible},
    {"updater:check", updater_check},
    {"updater:download", updater_download},
    {"updater:download_and_install", updater_download_and_install},
    {"updater:install", updater_install},
    {"webview:get_all_webviews", webview_get_all_webviews},
    {"webview:internal_toggle_devtools", webview_toggle_devtools},
    {"webview:webview_position", webview_position},
    {"webview:webview_size", webview_size},
    {"window:available_monitors", window_available_monitors},
    {"window:current_monitor", window_current_monitor},
    {"window:cursor_position", window_cursor_position},
    {"window:get_all_windows", window_get_all_windows},
    {"window:inner_position", window_inner_position},
    {"window:inner_size", window_inner_size},
    {"window:internal_toggle_maximize", window_internal_toggle_maximize},
    {"window:is_always_on_top", window_is_always_on_top},
    {"window:is_closable", window_is_closable},
    {"window:is_decorated", window_is_decorated},
    {"window:is_enabled", window_is_enabled},
    {"window:is_focused", window_is_focused},
    {"window:is_fullscreen", window_is_fullscreen},
    {"window:is_maximizable", window_is_maximizable},
    {"window:is_maximized", window_is_maximized},
    {"window:is_minimizable", window_is_minimizable},
    {"window:is_minimized", window_is_minimized},
    {"window:is_resizable", window_is_resizable},
    {"window:is_visible", window_is_visible},
    {"window:monitor_from_point", window_monitor_from_point},
    {"window:outer_position", window_outer_position},
    {"window:outer_size", window_outer_size},
    {"window:primary_monitor", window_primary_monitor},
    {"window:scale_factor", window_scale_factor},
    {"window:theme", window_theme},
    {"window:title", window_title},
    {"window:toggle_maximize", window_toggle_maximize},
});

// The strict comparison rejects duplicates as well as misplaced names. Order is by bytes, where
// `_` sorts before lowercase letters: `menu:set_as_window_menu` must stand before
// `menu:set_as_windows_menu_for_nsapp`, because they first differ at `_` against `s`.
constexpr bool names_in_order() {
  for (std::size_t i = 1; i < kCommands.size(); ++i) {
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  }
  return true;
}
static_assert(names_in_order(), "the command table is looked up by binary search");

// Returns null for a name that is not in the table. The pointer otherwise refers into the constant
// table and stays valid for the whole run.
const FrameworkCommand* find_command(std::string_view name) {
  auto found = std::lower_bound(
      kCommands.begin(), kCommands.end(), name,
      [](const FrameworkCommand& entry, std::string_view wanted) { return entry.name < wanted; });
  // The search stops at the first entry not less than the name, which may be a different command:
  // `menu:move` would land on `menu:new`. Only the equality test makes it a match, and the end
  // test has to come first because the end can't be dereferenced.
  return found != kCommands.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

// The span views the static table, so callers may keep it.
std::span<const FrameworkCommand> framework_commands() { return kCommands; }

std::span<const std::string_view> granted_framework_commands() {
  // Built from the table on the first call and kept, so the list of granted names can't drift from
  // what the lookup accepts. The returned span points into this vector, which therefore must not
  // change afterwards.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const FrameworkCommand& entry : kCommands) all.push_back(entry.name);
    return all;
  }();
  return names;
}

// An empty result means the call is allowed; otherwise it holds the refusal text. The name is
// tested first, so an unknown command gets the "does not grant" text whichever window or page sent
// it.
std::optional<std::string> check_framework_call(std::string_view command,
                                                std::string_view window_label, PageOrigin origin) {
  if (find_command(command) == nullptr) {
    return std::string(command) + " not allowed: the launcher does not grant this command";
  }
  // Both conditions must hold: app content in another window is refused, and so is another page in
  // the main window.
  if (window_label != kMainWindowLabel || origin != PageOrigin::AppContent) {
    return std::string(command) + " not allowed for this window or page";
  }
  return std::nullopt;
}

// The label and origin given to the check here are constants, so only the table lookup can refuse.
// The caller has to judge the call's real window and page with `check_framework_call` before
// coming here.
void run_framework_command(FrameworkContext& context, const FrameworkCall& call) {
  if (auto refusal = check_framework_call(call.command, kMainWindowLabel, PageOrigin::AppContent)) {
    return call.answer(shell::Answer::refuse(*refusal));
  }
  // The lookup can't be null at this point, since the check above refused every name it doesn't
  // find.
  find_command(call.command)->run(context, call);
}

// For key `id` and command `tray:new` the text reads "invalid args `id` for command tray:new:
// missing or of the wrong type".
shell::Answer missing_arg(std::string_view command, std::string_view key) {
  return shell::Answer::refuse("invalid args `" + std::string(key) + "` for command " +
                               std::string(command) + ": missing or of the wrong type");
}

// `find` gives the end iterator when `args` is not an object, so null or array arguments read as a
// missing key instead of throwing. The other readers rely on the same behaviour.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Integers are accepted too, so 3 and 3.0 both give 3.0.
std::optional<double> number_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Only JSON true and false count; 0, 1 and the string "true" give none.
std::optional<bool> bool_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Tells an optional argument that was left out from one of the wrong type, which the typed readers
// both report as none. For the value 5, `string_arg` gives none but this returns false, so a
// handler can still refuse it.
bool absent_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null();
}
}  // namespace hd::window
