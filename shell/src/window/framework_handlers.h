// The framework commands' handlers, by module, and the argument readers they share. Only
// `framework_commands.cc` (the table) and the handlers' own files include this. Every
// handler answers its call once; an argument that is missing or of the wrong type is
// refused with the framework's text before anything happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "framework_commands.h"

namespace hd::window {

// Argument readers: none when the key is absent or of another type.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key);
std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key);
std::optional<double> number_arg(const nlohmann::json& args, const char* key);
std::optional<bool> bool_arg(const nlohmann::json& args, const char* key);
// True when the key is absent or null.
bool absent_arg(const nlohmann::json& args, const char* key);

// An image argument `key` as the framework takes one: a resource id, a file's path, a
// file's bytes, or {rgba, width, height}; refused with the framework's text for another
// shape, and with the reason for a file that does not decode.
Result<std::shared_ptr<const Image>> image_argument(FrameworkContext& context,
                                                    std::string_view command,
                                                    const nlohmann::json& value,
                                                    std::string_view key);
// The same for an image shown as an icon, whose pixels must fill its size.
Result<std::shared_ptr<const Image>> icon_argument(FrameworkContext& context,
                                                   std::string_view command,
                                                   const nlohmann::json& value,
                                                   std::string_view key);

// The user chose item `id` of `menu` (shown as a pop-up, the menu bar or a tray's menu):
// a ready-made item acts, a check item turns over, and the item's page callback hears of
// it.
void choose_menu_item(FrameworkContext& context, const std::shared_ptr<MenuNode>& menu,
                      const std::string& id);
// Shows every menu on screen (the menu bar, the trays' menus) again after a change.
void refresh_shown_menus(FrameworkContext& context);

// The application, events and resources.
void app_name(FrameworkContext&, const FrameworkCall&);
void app_version(FrameworkContext&, const FrameworkCall&);
void app_identifier(FrameworkContext&, const FrameworkCall&);
void app_bundle_type(FrameworkContext&, const FrameworkCall&);
void app_register_listener(FrameworkContext&, const FrameworkCall&);
void app_remove_listener(FrameworkContext&, const FrameworkCall&);
void event_listen(FrameworkContext&, const FrameworkCall&);
void event_unlisten(FrameworkContext&, const FrameworkCall&);
void event_emit(FrameworkContext&, const FrameworkCall&);
void resources_close(FrameworkContext&, const FrameworkCall&);

// Images and paths.
void image_new(FrameworkContext&, const FrameworkCall&);
void image_from_bytes(FrameworkContext&, const FrameworkCall&);
void image_from_path(FrameworkContext&, const FrameworkCall&);
void image_rgba(FrameworkContext&, const FrameworkCall&);
void image_size(FrameworkContext&, const FrameworkCall&);
void path_resolve_directory(FrameworkContext&, const FrameworkCall&);
void path_resolve(FrameworkContext&, const FrameworkCall&);
void path_normalize(FrameworkContext&, const FrameworkCall&);
void path_join(FrameworkContext&, const FrameworkCall&);
void path_dirname(FrameworkContext&, const FrameworkCall&);
void path_extname(FrameworkContext&, const FrameworkCall&);
void path_basename(FrameworkContext&, const FrameworkCall&);
void path_is_absolute(FrameworkContext&, const FrameworkCall&);

// Window `main` and its web view.
void window_get_all_windows(FrameworkContext&, const FrameworkCall&);
void window_title(FrameworkContext&, const FrameworkCall&);
void window_theme(FrameworkContext&, const FrameworkCall&);
void window_scale_factor(FrameworkContext&, const FrameworkCall&);
void window_inner_size(FrameworkContext&, const FrameworkCall&);
void window_outer_size(FrameworkContext&, const FrameworkCall&);
void window_inner_position(FrameworkContext&, const FrameworkCall&);
void window_outer_position(FrameworkContext&, const FrameworkCall&);
void window_is_maximized(FrameworkContext&, const FrameworkCall&);
void window_is_minimized(FrameworkContext&, const FrameworkCall&);
void window_is_fullscreen(FrameworkContext&, const FrameworkCall&);
void window_is_focused(FrameworkContext&, const FrameworkCall&);
void window_is_visible(FrameworkContext&, const FrameworkCall&);
void window_is_resizable(FrameworkContext&, const FrameworkCall&);
void window_is_decorated(FrameworkContext&, const FrameworkCall&);
void window_is_enabled(FrameworkContext&, const FrameworkCall&);
void window_is_closable(FrameworkContext&, const FrameworkCall&);
void window_is_always_on_top(FrameworkContext&, const FrameworkCall&);
void window_is_maximizable(FrameworkContext&, const FrameworkCall&);
void window_is_minimizable(FrameworkContext&, const FrameworkCall&);
void window_current_monitor(FrameworkContext&, const FrameworkCall&);
void window_primary_monitor(FrameworkContext&, const FrameworkCall&);
void window_available_monitors(FrameworkContext&, const FrameworkCall&);
void window_monitor_from_point(FrameworkContext&, const FrameworkCall&);
void window_cursor_position(FrameworkContext&, const FrameworkCall&);
void window_toggle_maximize(FrameworkContext&, const FrameworkCall&);
void window_internal_toggle_maximize(FrameworkContext&, const FrameworkCall&);
void webview_get_all_webviews(FrameworkContext&, const FrameworkCall&);
void webview_position(FrameworkContext&, const FrameworkCall&);
void webview_size(FrameworkContext&, const FrameworkCall&);
void webview_toggle_devtools(FrameworkContext&, const FrameworkCall&);

// Menus.
void menu_new(FrameworkContext&, const FrameworkCall&);
void menu_create_default(FrameworkContext&, const FrameworkCall&);
void menu_append(FrameworkContext&, const FrameworkCall&);
void menu_prepend(FrameworkContext&, const FrameworkCall&);
void menu_insert(FrameworkContext&, const FrameworkCall&);
void menu_remove(FrameworkContext&, const FrameworkCall&);
void menu_remove_at(FrameworkContext&, const FrameworkCall&);
void menu_items(FrameworkContext&, const FrameworkCall&);
void menu_get(FrameworkContext&, const FrameworkCall&);
void menu_text(FrameworkContext&, const FrameworkCall&);
void menu_set_text(FrameworkContext&, const FrameworkCall&);
void menu_is_enabled(FrameworkContext&, const FrameworkCall&);
void menu_set_enabled(FrameworkContext&, const FrameworkCall&);
void menu_set_accelerator(FrameworkContext&, const FrameworkCall&);
void menu_is_checked(FrameworkContext&, const FrameworkCall&);
void menu_set_checked(FrameworkContext&, const FrameworkCall&);
void menu_set_icon(FrameworkContext&, const FrameworkCall&);
void menu_popup(FrameworkContext&, const FrameworkCall&);
void menu_set_as_window_menu(FrameworkContext&, const FrameworkCall&);
void menu_only_on_other_systems(FrameworkContext&, const FrameworkCall&);

// The plug-ins: picker, opener, process, updater.
void dialog_open(FrameworkContext&, const FrameworkCall&);
void opener_open_url(FrameworkContext&, const FrameworkCall&);
void process_restart(FrameworkContext&, const FrameworkCall&);
void updater_check(FrameworkContext&, const FrameworkCall&);
void updater_download(FrameworkContext&, const FrameworkCall&);
void updater_install(FrameworkContext&, const FrameworkCall&);
void updater_download_and_install(FrameworkContext&, const FrameworkCall&);

// The tray.
void tray_new(FrameworkContext&, const FrameworkCall&);
void tray_get_by_id(FrameworkContext&, const FrameworkCall&);
void tray_remove_by_id(FrameworkContext&, const FrameworkCall&);
void tray_set_icon(FrameworkContext&, const FrameworkCall&);
void tray_set_menu(FrameworkContext&, const FrameworkCall&);
void tray_set_tooltip(FrameworkContext&, const FrameworkCall&);
void tray_set_title(FrameworkContext&, const FrameworkCall&);
void tray_set_visible(FrameworkContext&, const FrameworkCall&);
void tray_set_temp_dir_path(FrameworkContext&, const FrameworkCall&);
void tray_set_icon_as_template(FrameworkContext&, const FrameworkCall&);
void tray_set_show_menu_on_left_click(FrameworkContext&, const FrameworkCall&);

}  // namespace hd::window
