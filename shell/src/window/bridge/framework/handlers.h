// What the framework's command modules share: the argument readers, the image and menu
// helpers, and each module's rows of the table. Only `command_table.cc` and the modules'
// own files (`*_commands.cc`) include this. Every handler answers its call once; an
// argument that is missing or of the wrong type is refused with the framework's text
// before anything happens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "argument_refusal.h"
#include "bridge/framework/command_table.h"
#include "errors/result.h"

namespace hd::window {

// Argument readers: none when the key is absent or of another type.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key);
std::optional<std::string> nonempty_string_arg(const nlohmann::json& args, const char* key);
std::optional<std::vector<std::string>> strings_arg(const nlohmann::json& args, const char* key);
std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key);
std::optional<std::uint32_t> u32_arg(const nlohmann::json& args, const char* key);
std::optional<double> number_arg(const nlohmann::json& args, const char* key);
std::optional<bool> bool_arg(const nlohmann::json& args, const char* key);
// True when the key is absent or null: the shell's commands' own rule.
using shell::absent_arg;

// One argument key a row reads for its handler, and how.
template <class T>
struct ArgKey {
  const char* key;
  std::optional<T> (*read)(const nlohmann::json& args, const char* key);
};
inline ArgKey<std::string> text_key(const char* key) { return {key, string_arg}; }
inline ArgKey<std::string> nonempty_text_key(const char* key) { return {key, nonempty_string_arg}; }
inline ArgKey<std::vector<std::string>> texts_key(const char* key) { return {key, strings_arg}; }
inline ArgKey<std::int64_t> integer_key(const char* key) { return {key, integer_arg}; }
inline ArgKey<std::uint32_t> u32_key(const char* key) { return {key, u32_arg}; }

// A row whose handler takes its arguments read: one key per parameter after the call, in
// order. The keys are read in that order and the first missing or ill-typed one is
// refused with `missing_arg` before the handler runs. A handler whose reads depend on what
// it finds (a window's label, a resource) reads them itself.
template <class Handler, class... Values>
FrameworkCommand with_args(std::string_view name, Handler handler, ArgKey<Values>... keys) {
  static_assert(sizeof...(Values) > 0, "a row without keys binds its handler directly");
  static_assert(std::is_invocable_v<Handler&, FrameworkContext&, const FrameworkCall&, Values&&...>,
                "the handler takes one parameter per key, of the key's type");
  return {name, [handler, keys...](FrameworkContext& context, const FrameworkCall& call) {
            const char* names[] = {keys.key...};
            std::tuple<std::optional<Values>...> values{keys.read(call.args, keys.key)...};
            const char* missing = std::apply(
                [&names](const auto&... value) {
                  const char* first = nullptr;
                  std::size_t at = 0;
                  ((first = first != nullptr || value ? first : names[at], ++at), ...);
                  return first;
                },
                values);
            if (missing != nullptr) return call.answer(missing_arg(call.command, missing));
            std::apply([&](auto&... value) { handler(context, call, std::move(*value)...); },
                       values);
          }};
}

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

// Each module's rows of the command table, bound in the module's own file: a command's
// name, its argument keys (`with_args`) and its handler stand together there.
std::span<const FrameworkCommand> app_commands();      // app, event, resources, image
std::span<const FrameworkCommand> path_commands();     // path
std::span<const FrameworkCommand> window_commands();   // window, webview
std::span<const FrameworkCommand> menu_commands();     // menu
std::span<const FrameworkCommand> tray_commands();     // tray
std::span<const FrameworkCommand> plugin_commands();   // dialog, opener, process
std::span<const FrameworkCommand> updater_commands();  // updater

}  // namespace hd::window
