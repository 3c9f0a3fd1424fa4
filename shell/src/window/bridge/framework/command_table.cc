#include "bridge/framework/command_table.h"

#include <algorithm>
#include <vector>

#include "argument_refusal.h"
#include "bridge/framework/handlers.h"

namespace hd::window {
namespace {

// The default sets of the framework's own modules (application information, events,
// images, menus, paths, resources, tray, web views, and the window's read-only queries
// with the maximize toggle), the folder picker, opening an address, restarting, and the
// update plug-in's default set. No setter or creator of windows or web views, no message
// box or save dialog, no exit, no opening of paths.
const std::vector<FrameworkCommand>& table() {
  static const std::vector<FrameworkCommand> rows = [] {
    std::vector<FrameworkCommand> all;
    for (std::span<const FrameworkCommand> module :
         {app_commands(), path_commands(), window_commands(), menu_commands(), tray_commands(),
          plugin_commands(), updater_commands()}) {
      all.insert(all.end(), module.begin(), module.end());
    }
    std::sort(all.begin(), all.end(),
              [](const FrameworkCommand& a, const FrameworkCommand& b) { return a.name < b.name; });
    return all;
  }();
  return rows;
}

const FrameworkCommand* find_command(std::string_view name) {
  const std::vector<FrameworkCommand>& commands = table();
  auto found = std::lower_bound(
      commands.begin(), commands.end(), name,
      [](const FrameworkCommand& entry, std::string_view wanted) { return entry.name < wanted; });
  return found != commands.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

std::span<const FrameworkCommand> framework_commands() { return table(); }

std::span<const std::string_view> granted_framework_commands() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const FrameworkCommand& entry : table()) all.push_back(entry.name);
    return all;
  }();
  return names;
}

std::optional<std::string> check_framework_call(std::string_view command,
                                                std::string_view window_label, PageOrigin origin) {
  if (find_command(command) == nullptr) {
    return std::string(command) + " not allowed: the launcher does not grant this command";
  }
  if (window_label != kMainWindowLabel || origin != PageOrigin::AppContent) {
    return std::string(command) + " not allowed for this window or page";
  }
  return std::nullopt;
}

void run_framework_command(FrameworkContext& context, const FrameworkCall& call) {
  if (auto refusal = check_framework_call(call.command, kMainWindowLabel, PageOrigin::AppContent)) {
    return call.answer(shell::Answer::refuse(*refusal));
  }
  find_command(call.command)->run(context, call);
}

shell::Answer missing_arg(std::string_view command, std::string_view key) {
  return shell::Answer::refuse(
      shell::argument_refusal(command, key, "missing or of the wrong type"));
}

}  // namespace hd::window
