// The framework commands (`module:command`) the page may call, as one table: a command
// runs only when it is in the table, the calling window is `main` and the page is the
// app's own content, so the table is the allow-list. Each module binds its commands in
// its own file (`*_commands.cc`, one row per command), and the table is their union. The program's
// own commands (the dispatcher's table) never pass through here. Every refusal is a text the page
// shows as it is. No GTK: what a command needs of the window comes through `NativeWindow`, and of
// the desktop's tray through `DesktopTray`. On the bridge's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bounded_call_pool.h"
#include "bridge/bridge_reply.h"
#include "bridge/event_hub.h"
#include "bridge/framework/desktop_tray.h"
#include "bridge/framework/menu_model.h"
#include "bridge/framework/resource_table.h"
#include "bridge/framework/tray_model.h"
#include "bridge/native_window.h"
#include "config/app_context.h"
#include "shell_context.h"

namespace hd::window {

inline constexpr std::string_view kMainWindowLabel = "main";

enum class PageOrigin { AppContent, Other };

// What the commands act on; owned by the bridge.
struct FrameworkContext {
  const AppContext& app;
  std::shared_ptr<shell::ShellContext> shell;
  NativeWindow& window;
  EventHub& events;
  ResourceTable& resources;
  MenuState& menus;
  DesktopTray& tray;
  TrayState& trays;
  // Runs work on the bridge's thread, from any thread: for commands that finish elsewhere.
  PostToBridge post;
  // Runs work off the bridge's thread: for answers that take long to make. Work posted
  // there reaches the page's objects only through `post`.
  shell::BoundedCallPool& workers;
};

struct FrameworkCall {
  std::string_view command;
  const nlohmann::json& args;  // always an object
  std::shared_ptr<Reply> reply;

  void answer(shell::Answer value) const { reply->answer(value); }
  void answer_value(nlohmann::ordered_json value) const {
    reply->answer(shell::Answer::of(std::move(value)));
  }
};

using FrameworkHandler = std::function<void(FrameworkContext&, const FrameworkCall&)>;

struct FrameworkCommand {
  std::string_view name;
  FrameworkHandler run;
};

// The table, in byte order of the names.
std::span<const FrameworkCommand> framework_commands();

// The granted commands' names, in byte order.
std::span<const std::string_view> granted_framework_commands();

// None when the call may run; otherwise the refusal text.
std::optional<std::string> check_framework_call(std::string_view command,
                                                std::string_view window_label, PageOrigin origin);

// Checks the call from window `main`'s app content and runs it; answers `call.reply`
// once, at once or later.
void run_framework_command(FrameworkContext& context, const FrameworkCall& call);

// The framework's text for an argument that is missing or of the wrong type.
shell::Answer missing_arg(std::string_view command, std::string_view key);

}  // namespace hd::window
