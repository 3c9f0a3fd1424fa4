// The plug-ins' commands through the bridge: the folder picker, opening an address and
// restarting.
#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

class PluginCommandsTest : public BridgeFixture {};

TEST_F(PluginCommandsTest, AnswersThePickerOnceOrSaysTheCallWasDropped) {
  window_.answer_picker_ = shell::Answer::of("/home/player/Games");
  EXPECT_EQ(Call("dialog:open", {{"options", {{"directory", true}}}}),
            (nlohmann::json{{"ok", "/home/player/Games"}}));
  // The record spells out the defaults: "-" stands for a title or path the page did not give.
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"-","directory":true,"filters":[],"multiple":false,)"
            R"("title":"-"})");
  // With no reply set, the picker request is let go unanswered, and the page must still get a
  // refusal instead of waiting for ever.
  window_.answer_picker_.reset();
  EXPECT_EQ(Call("dialog:open"), Refusal(kDroppedCall));
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"-","directory":false,"filters":[],"multiple":false,)"
            R"("title":"-"})");
}

TEST_F(PluginCommandsTest, HandsThePickerThePagesOptionsAndRefusesWrongTypes) {
  window_.answer_picker_ = shell::Answer::null();
  // `recursive` and `canCreateDirectories` are accepted but do not appear in the picker's record,
  // and an unknown key is ignored.
  EXPECT_EQ(Call("dialog:open", {{"options",
                                  {{"multiple", true},
                                   {"title", "Pick"},
                                   {"defaultPath", "/srv"},
                                   {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}},
                                   {"recursive", true},
                                   {"canCreateDirectories", false},
                                   {"unknown", 5}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"/srv","directory":false,"filters":[["Images",["png"]]],)"
            R"("multiple":true,"title":"Pick"})");
  // Counted after the accepted call, so any picker opened by a row below would raise it.
  std::size_t pickers = window_.calls_.size();
  // Each row breaks one option, and the refusal must name that option by its full key. A filter's
  // faults are all reported as `options.filters`: an object in place of the list, an extension
  // that is a number, a missing name.
  const std::pair<nlohmann::json, const char*> wrong[] = {
      {"not an object", "options"},
      {{{"directory", "yes"}}, "options.directory"},
      {{{"multiple", 1}}, "options.multiple"},
      {{{"title", 7}}, "options.title"},
      {{{"defaultPath", {"/srv"}}}, "options.defaultPath"},
      {{{"filters", {{"name", "x"}}}}, "options.filters"},
      {{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "options.filters"},
      {{{"filters", {{{"extensions", {"png"}}}}}}, "options.filters"},
      {{{"recursive", "no"}}, "options.recursive"},
      {{{"canCreateDirectories", 0}}, "options.canCreateDirectories"},
  };
  for (const auto& [options, key] : wrong) {
    SCOPED_TRACE(options.dump());
    EXPECT_EQ(Call("dialog:open", {{"options", options}}),
              Refusal("invalid args `" + std::string(key) +
                      "` for command dialog:open: missing or of the wrong type"));
  }
  EXPECT_EQ(window_.calls_.size(), pickers) << "no picker opens for a refused call";
  // Null counts as absent.
  EXPECT_EQ(Call("dialog:open", {{"options", {{"title", nullptr}, {"multiple", nullptr}}}}),
            (nlohmann::json{{"ok", nullptr}}));
}

// A picker a player can read: past 64 filters, or 256 extensions in one, the call is
// refused with a sentence before any picker opens.
TEST_F(PluginCommandsTest, BoundsThePickersFilters) {
  window_.answer_picker_ = shell::Answer::null();
  // Builds `count` filters that share one list of extensions, so the two bounds can be tried
  // separately.
  auto filters = [](std::size_t count, std::size_t extensions_each) {
    nlohmann::json extensions = nlohmann::json::array();
    for (std::size_t i = 0; i < extensions_each; ++i) extensions.push_back("e" + std::to_string(i));
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({{"name", "F" + std::to_string(i)}, {"extensions", extensions}});
    }
    return list;
  };
  // Only the last of three filters is too wide, which shows that the check goes on past the first.
  nlohmann::json last_too_wide = filters(3, 1);
  last_too_wide.back()["extensions"] = filters(1, 257)[0]["extensions"];
  struct Case {
    const char* name;
    nlohmann::json filters;
    std::optional<std::string> refusal;
  } cases[] = {
      {"64 filters of 256 extensions", filters(64, 256), std::nullopt},
      {"65 filters", filters(65, 1), "The picker shows at most 64 filters, not 65."},
      {"10,000 filters", filters(10000, 0), "The picker shows at most 64 filters, not 10000."},
      {"a filter of 257 extensions", filters(1, 257),
       "A filter of the picker takes at most 256 extensions, not 257."},
      {"the last filter of 257", last_too_wide,
       "A filter of the picker takes at most 256 extensions, not 257."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, since the accepted row adds a picker of its own.
    std::size_t pickers = window_.calls_.size();
    nlohmann::json answer = Call("dialog:open", {{"options", {{"filters", c.filters}}}});
    // No refusal text means the row sits exactly on both bounds, 64 and 256, and must open one
    // picker.
    if (!c.refusal) {
      EXPECT_EQ(answer, (nlohmann::json{{"ok", nullptr}}));
      EXPECT_EQ(window_.calls_.size(), pickers + 1);
      continue;
    }
    EXPECT_EQ(answer, Refusal(*c.refusal));
    EXPECT_EQ(window_.calls_.size(), pickers) << "a picker opened for a refused call";
  }
}

TEST_F(PluginCommandsTest, OpensAddressesAndRestartsThroughTheShell) {
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://www.studio.test/"});
  // An address refused for a character it holds names that character, not the schemes.
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/\xef\xbb\xbf"}}),
            Refusal("opener:open_url not allowed: the launcher opens no address holding U+FEFF "
                    "(a space, control or invisible character)"));
  // The bytes ef bb bf are U+FEFF in UTF-8. The list still holds only the first address, so the
  // refused one never reached the opener.
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://www.studio.test/"});
  // The opener's own error, "no browser", is replaced by a sentence for the player.
  opener_->on_open = [](const std::string&) { return Status(Error("no browser")); };
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            Refusal("Couldn't open your web browser."));

  EXPECT_EQ(Call("process:restart"), (nlohmann::json{{"ok", nullptr}}));
  // Here the host's error text reaches the page unchanged, unlike the opener's.
  host_->on_restart = [](StagedUpdate*) { return Status(Error("could not start /x")); };
  EXPECT_EQ(Call("process:restart"), Refusal("could not start /x"));
  // The failed restart is recorded too: both calls reached the host.
  EXPECT_EQ(host_->window_calls(), (std::vector<std::string>{"restart", "restart"}));
}

}  // namespace
}  // namespace hd::window
