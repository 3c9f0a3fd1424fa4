// The tray module through the bridge against a scripted desktop tray.
#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Drives the tray commands through the bridge and reads the outcome from two sides: the JSON
// answer a page would get, and the scripted tray, whose list records the icons it was asked to
// show. Making an icon answers a pair of resource id and icon id; later calls address the icon by
// either. Callbacks stored with a shown icon are fired by hand to play the user's part, and what
// they cause reaches the page through an open poll. The limit, the refusals and the removal with
// the document are checked on the same two sides.
class TrayCommandsTest : public BridgeFixture {};

TEST_F(TrayCommandsTest, BoundsTheTrayIconsADocumentShows) {
  // Icons made without an id get one from the module; the first is "1", which is why the removal
  // below can name it.
  for (std::size_t i = 0; i < kMaxTrayIcons; ++i) {
    ASSERT_TRUE(Call("tray:new", {{"handler", 1}})["ok"].is_array()) << i;
  }
  EXPECT_EQ(Call("tray:new", {{"handler", 1}}),
            Refusal("a page can show at most 8 tray icons at once; remove one first"));
  // The refused ninth icon left no trace in the scripted tray, so the limit is applied before the
  // desktop is asked.
  EXPECT_EQ(tray_.icons_.size(), kMaxTrayIcons);
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "1"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(Call("tray:new", {{"handler", 1}})["ok"].is_array());
  // The scripted tray keeps removed icons in its list, so the count reaches 9 although 8 are
  // showing: eight, one marked removed, then one more.
  EXPECT_EQ(tray_.icons_.size(), kMaxTrayIcons + 1);
}

TEST_F(TrayCommandsTest, MakesTrayIconsThatReportClicksAndMenuChoices) {
  std::vector<std::uint8_t> pixels = testing::pattern_rgba(2, 2);
  nlohmann::json image = Call("image:new", {{"rgba", pixels}, {"width", 2}, {"height", 2}})["ok"];
  // Making a menu answers an array whose first element is the resource id; the tray options below
  // pass that id on together with its kind, as the pair of id and "Menu".
  nlohmann::json menu = Call(
      "menu:new", {{"kind", "Menu"},
                   {"handler", 1},
                   {"options",
                    {{"items",
                      {{{"text", "Play"}, {"id", "play"}, {"handler", 21}},
                       {{"text", "Sound"}, {"id", "sound"}, {"checked", true}, {"handler", 22}},
                       {{"item", "Quit"}, {"id", "quit"}}}}}}})["ok"][0];
  nlohmann::json made = Call("tray:new", {{"handler", 20},
                                          {"options",
                                           {{"id", "main-tray"},
                                            {"icon", image},
                                            {"menu", {menu, "Menu"}},
                                            {"tooltip", "QMW Launcher"},
                                            {"title", "Ready"},
                                            {"tempDirPath", "/tmp/icons"},
                                            {"iconAsTemplate", true},
                                            {"showMenuOnLeftClick", false}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  EXPECT_EQ(made["ok"][1], "main-tray");
  nlohmann::json rid = made["ok"][0];
  ASSERT_EQ(tray_.icons_.size(), 1u);
  // The reference is to the icon's own record, which the scripted tray keeps after removal, so
  // `shown` can still be read at the end of the test.
  ScriptedTray::Shown& shown = *tray_.icons_[0];
  EXPECT_EQ(shown.id, "main-tray");
  ASSERT_TRUE(shown.look.icon);
  EXPECT_EQ(shown.look.icon->rgba, pixels);
  EXPECT_EQ(shown.look.tooltip, "QMW Launcher");
  EXPECT_EQ(shown.look.title, "Ready");
  EXPECT_TRUE(shown.look.visible);
  EXPECT_FALSE(shown.look.menu_on_left_click);
  ASSERT_TRUE(shown.look.menu);
  ASSERT_EQ(shown.look.menu->items.size(), 3u);
  EXPECT_EQ(shown.look.menu->items[0].text, "Play");

  // A click reaches the icon's callback as the button going down and up.
  std::shared_ptr<Answered> poll = Poll();
  shown.callbacks.clicked(TrayButton::Left, 12, 34);
  // The icon's reported rectangle is the click point with a size of zero, so 12, 34 appears both
  // as the position and as the rectangle's corner.
  nlohmann::json click = {{"type", "Click"},
                          {"id", "main-tray"},
                          {"position", {{"x", 12.0}, {"y", 34.0}}},
                          {"rect",
                           {{"position", {{"Physical", {{"x", 12.0}, {"y", 34.0}}}}},
                            {"size", {{"Physical", {{"width", 0}, {"height", 0}}}}}}},
                          {"button", "Left"},
                          {"buttonState", "Down"}};
  nlohmann::json release = click;
  release["buttonState"] = "Up";
  ASSERT_EQ(poll->answers.size(), 1u);
  // The poll was already open when the click came, so the press answered it at once and alone; the
  // release had to wait in the queue for the next poll.
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 20}, {"event", click}}}}}));
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 20}, {"event", release}}}}}));
  shown.callbacks.clicked(TrayButton::Right, 1, 2);
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  // No poll was open during this click, so press and release were both queued and arrive in one
  // answer, at indexes 0 and 1.
  EXPECT_EQ(poll->answers[0]["ok"][0]["event"]["button"], "Right");
  EXPECT_EQ(poll->answers[0]["ok"][1]["event"]["buttonState"], "Up");

  // A choice in its menu reaches the item's callback; a check item turns over and the tray
  // shows it; a ready-made item acts on the window.
  poll = Poll();
  // The number of shows is noted first, because the check item's new state must be shown again by
  // the tray and not merely changed in the menu's data.
  int shows = shown.shows;
  shown.callbacks.chosen("sound");
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 22}, {"event", "sound"}}}}}));
  EXPECT_GT(shown.shows, shows);
  // The item was made with `checked` true, so one choice turns it to false.
  EXPECT_FALSE(shown.look.menu->items[1].checked);
  // This item was made from a ready-made kind and has no handler; its choice is recorded as an act
  // on the window, written with the enum's number.
  shown.callbacks.chosen("quit");
  EXPECT_EQ(window_.calls_.back(), "act " + std::to_string(static_cast<int>(PredefinedItem::Quit)));
  // A change to the menu shows in the tray.
  Call("menu:append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{{"text", "Later"}}}}});
  // The icon holds the menu by its resource, so appending to that menu after the icon was made
  // takes the tray's copy from 3 items to 4.
  EXPECT_EQ(shown.look.menu->items.size(), 4u);

  // Each row lacks the resource id, which the loop adds once the icon's `rid` is known. Null
  // clears the tooltip, the icon and the menu. The last two rows are checked by their answer
  // alone, since nothing below reads the folder or the template flag.
  struct Setter {
    const char* command;
    nlohmann::json args;
  } setters[] = {
      {"tray:set_tooltip", {{"tooltip", nullptr}}},
      {"tray:set_title", {{"title", "Busy"}}},
      {"tray:set_visible", {{"visible", false}}},
      {"tray:set_show_menu_on_left_click", {{"onLeft", true}}},
      {"tray:set_icon", {{"icon", nullptr}}},
      {"tray:set_menu", {{"menu", nullptr}}},
      {"tray:set_temp_dir_path", {{"path", "/tmp/other"}}},
      {"tray:set_icon_as_template", {{"asTemplate", false}}},
  };
  for (Setter& setter : setters) {
    SCOPED_TRACE(setter.command);
    setter.args["rid"] = rid;
    EXPECT_EQ(Call(setter.command, setter.args), (nlohmann::json{{"ok", nullptr}}));
  }
  EXPECT_FALSE(shown.look.tooltip);
  EXPECT_EQ(shown.look.title, "Busy");
  EXPECT_FALSE(shown.look.visible);
  EXPECT_TRUE(shown.look.menu_on_left_click);
  EXPECT_FALSE(shown.look.icon);
  EXPECT_FALSE(shown.look.menu);

  // By its id: another resource id for the same icon; removed, it leaves the desktop.
  nlohmann::json again = Call("tray:get_by_id", {{"id", "main-tray"}})["ok"];
  ASSERT_TRUE(again.is_number_unsigned());
  // Looking an icon up hands out a fresh resource id, yet both ids lead to one icon, as the title
  // set through the second one shows.
  EXPECT_NE(again, rid);
  Call("tray:set_title", {{"rid", again}, {"title", "Through the other id"}});
  EXPECT_EQ(shown.look.title, "Through the other id");
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "other"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(shown.removed);
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
  // The old resource id still resolves after the icon was removed by its name: the call answers
  // null instead of refusing the id as invalid. Removing the same name twice is no error either.
  EXPECT_EQ(Call("tray:set_title", {{"rid", rid}, {"title", "Gone"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
}

TEST_F(TrayCommandsTest, RefusesTrayIconsItCannotShowAndDropsThemWithTheirDocument) {
  // A real menu item resource, so the case that passes it as a tray menu is refused for its kind
  // and not for an unknown id.
  nlohmann::json item = Call(
      "menu:new", {{"kind", "MenuItem"}, {"handler", 1}, {"options", {{"text", "Play"}}}})["ok"][0];
  nlohmann::json first = Call("tray:new", {{"handler", 1}});
  // The generated id is pinned here because a case below asks for "1" explicitly and must collide
  // with it.
  EXPECT_EQ(first["ok"][1], "1");
  std::string invalid_options =
      "invalid args `options` for command tray:new: missing or of the wrong type";
  // Each case pairs a call with the exact text of its refusal. For the icon, 1 × 1 pixels at 4
  // bytes each need 4 bytes and the array holds 1.
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string refusal;
  } cases[] = {
      {"tray:new", nlohmann::json::object(),
       "invalid args `handler` for command tray:new: missing or of the wrong type"},
      {"tray:new", {{"handler", 1}, {"options", "x"}}, invalid_options},
      {"tray:new", {{"handler", 1}, {"options", {{"tooltip", 5}}}}, invalid_options},
      {"tray:new",
       {{"handler", 1}, {"options", {{"icon", {{"rgba", {1}}, {"width", 1}, {"height", 1}}}}}},
       "the icon's pixels do not fill its size: 1 × 1 pixels need 4 bytes, not 1"},
      {"tray:new",
       {{"handler", 1}, {"options", {{"menu", {item, "MenuItem"}}}}},
       "unexpected menu item kind"},
      {"tray:new",
       {{"handler", 1}, {"options", {{"menu", {999, "Menu"}}}}},
       "The resource id 999 is invalid."},
      {"tray:new",
       {{"handler", 1}, {"options", {{"id", "1"}}}},
       "a tray icon with the id \"1\" already exists"},
      {"tray:set_title", {{"rid", 999}, {"title", "x"}}, "The resource id 999 is invalid."},
      {"tray:set_visible",
       {{"rid", first["ok"][0]}, {"visible", "yes"}},
       "invalid args `visible` for command tray:set_visible: missing or of the wrong type"},
      {"tray:get_by_id",
       {{"id", 1}},
       "invalid args `id` for command tray:get_by_id: missing or of the wrong type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    EXPECT_EQ(Call(c.command, c.args), Refusal(c.refusal));
  }
  // One icon, the one made at the start: none of the refused calls got as far as adding another.
  EXPECT_EQ(tray_.icons_.size(), 1u);
  // From here the scripted tray itself refuses, and its reason is appended to the module's own
  // message.
  tray_.refusal_ = "no session bus";
  EXPECT_EQ(Call("tray:new", {{"handler", 1}}),
            Refusal("the desktop's tray cannot be reached: no session bus"));

  // The next document starts with none of this one's icons.
  bridge_.forget_page();
  // Forgetting the page takes the icon off the desktop as well as dropping its id, which the
  // lookup after it confirms.
  EXPECT_TRUE(tray_.icons_[0]->removed);
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "1"}}), (nlohmann::json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace hd::window
