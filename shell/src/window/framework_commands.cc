#include "framework_commands.h"

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace hd::window {
namespace {

std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::ordered_json size_of(PixelSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::ordered_json point_of(PixelPoint point) { return {{"x", point.x}, {"y", point.y}}; }

// --- events ---

void event_listen(FrameworkContext& context, const FrameworkCall& call) {
  auto handler = call.args.find("handler");
  std::string event = text_arg(call.args, "event");
  if (event.empty()) return call.answer(missing_arg(call.command, "event"));
  if (handler == call.args.end() || !handler->is_number_integer()) {
    return call.answer(missing_arg(call.command, "handler"));
  }
  call.answer_value(context.events.listen(event, handler->get<std::int64_t>()));
}

void event_unlisten(FrameworkContext& context, const FrameworkCall& call) {
  auto id = call.args.find("eventId");
  if (id == call.args.end() || !id->is_number_integer()) {
    return call.answer(missing_arg(call.command, "eventId"));
  }
  context.events.unlisten(id->get<std::int64_t>());
  call.answer_value(nullptr);
}

// The page's own events go to the page's own listeners; `emit_to` has only this page to
// reach.
void event_emit(FrameworkContext& context, const FrameworkCall& call) {
  std::string event = text_arg(call.args, "event");
  if (event.empty()) return call.answer(missing_arg(call.command, "event"));
  context.events.deliver(event, call.args.contains("payload")
                                    ? nlohmann::ordered_json(call.args["payload"])
                                    : nlohmann::ordered_json(nullptr));
  call.answer_value(nullptr);
}

// --- application information ---

void app_name(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.product_name);
}

void app_version(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.version);
}

void app_identifier(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.identifier);
}

// --- window `main` ---

template <bool WindowFacts::*Flag>
void window_flag(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.window.facts().*Flag);
}

void window_title(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.window.facts().title);
}

void window_is_maximizable(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.main_window().maximizable);
}

void window_scale_factor(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.window.facts().scale_factor);
}

void window_theme(FrameworkContext&, const FrameworkCall& call) { call.answer_value("dark"); }

void window_inner_size(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(size_of(context.window.facts().inner_size));
}

void window_outer_size(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(size_of(context.window.facts().outer_size));
}

void window_position(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(point_of(context.window.facts().position));
}

void window_toggle_maximize(FrameworkContext& context, const FrameworkCall& call) {
  if (context.window.facts().maximized) {
    context.window.unmaximize();
  } else {
    context.window.maximize();
  }
  call.answer_value(nullptr);
}

// --- plug-ins ---

void dialog_open(FrameworkContext& context, const FrameworkCall& call) {
  context.window.open_picker(
      call.args.contains("options") ? call.args["options"] : nlohmann::json::object(),
      [reply = call.reply](shell::Answer chosen) { reply->answer(chosen); });
}

void opener_open_url(FrameworkContext& context, const FrameworkCall& call) {
  std::string url = text_arg(call.args, "url");
  if (url.empty()) return call.answer(missing_arg(call.command, "url"));
  if (!context.shell->url_opener) {
    return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  }
  Status opened = context.shell->url_opener->open_url(url);
  if (!opened.ok()) return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  call.answer_value(nullptr);
}

void process_restart(FrameworkContext& context, const FrameworkCall& call) {
  // The restart waits for the loop to end, so it cannot run on this thread.
  std::thread([shell = context.shell, reply = call.reply] {
    Status restarted = shell->host->restart();
    Reply::answer_later(reply, restarted.ok() ? shell::Answer::null()
                                              : shell::Answer::refuse(restarted.error().message()));
  }).detach();
}

// Granted, but the launcher updates itself through its own commands.
void not_offered(FrameworkContext&, const FrameworkCall& call) {
  call.answer(shell::Answer::refuse(std::string(call.command) + " is not offered by this window"));
}

// Events, the application's and the window's read-only queries, maximize toggling, the
// folder picker, opening an address, restarting, and the update plug-in's default set.
// No setter of a window, no message box or save dialog, no exit, no opening of paths.
constexpr std::array kCommands = std::to_array<FrameworkCommand>({
    {"app:identifier", app_identifier},
    {"app:name", app_name},
    {"app:version", app_version},
    {"dialog:open", dialog_open},
    {"event:emit", event_emit},
    {"event:emit_to", event_emit},
    {"event:listen", event_listen},
    {"event:unlisten", event_unlisten},
    {"opener:open_url", opener_open_url},
    {"process:restart", process_restart},
    {"updater:check", not_offered},
    {"updater:download", not_offered},
    {"updater:download_and_install", not_offered},
    {"updater:install", not_offered},
    {"window:inner_position", window_position},
    {"window:inner_size", window_inner_size},
    {"window:is_decorated", window_flag<&WindowFacts::decorated>},
    {"window:is_focused", window_flag<&WindowFacts::focused>},
    {"window:is_fullscreen", window_flag<&WindowFacts::fullscreen>},
    {"window:is_maximizable", window_is_maximizable},
    {"window:is_maximized", window_flag<&WindowFacts::maximized>},
    {"window:is_minimized", window_flag<&WindowFacts::minimized>},
    {"window:is_resizable", window_flag<&WindowFacts::resizable>},
    {"window:is_visible", window_flag<&WindowFacts::visible>},
    {"window:outer_position", window_position},
    {"window:outer_size", window_outer_size},
    {"window:scale_factor", window_scale_factor},
    {"window:theme", window_theme},
    {"window:title", window_title},
    {"window:toggle_maximize", window_toggle_maximize},
});

constexpr bool names_in_order() {
  for (std::size_t i = 1; i < kCommands.size(); ++i) {
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  }
  return true;
}
static_assert(names_in_order(), "the command table is looked up by binary search");

const FrameworkCommand* find_command(std::string_view name) {
  auto found = std::lower_bound(
      kCommands.begin(), kCommands.end(), name,
      [](const FrameworkCommand& entry, std::string_view wanted) { return entry.name < wanted; });
  return found != kCommands.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

std::span<const FrameworkCommand> framework_commands() { return kCommands; }

std::span<const std::string_view> granted_framework_commands() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const FrameworkCommand& entry : kCommands) all.push_back(entry.name);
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
  return shell::Answer::refuse("invalid args `" + std::string(key) + "` for command " +
                               std::string(command) + ": missing or of the wrong type");
}

}  // namespace hd::window
