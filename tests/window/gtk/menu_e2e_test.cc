// The page's menus in the real window, the window's work counted through its tally: each
// picture scaled once per image and never copied first, the pictures one menu makes
// bounded, a large menu built a few hundred items per turn of the loop, and a menu set
// again unchanged kept as it is.
#include "support/test_images.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class MenusOfTheRealWindow : public WindowFixture {
 protected:
  // The driven window and its tally as it starts; null when it did not answer.
  nlohmann::json StartCounting() {
    StartDriven();
    nlohmann::json tally = Control().tally();
    EXPECT_TRUE(tally.is_object()) << Log("driver.log");
    return tally;
  }

  // What the tally counted since `before`, once the window did what was asked so far.
  nlohmann::json Since(const nlohmann::json& before) {
    nlohmann::json now = Control().tally();
    EXPECT_TRUE(now.is_object()) << "the window did not answer";
    nlohmann::json since = nlohmann::json::object();
    for (const auto& [key, value] : now.items()) {
      since[key] = value.get<std::int64_t>() - before.value(key, std::int64_t{0});
    }
    return since;
  }

  // Runs `body` (an async function body with `ipc` and `h`, a callback) in the page.
  nlohmann::json InPage(const std::string& body, nlohmann::json args = nlohmann::json::array()) {
    return driver_->execute_async(
        "const done = arguments[arguments.length - 1]; const args = arguments;"
        "const ipc = window.__hearthdock_ipc; const h = ipc.callback(() => {});"
        "(async () => {" +
            body + "})().then(done, (e) => done({error: String(e)}));",
        std::move(args));
  }
};

nlohmann::json PngBytes(int side, std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4, shade);
  nlohmann::json bytes = nlohmann::json::array();
  for (unsigned char byte : png_file(pixels, side, side)) bytes.push_back(byte);
  return bytes;
}

TEST_F(MenusOfTheRealWindow, ScalesEachPictureOnceSharesItAndBoundsWhatAMenuMakes) {
  nlohmann::json before = StartCounting();
  ASSERT_TRUE(before.is_object());
  // Two 1024-pixel images (4 MiB of pixels each): one shown by 200 items, one by 50.
  nlohmann::json made = InPage(
      "const a = await ipc.invoke('image:from_bytes', {bytes: args[0]});"
      "const b = await ipc.invoke('image:from_bytes', {bytes: args[1]});"
      "const items = (icon, n) => Array.from({length: n}, (_, i) => ({text: 'I' + i, icon}));"
      "const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: h, options: {"
      "  items: [{text: 'One', items: items(a, 200)}, {text: 'Two', items: items(b, 50)}]}});"
      "window.menu = menu;"
      "await ipc.invoke('menu:set_as_window_menu', {rid: menu}); return {};",
      nlohmann::json::array({PngBytes(1024, 90), PngBytes(1024, 160)}));
  ASSERT_FALSE(made.contains("error")) << made.dump();
  nlohmann::json since = Since(before);
  EXPECT_EQ(since["menu_pictures_scaled"], 2) << since.dump();
  EXPECT_EQ(since["menu_picture_bytes_copied"], 0) << since.dump();
  EXPECT_EQ(since["menu_items_built"], 2 + 250) << since.dump();

  // A changed menu is built again, its pictures kept from the bar it replaces.
  made = InPage(
      "const [one] = await ipc.invoke('menu:items', {rid: window.menu, kind: 'Menu'});"
      "await ipc.invoke('menu:set_text', {rid: one[0], kind: 'Submenu', text: 'First'});"
      "return {};");
  ASSERT_FALSE(made.contains("error")) << made.dump();
  since = Since(before);
  EXPECT_EQ(since["menu_items_built"], 2 * (2 + 250)) << since.dump();
  EXPECT_EQ(since["menu_pictures_scaled"], 2) << since.dump();

  // 4,100 images, each shown once: pictures are made up to the menu's bound, 4,096 at the
  // menus' 16 pixels; the items past it show their text alone.
  before = Control().tally();
  made = InPage(
      "const items = [];"
      "for (let i = 0; i < 4100; ++i) {"
      "  const icon = await ipc.invoke('image:new',"
      "      {rgba: [i % 256, i >> 8, 0, 255], width: 1, height: 1});"
      "  items.push({text: 'P' + i, icon}); }"
      "const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: h, options: {"
      "  items: [{text: 'Many', items}]}});"
      "await ipc.invoke('menu:set_as_window_menu', {rid: menu}); return {};");
  ASSERT_FALSE(made.contains("error")) << made.dump();
  since = Since(before);
  EXPECT_EQ(since["menu_pictures_scaled"], 4096) << since.dump();
  EXPECT_EQ(since["menu_items_built"], 1 + 4100) << since.dump();
}

TEST_F(MenusOfTheRealWindow, BuildsALargeMenuAFewHundredItemsATurnAndKeepsItWhenSetAgain) {
  nlohmann::json before = StartCounting();
  ASSERT_TRUE(before.is_object());
  // The largest menu: a submenu of 9,999 items, 10,000 shown; then set 30 times more.
  nlohmann::json made = InPage(
      "const items = Array.from({length: 9999}, (_, i) => ({text: 'Item ' + i, id: 'i' + i}));"
      "const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: h, options: {"
      "  items: [{text: 'Big', items}]}});"
      "await ipc.invoke('menu:set_as_window_menu', {rid: menu});"
      "for (let i = 0; i < 30; ++i) await ipc.invoke('menu:set_as_window_menu', {rid: menu});"
      "return {};");
  ASSERT_FALSE(made.contains("error")) << made.dump();
  nlohmann::json since = Since(before);
  EXPECT_EQ(since["menu_items_built"], 10000) << since.dump();
  // kMenuItemsPerTurn: the largest menu built over 100 turns of the loop.
  EXPECT_LE(Control().tally()["most_menu_items_built_in_a_turn"], 100) << since.dump();
}

}  // namespace
}  // namespace hd::testing
