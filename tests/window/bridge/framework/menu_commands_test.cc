// The menu module through the bridge: building, querying and showing menus, and their
// bounds.
#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Drives menus by resource id: menu:new answers an array that starts with the new menu's id, and
// later calls mostly pass that id together with the kind it was made as. menu:items lists each
// entry as resource id, item id and kind, which is how the tests reach items they created inline.
// What the user would see is read from the fixture's window_, as popup_ or bar_, and a choice is
// played by calling window_.chosen_ with the item's id. The limits are tried on both sides, at the
// last call that fits and the first that does not.
class MenuCommandsTest : public BridgeFixture {};

// What a document's menus hold between them is bounded, however the page made them: the
// largest menus one after another, or one menu emptied (its items handed back) and filled
// again. What the page closes counts no longer, and a new document starts with nothing.
TEST_F(MenuCommandsTest, BoundsTheMenusAndItemsADocumentHolds) {
  // Each largest menu counts for its 10,000 items and for itself, so 16 × 10,001 = 160,016.
  const nlohmann::json full = Refusal(
      "a page can hold at most 160016 menu items in all, its menus among them (16 menus of the "
      "largest size); close some first");
  nlohmann::json items = nlohmann::json::array();
  for (std::uint64_t i = 0; i < kMaxMenuItems; ++i) items.push_back({{"text", "x"}});
  // Answers the whole reply, so that the same call can be checked for success and for refusal.
  auto largest = [&] {
    return Call("menu:new", {{"kind", "Menu"}, {"handler", 1}, {"options", {{"items", items}}}});
  };
  std::vector<nlohmann::json> menus;
  for (int i = 0; i < 16; ++i) {
    nlohmann::json made = largest();
    ASSERT_TRUE(made["ok"].is_array()) << i << made.dump().substr(0, 200);
    menus.push_back(made["ok"][0]);
  }
  EXPECT_EQ(largest(), full);
  // The total is filled exactly, so a single item on its own is refused, and so is the default
  // menu below.
  EXPECT_EQ(Call("menu:new", {{"kind", "MenuItem"}, {"handler", 1}, {"options", {{"text", "x"}}}}),
            full);
  EXPECT_EQ(Call("menu:create_default", nlohmann::json::object()), full);

  // Closing a menu gives back its items' share as well as its own, 10,001 in all, which is just
  // what the next largest menu needs.
  EXPECT_EQ(Call("resources:close", {{"rid", menus.back()}}), (nlohmann::json{{"ok", nullptr}}));
  menus.pop_back();
  // A menu emptied, its items handed back to the page, then filled again.
  nlohmann::json emptied = largest()["ok"];
  ASSERT_TRUE(emptied.is_array());
  for (std::uint64_t i = 0; i < kMaxMenuItems; ++i) {
    // Each removal answers the three-part entry of the removed item. The item now belongs to the
    // page and still counts, although the menu no longer shows it.
    ASSERT_EQ(Call("menu:remove_at", {{"rid", emptied[0]}, {"kind", "Menu"}, {"position", 0}})["ok"]
                  .size(),
              3u);
  }
  // The menu is empty here, so its own limit of 10,000 is not what refuses this. The page's total
  // is, since the removed items still fill it.
  EXPECT_EQ(Call("menu:append", {{"rid", emptied[0]}, {"kind", "Menu"}, {"items", items}}), full);

  bridge_.forget_page();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(largest()["ok"].is_array()) << i;
}

// A menu is bounded by what it shows, an item shown in several places counted in each, and
// by its depth; the call that would pass either is refused and changes nothing.
TEST_F(MenuCommandsTest, BoundsAMenuByTheItemsItShowsAndItsDepth) {
  const nlohmann::json too_many =
      Refusal("a menu can show at most 10000 items, an item counted in each place it is shown");
  // Makes a submenu from either kind of entry: an object describes a new item, while a pair of
  // resource id and kind places an existing one.
  auto submenu = [&](const std::string& text, nlohmann::json items) {
    return Call("menu:new", {{"kind", "Submenu"},
                             {"handler", 1},
                             {"options", {{"text", text}, {"items", std::move(items)}}}});
  };
  // Each level holds the one below twice, so what it shows doubles: 4, 10, 22, ... 6,142
  // items at level 11, 12,286 at level 12.
  nlohmann::json below = submenu("0", {{{"text", "leaf"}}})["ok"];
  // Both the result and the loop's stop: it stays 0 while levels are accepted. The cap of 14 ends
  // the loop if none is refused, and the check after it then fails.
  int refused_at = 0;
  for (int level = 1; level <= 14 && refused_at == 0; ++level) {
    // Each pair starts with a number, so nlohmann::json builds an array of arrays. Had both pairs
    // started with a string, it would have made an object.
    nlohmann::json twice = {{below[0], "Submenu"}, {below[0], "Submenu"}};
    // A level shows twice what the one below shows plus that submenu itself: 2 × (1 + 1) = 4, then
    // 2 × (4 + 1) = 10.
    nlohmann::json made = submenu(std::to_string(level), twice);
    if (made.contains("err")) {
      EXPECT_EQ(made, too_many);
      refused_at = level;
    } else {
      below = made["ok"];
    }
  }
  EXPECT_EQ(refused_at, 12);

  // A submenu shown in 100 places of a menu grows it 100 times over.
  nlohmann::json shared = submenu("shared", nlohmann::json::array())["ok"];
  nlohmann::json places = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) places.push_back({shared[0], "Submenu"});
  ASSERT_TRUE(
      Call("menu:new", {{"kind", "Menu"}, {"handler", 1}, {"options", {{"items", places}}}})["ok"]
          .is_array());
  // Adds to the shared submenu, not to the menu that holds it. The limit has to be checked for the
  // holder too, where every added item counts 100 times.
  auto append = [&](int count) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) items.push_back({{"text", "x"}});
    return Call("menu:append", {{"rid", shared[0]}, {"kind", "Submenu"}, {"items", items}});
  };
  EXPECT_EQ(append(98), (nlohmann::json{{"ok", nullptr}}));  // 100 + 100 × 98
  // Two more would make 100 + 100 × 100 = 10,100.
  EXPECT_EQ(append(2), too_many);
  // The refused call added neither item, although one of the two would have fitted.
  EXPECT_EQ(Call("menu:items", {{"rid", shared[0]}, {"kind", "Submenu"}})["ok"].size(), 98u);
  EXPECT_EQ(append(1), (nlohmann::json{{"ok", nullptr}}));  // 10,000 exactly

  // Submenus one in the other, the menu itself the first level.
  nlohmann::json inside = Call("menu:new", {{"kind", "Menu"}, {"handler", 1}})["ok"];
  std::string kind = "Menu";
  // Level 1 is the menu itself, so the loop starts at 2 and goes one past the limit to reach the
  // refusal.
  for (std::uint32_t level = 2; level <= kMaxMenuLevels + 1; ++level) {
    SCOPED_TRACE(level);
    nlohmann::json next = submenu(std::to_string(level), nlohmann::json::array())["ok"];
    // The new submenu goes into the deepest one so far, so the depth has to be counted from the
    // outermost menu, not from the menu named in the call.
    nlohmann::json added = Call(
        "menu:append", {{"rid", inside[0]}, {"kind", kind}, {"items", {{next[0], "Submenu"}}}});
    if (level <= kMaxMenuLevels) {
      ASSERT_EQ(added, (nlohmann::json{{"ok", nullptr}}));
    } else {
      EXPECT_EQ(added, Refusal("a menu can be at most 32 levels deep, itself the first"));
      EXPECT_EQ(Call("menu:items", {{"rid", inside[0]}, {"kind", kind}})["ok"].size(), 0u);
    }
    inside = next;
    // The outermost is the only one addressed as Menu; from here on the call has to name a
    // Submenu.
    kind = "Submenu";
  }
}

// Takes one menu from creation to the window, and later steps rely on earlier ones: the changed
// text, the cleared check mark and the removed separator all show up again in the pop-up and the
// bar.
TEST_F(MenuCommandsTest, BuildsQueriesAndShowsMenus) {
  nlohmann::json made =
      Call("menu:new",
           {{"kind", "Menu"},
            {"handler", 50},
            {"options",
             {{"items",
               {{{"text", "Play"}, {"id", "play"}, {"handler", 51}, {"accelerator", "Ctrl+P"}},
                {{"item", "Separator"}},
                {{"text", "Sound"}, {"id", "sound"}, {"checked", true}, {"handler", 52}},
                {{"text", "More"},
                 {"id", "more"},
                 {"items", {{{"text", "Deep"}, {"id", "deep"}}}}}}}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  nlohmann::json menu = made["ok"][0];
  nlohmann::json items = Call("menu:items", {{"rid", menu}, {"kind", "Menu"}})["ok"];
  ASSERT_EQ(items.size(), 4u) << items.dump();
  // No entry named its kind. It follows from the options given: `item` makes a Predefined,
  // `checked` a Check, `items` a Submenu, and text without these a MenuItem.
  EXPECT_EQ(items[0][1], "play");
  EXPECT_EQ(items[0][2], "MenuItem");
  EXPECT_EQ(items[1][2], "Predefined");
  EXPECT_EQ(items[2][2], "Check");
  EXPECT_EQ(items[3][2], "Submenu");
  nlohmann::json play = items[0][0], separator = items[1][0], sound = items[2][0];

  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "MenuItem"}}),
            (nlohmann::json{{"ok", "Play"}}));
  Call("menu:set_text", {{"rid", play}, {"kind", "MenuItem"}, {"text", "Play now"}});
  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "MenuItem"}}),
            (nlohmann::json{{"ok", "Play now"}}));
  // A separator is a valid item, but its kind has no enabled state to ask for.
  EXPECT_EQ(Call("menu:is_enabled", {{"rid", separator}, {"kind", "Predefined"}}),
            Refusal("Unexpected menu kind"));
  // An existing id with the wrong kind is refused in the same words as an id that does not exist.
  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "Check"}}),
            Refusal("The resource id " + play.dump() + " is invalid."));
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", true}}));
  Call("menu:set_checked", {{"rid", sound}, {"checked", false}});
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", false}}));
  nlohmann::json got = Call("menu:get", {{"rid", menu}, {"kind", "Menu"}, {"id", "play"}});
  EXPECT_EQ(got["ok"][1], "play");
  // The search covers the menu's direct entries only: `deep` sits inside the submenu `more`, so
  // the answer is null, not a refusal.
  EXPECT_EQ(Call("menu:get", {{"rid", menu}, {"kind", "Menu"}, {"id", "deep"}}),
            (nlohmann::json{{"ok", nullptr}}));

  // Filling refuses what the framework refuses, and a menu inside itself.
  EXPECT_EQ(Call("menu:append",
                 {{"rid", play}, {"kind", "MenuItem"}, {"items", nlohmann::json::array()}}),
            Refusal("unexpected menu item kind"));
  EXPECT_EQ(
      Call("menu:append", {{"rid", 999}, {"kind", "Menu"}, {"items", nlohmann::json::array()}}),
      Refusal("The resource id 999 is invalid."));
  nlohmann::json more = items[3][0];
  EXPECT_EQ(
      Call("menu:append", {{"rid", more}, {"kind", "Submenu"}, {"items", {{more, "Submenu"}}}}),
      Refusal("a menu cannot hold itself"));
  // Inserting past the end is refused, while removing there, further down, answers null.
  EXPECT_EQ(
      Call("menu:insert",
           {{"rid", menu}, {"kind", "Menu"}, {"position", 9}, {"items", {{{"text", "Late"}}}}}),
      Refusal("position 9 is past the menu's end"));
  EXPECT_EQ(Call("menu:new", {{"kind", "Predefined"}, {"handler", 1}}),
            Refusal("invalid args `options` for command menu:new: missing or of the wrong type"));
  // Takes out the separator, which leaves Play, Sound and More for the pop-up and moves Sound to
  // index 1.
  nlohmann::json removed =
      Call("menu:remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 1}});
  EXPECT_EQ(removed["ok"][2], "Predefined");
  EXPECT_EQ(Call("menu:remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 9}}),
            (nlohmann::json{{"ok", nullptr}}));

  // A pop-up reports the chosen item to that item's callback.
  EXPECT_EQ(Call("menu:popup",
                 {{"rid", menu}, {"kind", "Menu"}, {"at", {{"Logical", {{"x", 5}, {"y", 6}}}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.popup_);
  EXPECT_EQ(window_.popup_->items.size(), 3u);
  EXPECT_EQ(window_.popup_->items[0].text, "Play now");
  EXPECT_EQ(window_.popup_->items[0].accelerator, "Ctrl+P");
  EXPECT_EQ(window_.popup_at_, (std::pair{5.0, 6.0}));
  // The poll is opened before the choice, so the choice answers it at once. The event is the bare
  // item id, sent to handler 51 that the item was made with, not the menu's 50.
  std::shared_ptr<Answered> poll = Poll();
  window_.chosen_("play");
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 51}, {"event", "play"}}}}}));

  // The window's menu bar: a chosen check item turns over and the bar shows it.
  EXPECT_EQ(Call("menu:set_as_window_menu", {{"rid", menu}}), (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.bar_);
  int changes = window_.bar_changes_;
  // Sound was unchecked above, so choosing it turns it on again, both in what the page reads and
  // in the bar.
  window_.chosen_("sound");
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", true}}));
  EXPECT_GT(window_.bar_changes_, changes);
  EXPECT_TRUE(window_.bar_->items[1].checked);
  nlohmann::json standard = Call("menu:create_default")["ok"];
  nlohmann::json replaced = Call("menu:set_as_app_menu", {{"rid", standard[0]}});
  // Setting a new bar answers the menu it replaced, recognised here by its id.
  EXPECT_EQ(replaced["ok"][1], made["ok"][1]);
  std::vector<std::string> titles;
  for (const MenuView& submenu : window_.bar_->items) titles.push_back(submenu.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help"}));
  EXPECT_EQ(Call("menu:set_as_help_menu_for_nsapp", {{"rid", standard[0]}}),
            (nlohmann::json{{"ok", nullptr}}));

  // The next document starts without the bar.
  bridge_.forget_page();
  EXPECT_FALSE(window_.bar_);
}

TEST_F(MenuCommandsTest, ShowsMenuItemsWithTheirIcons) {
  std::vector<std::uint8_t> pixels = testing::pattern_rgba(2, 2);
  nlohmann::json image = Call("image:new", {{"rgba", pixels}, {"width", 2}, {"height", 2}})["ok"];
  std::string png = testing::png_file(pixels, 2, 2);
  testing::write_text(home_ / "icon.png", png);
  // Made beforehand with an icon of its own, then placed in the menu below as an existing item.
  nlohmann::json submenu =
      Call("menu:new",
           {{"kind", "Submenu"},
            {"handler", 1},
            {"options",
             {{"text", "More"}, {"icon", ByteArray(png)}, {"items", {{{"text", "Deep"}}}}}}})["ok"];
  // One entry for each form an icon can take: an image's id, raw pixels, a file's bytes, a path,
  // and a name. The name `Add` is accepted but brings no picture.
  nlohmann::json made =
      Call("menu:new",
           {{"kind", "Menu"},
            {"handler", 1},
            {"options",
             {{"items",
               {{{"text", "By id"}, {"id", "rid"}, {"icon", image}},
                {{"text", "By pixels"},
                 {"id", "pixels"},
                 {"icon", {{"rgba", pixels}, {"width", 2}, {"height", 2}}}},
                {{"text", "By bytes"}, {"id", "bytes"}, {"icon", ByteArray(png)}},
                {{"text", "By path"}, {"id", "path"}, {"icon", (home_ / "icon.png").string()}},
                {{"text", "Another system's"}, {"id", "native"}, {"icon", "Add"}},
                {submenu[0], "Submenu"}}}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  nlohmann::json menu = made["ok"][0];
  // The item keeps its own picture once the page closed the image.
  Call("resources:close", {{"rid", image}});
  Call("menu:popup", {{"rid", menu}, {"kind", "Menu"}});
  ASSERT_TRUE(window_.popup_);
  const std::vector<MenuView>& items = window_.popup_->items;
  ASSERT_EQ(items.size(), 6u);
  // Index 4 is left out because it is the entry with the named icon, checked on its own below.
  for (std::size_t i : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(items[i].text);
    ASSERT_TRUE(items[i].icon);
    EXPECT_EQ(items[i].icon->rgba, pixels);
    EXPECT_EQ(items[i].icon->width, 2u);
  }
  EXPECT_FALSE(items[4].icon);

  // Set on a menu bar's item, the picture shows there at once; null takes it away.
  Call("menu:set_as_window_menu", {{"rid", menu}});
  nlohmann::json first = Call("menu:items", {{"rid", menu}, {"kind", "Menu"}})["ok"][0][0];
  // The item was created without naming a kind; having an icon makes it one that is addressed as
  // Icon.
  EXPECT_EQ(Call("menu:set_icon", {{"rid", first}, {"kind", "Icon"}, {"icon", nullptr}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.bar_);
  EXPECT_FALSE(window_.bar_->items[0].icon);
  // Two by two pixels at four bytes each need 16 bytes, and the three given are refused before
  // they can become a picture.
  EXPECT_EQ(Call("menu:set_icon", {{"rid", first},
                                   {"kind", "Icon"},
                                   {"icon", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 2}}}}),
            Refusal("the icon's pixels do not fill its size: 2 × 2 pixels need 16 bytes, not 3"));
  std::string nowhere = (home_ / "nowhere.png").string();
  // An icon that cannot be read refuses the whole item, with the same words image:from_path uses.
  EXPECT_EQ(
      Call("menu:new",
           {{"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "x"}, {"icon", nowhere}}}}),
      Refusal("could not read the image " + nowhere + ": No such file or directory (os error 2)"));
  // A boolean is none of the accepted forms, and the refusal names `options`, the command's own
  // argument, not the `icon` inside it.
  EXPECT_EQ(Call("menu:new",
                 {{"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "x"}, {"icon", true}}}}),
            Refusal("invalid args `options` for command menu:new: missing or of the wrong type"));
}

}  // namespace
}  // namespace hd::window
