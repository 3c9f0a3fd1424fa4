// The window's built-in configuration: context values, grants and the command line.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "embedded_ui.h"
#include "framework_commands.h"
#include "product/product.h"
#include "start_arguments.h"

namespace hd::window {
namespace {

// Checks the window's fixed configuration without opening a window. The context built from the
// product description is compared with that description field by field. The allow list is then
// asked about single commands, about other windows and pages, and about its own order. Last,
// tables of colours and command lines go through their parsers, with malformed input beside the
// good.
TEST(AppContext, TakesEveryValueFromTheProductDescription) {
  const Product& described = product();
  AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.product_name, described.name);
  EXPECT_EQ(context.package.name, described.name);
  EXPECT_EQ(context.version, described.version);
  EXPECT_EQ(context.identifier, described.ids.bundleIdentifier);
  EXPECT_EQ(context.updater.endpoints,
            std::vector<std::string>{described.environments.production.updateFeed});
  EXPECT_EQ(context.updater.pubkey, described.updaterPublicKey);
  // The texts are compared, and ordered_json keeps the order of insertion, so the order of the
  // keys counts as well as their values.
  EXPECT_EQ(context.updater.to_json().dump(),
            nlohmann::ordered_json({{"endpoints", {described.environments.production.updateFeed}},
                                    {"pubkey", described.updaterPublicKey},
                                    {"windows", {{"installMode", "passive"}}}})
                .dump());
  // The three parsed numbers joined again must give the whole version text, so a version with a
  // suffix, or with a leading zero as in 1.02.3, fails here.
  std::string version = std::to_string(context.package.version.major) + "." +
                        std::to_string(context.package.version.minor) + "." +
                        std::to_string(context.package.version.patch);
  EXPECT_EQ(version, described.version);
  EXPECT_EQ(context.package.package_name, "hearthdock");
  EXPECT_EQ(context.security_policy, embedded_security_policy());
  EXPECT_FALSE(context.default_icon_png.empty());
  // A PNG file begins with a byte that is no letter, followed by the letters PNG, hence the start
  // at offset 1.
  EXPECT_EQ(context.default_icon_png.substr(1, 3), "PNG");

  // Ends the test unless there is exactly one window, so main_window() below has one to refer to.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, described.name);
  EXPECT_EQ(main.start_page, "/index.html");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 740);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.centred && main.resizable && main.maximizable && main.visible);
  EXPECT_TRUE(main.dark_frame);
  EXPECT_FALSE(main.zoom_hotkeys);
  EXPECT_EQ(main.background,
            parse_hex_colour(described.branding["colors"]["bg"].get<std::string>()).value());
}

TEST(AppContext, ReadsOnlyOpaqueHexColours) {
  // Each pair of hex digits is one channel, and the alpha is 255 because the text has no place for
  // one.
  EXPECT_EQ(parse_hex_colour("#121315"), (Rgba{0x12, 0x13, 0x15, 255}));
  EXPECT_EQ(parse_hex_colour("#FFffFF"), (Rgba{255, 255, 255, 255}));
  // In turn: no hash sign, a digit short, a digit over, a letter beyond f, nothing at all, and a
  // minus sign. The last has the right length of seven characters, so a check of the length alone
  // would let it through to a number parser that takes signs.
  for (const char* bad : {"121315", "#12131", "#1213155", "#12131g", "", "#-12131"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_hex_colour(bad).has_value());
  }
}

TEST(AllowList, GrantsWhatThePageNeedsAndNothingThatChangesTheWindow) {
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"event:listen", true},         {"event:unlisten", true},
      {"dialog:open", true},          {"dialog:message", false},
      {"dialog:ask", false},          {"dialog:confirm", false},
      {"dialog:save", false},         {"process:restart", true},
      {"process:exit", false},        {"opener:open_url", true},
      {"opener:open_path", false},    {"opener:reveal_item_in_dir", false},
      {"window:title", true},         {"window:toggle_maximize", true},
      {"window:is_maximized", true},  {"window:set_title", false},
      {"window:set_size", false},     {"window:set_position", false},
      {"window:show", false},         {"window:hide", false},
      {"window:close", false},        {"window:create", false},
      {"webview:create_webview", false}, {"app:name", true},
      {"app:version", true},          {"updater:check", true},
      {"updater:download_and_install", true}, {"shell:execute", false},
      {"fs:read_file", false},        {"event:", false},
      {":listen", false},             {"EVENT:LISTEN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The result is the text of the refusal, and no value means the call is allowed; hence the
    // negation below.
    std::optional<std::string> refusal =
        check_framework_call(c.command, kMainWindowLabel, PageOrigin::AppContent);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      // The refusal has to name the command, so that whoever reads it can tell which call was
      // turned down.
      EXPECT_NE(refusal->find(c.command), std::string::npos);
    }
  }
}

TEST(AllowList, GrantsNothingToAnotherWindowOrPage) {
  // A value here is a refusal. The table above grants event:listen to the main window's app page,
  // so only the label or the origin can be the cause. The label "main2" shows that labels are
  // compared whole and not by their beginning.
  EXPECT_TRUE(check_framework_call("event:listen", "other", PageOrigin::AppContent));
  EXPECT_TRUE(check_framework_call("event:listen", "main2", PageOrigin::AppContent));
  EXPECT_TRUE(check_framework_call("event:listen", "main", PageOrigin::Other));
}

TEST(AllowList, IsSortedWithoutRepeats) {
  auto granted = granted_framework_commands();
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  // adjacent_find compares neighbours only, which finds every repeat just because the list is
  // sorted.
  EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
}

TEST(StartArguments, FollowTheCommandLineRules) {
  struct Case {
    std::vector<std::string> arguments;
    bool staging;
    // No value means that no file was given; an empty text is a value that was given, and the two
    // must stay apart.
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
  // "--token-file" takes the next argument whatever it is, and the first one wins: /a is kept over
  // /b. "--staging" is looked for at every position, so the pair "--token-file", "--staging" names
  // a file called --staging and turns staging on as well. Forms with an equals sign or other
  // letter case are passed over without an error.
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep the borders of the arguments visible: "/a b" shows as [/a b] and not as
    // two arguments.
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    StartArguments parsed = parse_start_arguments(c.arguments);
    EXPECT_EQ(parsed.staging, c.staging);
    EXPECT_EQ(parsed.token_file, c.token_file);
  }
}

}  // namespace
}  // namespace hd::window
