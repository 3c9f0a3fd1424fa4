// The window module's queries and its one toggle, through the bridge against a scripted
// window.
#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Sends `window:` and `webview:` commands through the fixture's `Call` and compares the JSON that
// comes back, `ok` with a value or `err` with a text, with facts planted in `window_`. A test sets
// the facts first, then calls. `window_.calls_` logs what the window was told to do, in order and
// across the whole test, so a check on it also covers the earlier calls of that test.
class WindowCommandsTest : public BridgeFixture {};

TEST_F(WindowCommandsTest, AnswersTheWindowQueriesFromTheWindow) {
  window_.facts_.scale_factor = 2;
  window_.facts_.focused = true;
  struct Case {
    const char* command;
    nlohmann::json value;
  } cases[] = {
      {"window:title", "QMW Launcher"},
      {"window:is_maximized", false},
      {"window:is_minimized", false},
      {"window:is_fullscreen", false},
      {"window:is_focused", true},
      {"window:is_visible", true},
      {"window:is_resizable", true},
      {"window:is_decorated", true},
      {"window:is_maximizable", true},
      {"window:scale_factor", 2},
      {"window:theme", "dark"},
      {"window:inner_size", {{"width", 1180}, {"height", 740}}},
      {"window:outer_size", {{"width", 1180}, {"height", 740}}},
      {"window:inner_position", {{"x", 111}, {"y", 110}}},
      {"window:outer_position", {{"x", 110}, {"y", 80}}},
  };
  // The inner position lies 1 right of and 30 below the outer one, so an answer that mixed up the
  // two would fail here; the two sizes are equal and cannot show that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Call(c.command), (nlohmann::json{{"ok", c.value}}));
  }
  // An empty log shows that the queries changed nothing, and lets the check at the end count the
  // two toggles alone.
  EXPECT_TRUE(window_.calls_.empty());
  Call("window:toggle_maximize");
  EXPECT_EQ(Call("window:is_maximized"), (nlohmann::json{{"ok", true}}));
  Call("window:toggle_maximize");
  // Each toggle picks its action from the present state: not maximized gives `maximize`, then
  // maximized gives `unmaximize`.
  EXPECT_EQ(window_.calls_, (std::vector<std::string>{"maximize", "unmaximize"}));
}

TEST_F(WindowCommandsTest, AnswersTheMonitorAndPointerQueries) {
  // Two monitors side by side, the second without a name. Of the two flags at the end, the first
  // marks the primary monitor and the second the current one, so the two queries must give
  // different monitors.
  window_.monitors_ = {
      {"Left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, true, false},
      {std::nullopt, {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 2, false, true},
  };
  nlohmann::json left = {
      {"name", "Left"},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  nlohmann::json right = {
      {"name", nullptr},
      {"size", {{"width", 2560}, {"height", 1440}}},
      {"position", {{"x", 1920}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1400}}}}},
      {"scaleFactor", 2.0}};
  EXPECT_EQ(Call("window:current_monitor"), (nlohmann::json{{"ok", right}}));
  EXPECT_EQ(Call("window:primary_monitor"), (nlohmann::json{{"ok", left}}));
  EXPECT_EQ(Call("window:available_monitors"), (nlohmann::json{{"ok", {left, right}}}));
  // 2000.5 falls between 1920 and 1920 + 2560 = 4480, so the right monitor holds the point;
  // fractions are accepted.
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", 2000.5}, {"y", 10}}),
            (nlohmann::json{{"ok", right}}));
  // A point left of both monitors is a valid question with the answer null, while a missing `y` is
  // refused.
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", -1}, {"y", 0}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", 1}}),
            Refusal("invalid args `y` for command window:monitor_from_point: missing or of the "
                    "wrong type"));
  // With no monitors left, the single query gives null and the list query an empty array, not an
  // error.
  window_.monitors_.clear();
  EXPECT_EQ(Call("window:current_monitor"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("window:available_monitors"), (nlohmann::json{{"ok", nlohmann::json::array()}}));

  // An unknown pointer position is an error, unlike an unknown monitor, which is null.
  EXPECT_EQ(Call("window:cursor_position"), Refusal("the pointer's position is not known"));
  window_.cursor_ = std::pair{12.5, 30.0};
  EXPECT_EQ(Call("window:cursor_position"), (nlohmann::json{{"ok", {{"x", 12.5}, {"y", 30.0}}}}));
}

TEST_F(WindowCommandsTest, AnswersOnlyForWindowMainAndItsView) {
  // Null, an empty label and "main" all mean the one window.
  for (nlohmann::json label :
       {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("main")}) {
    SCOPED_TRACE(label.dump());
    EXPECT_EQ(Call("window:title", {{"label", label}}), (nlohmann::json{{"ok", "QMW Launcher"}}));
  }
  EXPECT_EQ(Call("window:title", {{"label", "settings"}}), Refusal("window not found"));
  // The label is checked before the toggle acts; the empty log below proves it.
  EXPECT_EQ(Call("window:toggle_maximize", {{"label", "settings"}}), Refusal("window not found"));
  // A label of the wrong type is an argument error, kept apart from a label that names no window.
  EXPECT_EQ(Call("window:is_maximized", {{"label", 3}}),
            Refusal("invalid args `label` for command window:is_maximized: missing or of the "
                    "wrong type"));
  EXPECT_EQ(Call("webview:webview_size", {{"label", "other"}}), Refusal("webview not found"));
  EXPECT_TRUE(window_.calls_.empty());
  EXPECT_EQ(Call("window:get_all_windows"), (nlohmann::json{{"ok", {"main"}}}));
  EXPECT_EQ(Call("webview:get_all_webviews"),
            (nlohmann::json{{"ok", {{{"window_label", "main"}, {"label", "main"}}}}}));
  // The view's position is answered from this fact, not from the window's place on the screen.
  window_.facts_.view_position = {0, 0};
  EXPECT_EQ(Call("webview:webview_position"), (nlohmann::json{{"ok", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(Call("webview:webview_size"),
            (nlohmann::json{{"ok", {{"width", 1180}, {"height", 740}}}}));
  for (const char* query : {"window:is_closable", "window:is_minimizable", "window:is_enabled"}) {
    EXPECT_EQ(Call(query), (nlohmann::json{{"ok", true}})) << query;
  }
  EXPECT_EQ(Call("window:is_always_on_top"), (nlohmann::json{{"ok", false}}));
}

TEST_F(WindowCommandsTest, TogglesMaximizedOnlyAsTheFrameworkDoes) {
  Call("window:internal_toggle_maximize");
  Call("window:internal_toggle_maximize");
  // Once the window is not resizable the third toggle does nothing, so the log stays at two
  // entries.
  window_.facts_.resizable = false;
  Call("window:internal_toggle_maximize");
  EXPECT_EQ(window_.calls_, (std::vector<std::string>{"maximize", "unmaximize"}));

  EXPECT_EQ(Call("webview:internal_toggle_devtools"), (nlohmann::json{{"ok", nullptr}}));
  // Without an inspector the command is answered as if it did not exist.
  window_.has_inspector_ = false;
  EXPECT_EQ(Call("webview:internal_toggle_devtools"),
            Refusal("command webview:internal_toggle_devtools not found"));
}

}  // namespace
}  // namespace hd::window
