// Window `main` and its web view, read as they are now: the framework's read-only window
// and web-view queries and the two maximize toggles. `main` is the only window and holds
// the only web view, so a `label` naming any other is refused as the framework refuses a
// window or view it cannot find.
#include "bridge/framework/handlers.h"

namespace hd::window {
namespace {

nlohmann::ordered_json size_of(PixelSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::ordered_json point_of(PixelPoint point) { return {{"x", point.x}, {"y", point.y}}; }

// An object builder shared by the commands that answer with monitors, so they agree on shape and
// field order. The scale goes out as a double here, while `window:scale_factor` answers an int.
nlohmann::ordered_json monitor_of(const MonitorFacts& monitor) {
  // The explicit json on one branch gives the conditional a type `nullptr` can convert to, so a
  // monitor without a name is sent as JSON null and the key is still there.
  return {{"name", monitor.name ? nlohmann::ordered_json(*monitor.name) : nullptr},
          {"size", size_of(monitor.area.size)},
          {"position", point_of(monitor.area.position)},
          {"workArea",
           {{"position", point_of(monitor.work_area.position)},
            {"size", size_of(monitor.work_area.size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

// True means the caller goes on and owes the answer. False means the call is already answered
// here, so the caller must return without answering again. `not_found` carries the refusal text,
// which differs between window and web-view commands.
bool names_main(const FrameworkCall& call, const char* not_found) {
  if (absent_arg(call.args, "label")) return true;
  std::optional<std::string> label = string_arg(call.args, "label");
  // The label was given but could not be read as a string. It is refused the way a missing
  // argument is, not taken for `main`.
  if (!label) {
    call.answer(missing_arg(call.command, "label"));
    return false;
  }
  // An empty label counts as `main`, just as an absent one does.
  if (label->empty() || *label == kMainWindowLabel) return true;
  call.answer(shell::Answer::refuse(not_found));
  return false;
}

// The facts of window `main`, or none (and the call answered) for another window.
std::optional<WindowFacts> main_facts(FrameworkContext& context, const FrameworkCall& call) {
  // The label is checked before the window is asked for anything, so a refused call never reaches
  // it.
  if (!names_main(call, "window not found")) return std::nullopt;
  return context.window.facts();
}

// The flag is a template argument rather than a parameter, so each instance is a plain function
// with the handler's two parameters and can stand directly in a table row.
template <bool WindowFacts::*Flag>
void answer_flag(FrameworkContext& context, const FrameworkCall& call) {
  if (auto facts = main_facts(context, call)) call.answer_value((*facts).*Flag);
}

// Answers with the first monitor whose `flag` is set, so list order decides if several carry it.
// The caller must have checked the label already.
void answer_monitor(const FrameworkCall& call, const std::vector<MonitorFacts>& monitors,
                    bool MonitorFacts::*flag) {
  for (const MonitorFacts& monitor : monitors) {
    if (monitor.*flag) return call.answer_value(monitor_of(monitor));
  }
  // With no monitors, or none flagged, the answer is null and not a refusal.
  call.answer_value(nullptr);
}

void window_current_monitor(FrameworkContext& context, const FrameworkCall& call) {
  // The facts serve only as the label check here; what is answered comes from the monitor list.
  if (main_facts(context, call)) {
    answer_monitor(call, context.window.monitors(), &MonitorFacts::current);
  }
}

void window_primary_monitor(FrameworkContext& context, const FrameworkCall& call) {
  if (main_facts(context, call)) {
    answer_monitor(call, context.window.monitors(), &MonitorFacts::primary);
  }
}

void window_available_monitors(FrameworkContext& context, const FrameworkCall& call) {
  if (!main_facts(context, call)) return;
  // Made an array from the start, because a default json value is null: with no monitors the page
  // gets `[]`.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const MonitorFacts& monitor : context.window.monitors()) all.push_back(monitor_of(monitor));
  call.answer_value(std::move(all));
}

void window_monitor_from_point(FrameworkContext& context, const FrameworkCall& call) {
  if (!main_facts(context, call)) return;
  std::optional<double> x = number_arg(call.args, "x");
  // Arguments are checked in turn, so a call lacking both coordinates is refused for `x` alone.
  if (!x) return call.answer(missing_arg(call.command, "x"));
  std::optional<double> y = number_arg(call.args, "y");
  if (!y) return call.answer(missing_arg(call.command, "y"));
  for (const MonitorFacts& monitor : context.window.monitors()) {
    const PixelRect& area = monitor.area;
    // The left and top edges belong to a monitor, the right and bottom ones do not. With monitors
    // 1920 wide at x 0 and x 1920, the point x = 1919.5 is on the first and x = 1920 on the
    // second, so neighbours never both claim a point. The whole area counts, not just the work
    // area.
    if (*x >= area.position.x && *x < area.position.x + area.size.width && *y >= area.position.y &&
        *y < area.position.y + area.size.height) {
      return call.answer_value(monitor_of(monitor));
    }
  }
  // A point outside every monitor, such as in a gap between two of different heights, gets null.
  call.answer_value(nullptr);
}

void window_cursor_position(FrameworkContext& context, const FrameworkCall& call) {
  if (!main_facts(context, call)) return;
  std::optional<std::pair<double, double>> at = context.window.cursor_position();
  if (!at) return call.answer(shell::Answer::refuse("the pointer's position is not known"));
  call.answer_value({{"x", at->first}, {"y", at->second}});
}

void window_toggle_maximize(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<WindowFacts> facts = main_facts(context, call);
  if (!facts) return;
  // Decided from the snapshot taken for this call. Unlike the drag region's toggle below, neither
  // `resizable` nor `maximizable` is consulted.
  if (facts->maximized) {
    context.window.unmaximize();
  } else {
    context.window.maximize();
  }
  call.answer_value(nullptr);
}

// The toggle of a double click on a drag region: only a resizable window changes, and
// only a maximizable one grows.
void window_internal_toggle_maximize(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<WindowFacts> facts = main_facts(context, call);
  if (!facts) return;
  if (facts->resizable) {
    // Restoring needs only `resizable`, so a maximized window can still be brought back when the
    // settings forbid maximizing. `resizable` is the window's present state, while `maximizable`
    // comes from the built-in settings.
    if (facts->maximized) {
      context.window.unmaximize();
    } else if (context.app.main_window().maximizable) {
      context.window.maximize();
    }
  }
  // A window that may not change is still answered with null, so the page cannot tell from the
  // answer whether anything happened.
  call.answer_value(nullptr);
}

void webview_get_all_webviews(FrameworkContext& context, const FrameworkCall& call) {
  const std::string& label = context.app.main_window().label;
  // The outer braces are the array's element list and the next pair one object of two keys:
  // `[{"window_label":"main","label":"main"}]`. No label argument is looked at.
  call.answer_value(nlohmann::ordered_json::array({{{"window_label", label}, {"label", label}}}));
}

void webview_position(FrameworkContext& context, const FrameworkCall& call) {
  // Calls `names_main` directly, since `main_facts` would refuse with the window's wording instead
  // of the web view's.
  if (!names_main(call, "webview not found")) return;
  call.answer_value(point_of(context.window.facts().view_position));
}

void webview_size(FrameworkContext& context, const FrameworkCall& call) {
  if (!names_main(call, "webview not found")) return;
  // The web view's area is the window's inner size, so this agrees with `window:inner_size`.
  call.answer_value(size_of(context.window.facts().inner_size));
}

// Only builds with the inspector have the command at all, as with the framework.
void webview_toggle_devtools(FrameworkContext& context, const FrameworkCall& call) {
  if (!names_main(call, "webview not found")) return;
  // The label is checked first, so a wrong one is refused as an unknown web view even in a build
  // that has no inspector.
  if (!context.window.toggle_inspector()) {
    return call.answer(
        shell::Answer::refuse("command " + std::string(call.command) + " not found"));
  }
  call.answer_value(nullptr);
}

// Rows are kept in alphabetical order of command name. The lambdas capture nothing and take all
// they need from the two arguments; those calling `main_facts` answer only when it yields facts,
// as a refused call has its answer by then.
std::vector<FrameworkCommand> rows() {
  return {
      {"webview:get_all_webviews", webview_get_all_webviews},
      {"webview:internal_toggle_devtools", webview_toggle_devtools},
      {"webview:webview_position", webview_position},
      {"webview:webview_size", webview_size},
      {"window:available_monitors", window_available_monitors},
      {"window:current_monitor", window_current_monitor},
      {"window:cursor_position", window_cursor_position},
      {"window:get_all_windows",
       [](auto& context, auto& call) {
         // Plain labels here, `["main"]`, where the web-view list holds objects.
         call.answer_value(nlohmann::ordered_json::array({context.app.main_window().label}));
       }},
      {"window:inner_position",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) {
           call.answer_value(point_of(facts->inner_position));
         }
       }},
      {"window:inner_size",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) call.answer_value(size_of(facts->inner_size));
       }},
      {"window:internal_toggle_maximize", window_internal_toggle_maximize},
      {"window:is_always_on_top", answer_flag<&WindowFacts::always_on_top>},
      {"window:is_closable", answer_flag<&WindowFacts::closable>},
      {"window:is_decorated", answer_flag<&WindowFacts::decorated>},
      {"window:is_enabled", answer_flag<&WindowFacts::enabled>},
      {"window:is_focused", answer_flag<&WindowFacts::focused>},
      {"window:is_fullscreen", answer_flag<&WindowFacts::fullscreen>},
      {"window:is_maximizable",
       [](auto& context, auto& call) {
         // The snapshot has no such field, so the value comes from the settings and `main_facts`
         // is called just to check the label.
         if (main_facts(context, call)) call.answer_value(context.app.main_window().maximizable);
       }},
      {"window:is_maximized", answer_flag<&WindowFacts::maximized>},
      {"window:is_minimizable",
       [](auto& context, auto& call) {
         if (main_facts(context, call)) call.answer_value(context.app.main_window().minimizable);
       }},
      {"window:is_minimized", answer_flag<&WindowFacts::minimized>},
      {"window:is_resizable", answer_flag<&WindowFacts::resizable>},
      {"window:is_visible", answer_flag<&WindowFacts::visible>},
      {"window:monitor_from_point", window_monitor_from_point},
      {"window:outer_position",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) {
           call.answer_value(point_of(facts->outer_position));
         }
       }},
      {"window:outer_size",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) call.answer_value(size_of(facts->outer_size));
       }},
      {"window:primary_monitor", window_primary_monitor},
      {"window:scale_factor",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) call.answer_value(facts->scale_factor);
       }},
      // The frame is dark whatever the system's setting.
      {"window:theme",
       [](auto& context, auto& call) {
         if (main_facts(context, call)) call.answer_value("dark");
       }},
      {"window:title",
       [](auto& context, auto& call) {
         if (auto facts = main_facts(context, call)) call.answer_value(facts->title);
       }},
      {"window:toggle_maximize", window_toggle_maximize},
  };
}

}  // namespace

// The span points into a static vector, so it stays valid after the call, and later calls share
// the one table built by the first.
std::span<const FrameworkCommand> window_commands() {
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

}  // namespace hd::window
