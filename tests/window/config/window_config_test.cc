// The window's built-in configuration: context values, grants and the command line.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/framework/command_table.h"
#include "config/app_context.h"
#include "config/embedded_ui.h"
#include "config/start_arguments.h"
#include "product/product.h"

namespace hd::window {
namespace {

// Names, version and colour are compared with the product description, so a change there needs
// none here. The window's sizes, label and start page are literals and must be changed together
// with the context.
TEST(AppContext, TakesEveryValueFromTheProductDescription) {
  const Product& described = product();
  AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.product_name, described.name);
  EXPECT_EQ(context.version, described.version);
  EXPECT_EQ(context.identifier, described.ids.bundleIdentifier);
  EXPECT_EQ(context.security_policy, embedded_security_policy());
  EXPECT_FALSE(context.default_icon_png.empty());
  // A PNG file begins with the byte 0x89 followed by the letters PNG, hence the offset of one.
  EXPECT_EQ(context.default_icon_png.substr(1, 3), "PNG");

  // Asserted rather than expected, so the test stops here instead of reading a main window from a
  // list of the wrong size.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, described.name);
  EXPECT_EQ(main.start_page, "/index.html");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 740);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.resizable && main.maximizable);
  EXPECT_TRUE(main.dark_frame);
  // value() throws when the described colour does not parse, so a malformed one fails the test
  // instead of passing as an empty result.
  EXPECT_EQ(main.background,
            parse_hex_colour(described.branding["colors"]["bg"].get<std::string>()).value());
}

// The accepted form is a hash and exactly six hex digits in either case; alpha is not read from
// the text but is 255 each time. For example, #121315 gives red 18, green 19 and blue 21.
TEST(AppContext, ReadsOnlyOpaqueHexColours) {
  EXPECT_EQ(parse_hex_colour("#121315"), (Rgba{0x12, 0x13, 0x15, 255}));
  EXPECT_EQ(parse_hex_colour("#FFffFF"), (Rgba{255, 255, 255, 255}));
  // The last entry has the right length and starts with a hash, so only a check of each digit
  // refuses it; a number parser that takes a sign could let it through.
  for (const char* bad : {"121315", "#12131", "#1213155", "#12131g", "", "#-12131"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_hex_colour(bad).has_value());
  }
}

// check_framework_call returns the refusal's text, or nothing when the call is allowed, so an
// empty optional means granted. The last cases show that a command must match whole and in its
// exact case: half a name or capitals are refused.
TEST(AllowList, GrantsWhatThePageNeedsAndNothingThatChangesTheWindow) {
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"event:listen", true},
      {"event:unlisten", true},
      {"dialog:open", true},
      {"dialog:message", false},
      {"dialog:ask", false},
      {"dialog:confirm", false},
      {"dialog:save", false},
      {"process:restart", true},
      {"process:exit", false},
      {"opener:open_url", true},
      {"opener:open_path", false},
      {"opener:reveal_item_in_dir", false},
      {"window:title", true},
      {"window:toggle_maximize", true},
      {"window:is_maximized", true},
      {"window:set_title", false},
      {"window:set_size", false},
      {"window:set_position", false},
      {"window:show", false},
      {"window:hide", false},
      {"window:close", false},
      {"window:create", false},
      {"webview:create_webview", false},
      {"app:name", true},
      {"app:version", true},
      {"updater:check", true},
      {"updater:download_and_install", true},
      {"shell:execute", false},
      {"fs:read_file", false},
      {"event:", false},
      {":listen", false},
      {"EVENT:LISTEN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::optional<std::string> refusal =
        check_framework_call(c.command, kMainWindowLabel, PageOrigin::AppContent);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      // The refusal has to quote the command, so that whoever reads the error can tell which call
      // was turned down.
      EXPECT_NE(refusal->find(c.command), std::string::npos);
    }
  }
}

// The default sets of the framework's modules and the plug-ins' grants, exactly; the
// setters and creators beside them stay refused.
TEST(AllowList, HoldsExactlyTheGrantedSets) {
  // Each module with its granted commands, blank-separated.
  struct Set {
    const char* module;
    // The order matters: commands are sorted within a module and the modules among themselves,
    // because the flattened list is compared with the table element by element.
    std::string_view commands;
  } sets[] = {
      // application information and its listener
      {"app", "bundle_type identifier name register_listener remove_listener version"},
      // the folder picker only
      {"dialog", "open"},
      {"event", "emit emit_to listen unlisten"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove "
       "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      // opening an address only
      {"opener", "open_url"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      // restarting only
      {"process", "restart"},
      {"resources", "close"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      // the update plug-in's default set
      {"updater", "check download download_and_install install"},
      // web views: the queries and the developer tools' toggle
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      // windows: the read-only queries and the maximize toggles
      {"window",
       "available_monitors current_monitor cursor_position get_all_windows inner_position "
       "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
       "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
       "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
       "scale_factor theme title toggle_maximize"},
  };
  std::vector<std::string> granted;
  for (const Set& set : sets) {
    // Cuts one command off the front in each round. With "emit emit_to listen unlisten" the first
    // blank is at 4, so event:emit is added and "emit_to listen unlisten" remains.
    for (std::string_view rest = set.commands; !rest.empty();) {
      std::size_t blank = rest.find(' ');
      granted.push_back(std::string(set.module) + ":" + std::string(rest.substr(0, blank)));
      // The last command has no blank after it. Without this case npos + 1 would wrap to 0, rest
      // would stay the same and the loop would never end.
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
  }
  auto table = granted_framework_commands();
  // Equality in both directions: a grant missing from the table fails, and so does one added to it
  // without being listed above.
  EXPECT_EQ(std::vector<std::string>(table.begin(), table.end()), granted);
  // The table being right does not prove that the check follows it, so each granted command is
  // also put through the check itself.
  for (const std::string& command : granted) {
    EXPECT_FALSE(check_framework_call(command, kMainWindowLabel, PageOrigin::AppContent))
        << command;
  }
  // Samples of commands outside the table, many of them close to a granted one. For instance,
  // tray:set_icon is granted and is the beginning of tray:set_icon_with_as_template, so a check
  // that compared only beginnings would let the longer one through.
  for (const char* refused :
       {// window setters and creators
        "window:create", "window:set_title", "window:set_size", "window:set_min_size",
        "window:set_position", "window:set_resizable", "window:show", "window:hide", "window:close",
        "window:destroy", "window:maximize", "window:unmaximize", "window:minimize",
        "window:unminimize", "window:center", "window:set_focus", "window:set_fullscreen",
        "window:set_always_on_top", "window:set_decorations", "window:set_icon", "window:set_theme",
        "window:set_background_color", "window:start_dragging", "window:set_cursor_position",
        "window:request_user_attention", "window:set_enabled", "window:set_skip_taskbar",
        "window:set_content_protected",
        // web-view setters and creators
        "webview:create_webview", "webview:create_webview_window", "webview:set_webview_size",
        "webview:set_webview_position", "webview:set_webview_focus", "webview:set_webview_zoom",
        "webview:set_webview_background_color", "webview:webview_close", "webview:webview_hide",
        "webview:webview_show", "webview:print", "webview:reparent",
        "webview:clear_all_browsing_data",
        // the application's setters
        "app:app_show", "app:app_hide", "app:set_app_theme", "app:default_window_icon",
        "app:remove_data_store", "app:fetch_data_store_identifiers", "app:set_dock_visibility",
        // the plug-ins' other commands
        "dialog:message", "dialog:ask", "dialog:confirm", "dialog:save", "opener:open_path",
        "opener:reveal_item_in_dir", "process:exit", "tray:show_menu",
        "tray:set_icon_with_as_template", "fs:read_file", "shell:execute"}) {
    EXPECT_TRUE(check_framework_call(refused, kMainWindowLabel, PageOrigin::AppContent)) << refused;
  }
}

// The command is one the main window's own page may call, so each refusal here comes from the
// label or the origin alone. The label main2 shows that a label merely beginning with main is not
// enough.
TEST(AllowList, GrantsNothingToAnotherWindowOrPage) {
  EXPECT_TRUE(check_framework_call("event:listen", "other", PageOrigin::AppContent));
  EXPECT_TRUE(check_framework_call("event:listen", "main2", PageOrigin::AppContent));
  EXPECT_TRUE(check_framework_call("event:listen", "main", PageOrigin::Other));
}

// The order is checked first because adjacent_find sees only equal neighbours; in an unsorted
// table a repeat further away would go unnoticed.
TEST(AllowList, IsSortedWithoutRepeats) {
  auto granted = granted_framework_commands();
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
}

// --staging counts at any position and however often it appears, but only in that exact spelling.
// --token-file takes the argument after it, whatever that is, and the first pair wins; as the last
// argument it gives nothing. An argument can serve twice: in "--token-file --staging" the second
// is both the file's name and the switch.
TEST(StartArguments, FollowTheCommandLineRules) {
  struct Case {
    // The first element is read like the others, so these lists do not start with the program's
    // name.
    std::vector<std::string> arguments;
    bool staging;
    // No value and an empty value are different results: a missing follower gives nullopt, an
    // empty follower gives "".
    std::optional<std::string> token_file;
  } cases[] = {
      {{}, false, std::nullopt},
      {{"--staging"}, true, std::nullopt},
      {{"--staging", "x", "y"}, true, std::nullopt},
      {{"x", "--staging", "y"}, true, std::nullopt},
      {{"x", "y", "--staging"}, true, std::nullopt},
      {{"--staging", "--staging"}, true, std::nullopt},
      {{"--STAGING", "-staging", "--staging=1"}, false, std::nullopt},
      {{"--token-file", "/a", "--token-file", "/b"}, false, "/a"},
      {{"--token-file"}, false, std::nullopt},
      {{"x", "--token-file"}, false, std::nullopt},
      {{"--token-file", "--staging"}, true, "--staging"},
      {{"--token-file", ""}, false, ""},
      {{"--token-file=/a"}, false, std::nullopt},
      {{"--token-file", "/a b", "--staging"}, true, "/a b"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep the boundaries visible in a failure: "/a b" shows as one argument, and an
    // empty one as [].
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    StartArguments parsed = parse_start_arguments(c.arguments);
    EXPECT_EQ(parsed.staging, c.staging);
    EXPECT_EQ(parsed.token_file, c.token_file);
  }
}

}  // namespace
}  // namespace hd::window
