// The page's tray icon from the real window to a stand-in tray host on a private session
// bus, and the host's clicks back to the page.
#include "support/keyring_session.h"
#include "support/status_notifier_host.h"
#include "support/test_images.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class TrayOfTheRealWindow : public WindowFixture {
 protected:
  // Inside the bus session: a tray host, the driven window, and the page's icon "flooded",
  // the positions of whose clicks the page keeps in `window.heard`. The icon's bus name;
  // empty when something failed.
  std::string ShowIconToAHost() {
    keep_session_bus_ = true;
    std::string why;
    host_ = StatusNotifierHost::start(why);
    if (!host_) {
      ADD_FAILURE() << why;
      return {};
    }
    StartDriven();
    if (HasFatalFailure()) return {};
    nlohmann::json made = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "const ipc = window.__hearthdock_ipc; window.heard = [];"
        "const clicks = ipc.callback((e) => window.heard.push(e.position));"
        "ipc.invoke('tray:new', {handler: clicks, options: {id: 'flooded'}})"
        "  .then(([rid, id]) => done({rid, id}), (e) => done({error: String(e)}));");
    if (made.contains("error") || !host_->wait_for_registered(1, std::chrono::seconds(20))) {
      ADD_FAILURE() << made.dump() << Log("driver.log");
      return {};
    }
    return host_->registered().front();
  }

  std::unique_ptr<StatusNotifierHost> host_;
};

TEST_F(TrayOfTheRealWindow, ThePagesIconReachesTheHostAndItsClicksComeBackToThePage) {
  if (!inside_bus_session()) return run_in_bus_session();
  keep_session_bus_ = true;
  std::string why;
  std::unique_ptr<StatusNotifierHost> host = StatusNotifierHost::start(why);
  ASSERT_TRUE(host) << why;
  StartDriven();

  std::vector<std::uint8_t> pixels = pattern_rgba(3, 2, 40, 255);
  nlohmann::json bytes = nlohmann::json::array();
  for (unsigned char byte : png_file(pixels, 3, 2)) bytes.push_back(byte);
  nlohmann::json made = driver_->execute_async(
      "const done = arguments[arguments.length - 1]; const bytes = arguments[0];"
      "const ipc = window.__hearthdock_ipc; window.heard = [];"
      "const clicks = ipc.callback((e) => window.heard.push(['tray', e]));"
      "const chosen = ipc.callback((id) => window.heard.push(['item', id]));"
      "(async () => {"
      "  const icon = await ipc.invoke('image:from_bytes', {bytes});"
      "  const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: chosen, options: {"
      "    items: [{text: 'Play', id: 'play', handler: chosen}]}});"
      "  const [rid, id] = await ipc.invoke('tray:new', {handler: clicks, options: {"
      "    id: 'launcher', icon, menu: [menu, 'Menu'], tooltip: 'QMW Launcher',"
      "    title: 'Ready'}});"
      "  done({rid, id});"
      "})().catch((e) => done({error: String(e)}));",
      nlohmann::json::array({bytes}));
  ASSERT_FALSE(made.contains("error")) << made.dump();
  EXPECT_EQ(made["id"], "launcher");

  ASSERT_TRUE(host->wait_for_registered(1, std::chrono::seconds(20))) << Log("driver.log");
  std::string service = host->registered().front();
  nlohmann::json properties = host->properties(service).get();
  EXPECT_EQ(properties["Id"], "launcher");
  EXPECT_EQ(properties["Title"], "Ready");
  EXPECT_EQ(properties["ToolTip"][2], "QMW Launcher");
  nlohmann::json argb = nlohmann::json::array();
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    argb.insert(argb.end(), {pixels[at + 3], pixels[at], pixels[at + 1], pixels[at + 2]});
  }
  EXPECT_EQ(properties["IconPixmap"], (nlohmann::json{{3, 2, argb}}));
  nlohmann::json items = host->menu_layout(service).get()[1][2];
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0][1]["label"], "Play");

  // A left click on the icon, then a click on its menu's item.
  EXPECT_FALSE(host->click(service, "Activate", 30, 40).get().contains("error"));
  ASSERT_TRUE(driver_->wait_until("window.heard.length === 2", std::chrono::seconds(10)))
      << driver_->execute("return window.heard;").dump();
  EXPECT_FALSE(host->click_menu_item(service, items[0][0].get<int>()).get().contains("error"));
  ASSERT_TRUE(driver_->wait_until("window.heard.length === 3", std::chrono::seconds(10)))
      << driver_->execute("return window.heard;").dump();
  nlohmann::json heard = driver_->execute("return window.heard;");
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i][0], "tray");
    EXPECT_EQ(heard[i][1]["type"], "Click");
    EXPECT_EQ(heard[i][1]["id"], "launcher");
    EXPECT_EQ(heard[i][1]["button"], "Left");
    EXPECT_EQ(heard[i][1]["position"], (nlohmann::json{{"x", 30}, {"y", 40}}));
  }
  EXPECT_EQ(heard[0][1]["buttonState"], "Down");
  EXPECT_EQ(heard[1][1]["buttonState"], "Up");
  EXPECT_EQ(heard[2], (nlohmann::json{"item", "play"}));

  // A new document takes the old one's icon off the desktop.
  driver_->execute("location.reload(); return true;");
  EXPECT_TRUE(host->wait_for_registered(0, std::chrono::seconds(20)));
}

// A local program floods the page's icon from a connection of its own while the window's
// thread is held: its clicks reach the page as one, the desktop's own click is still taken,
// and the window answers the desktop's other calls once free.
TEST_F(TrayOfTheRealWindow, ClicksFromAFloodReachThePageCoalescedAndTheDesktopIsStillServed) {
  if (!inside_bus_session()) return run_in_bus_session();
  std::string service = ShowIconToAHost();
  ASSERT_FALSE(service.empty());
  StatusNotifierHost* host = host_.get();
  nlohmann::json before = Control().tally();
  ASSERT_TRUE(before.is_object());

  std::future<nlohmann::json> properties;
  {
    std::unique_ptr<WindowControl::Hold> hold = Control().hold();
    ASSERT_TRUE(hold) << Log("driver.log");
    using Sender = StatusNotifierHost::Sender;
    EXPECT_EQ(host->flood(service, "Activate", 20000, Sender::Stranger,
                          StatusNotifierHost::Replies::NotWanted)
                  .get(),
              (nlohmann::json{{"refused", 0}, {"other", 0}}));
    EXPECT_EQ(host->flood(service, "Scroll", 1000, Sender::Stranger).get()["refused"], 1000 - 64);
    EXPECT_FALSE(host->click(service, "Activate", 7, 8).get().contains("error"));
    properties = host->properties(service);
  }
  EXPECT_EQ(properties.get()["Id"], "flooded");
  // A click after the flood comes after all it left: one click, Down and Up.
  EXPECT_FALSE(host->click(service, "Activate", 1, 2).get().contains("error"));
  ASSERT_TRUE(driver_->wait_until("window.heard.length >= 4", std::chrono::seconds(30)))
      << driver_->execute("return window.heard;").dump();
  nlohmann::json at_7_8 = {{"x", 7}, {"y", 8}}, at_1_2 = {{"x", 1}, {"y", 2}};
  EXPECT_EQ(driver_->execute("return window.heard;"),
            (nlohmann::json{at_7_8, at_7_8, at_1_2, at_1_2}));
  nlohmann::json tally = Control().tally();
  EXPECT_EQ(tally["tray_clicks_handed_on"].get<int>() - before["tray_clicks_handed_on"].get<int>(),
            2);
}

// A local program asks for a million menu items: the window answers each id once, the icon
// stays on the bus, and the page cannot make more icons than the bound.
TEST_F(TrayOfTheRealWindow, AHugeAskFromTheBusLeavesTheIconShown) {
  if (!inside_bus_session()) return run_in_bus_session();
  std::string service = ShowIconToAHost();
  ASSERT_FALSE(service.empty());
  StatusNotifierHost* host = host_.get();

  std::vector<gint32> root(1000000, 0);
  const gchar* no_names[] = {nullptr};
  nlohmann::json found =
      host->menu_call(service, "GetGroupProperties",
                      g_variant_new("(@ai^as)",
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, root.data(),
                                                              root.size(), sizeof(gint32)),
                                    no_names))
          .get();
  ASSERT_TRUE(found.is_array()) << found.dump().substr(0, 200);
  EXPECT_EQ(found[0].size(), 1u);
  EXPECT_EQ(host->properties(service).get()["Id"], "flooded");
  EXPECT_EQ(host->registered(), std::vector<std::string>{service});

  nlohmann::json more = driver_->execute_async(
      "const done = arguments[arguments.length - 1]; const ipc = window.__hearthdock_ipc;"
      "(async () => { const made = [];"
      "  for (let i = 0; i < 8; i++) {"
      "    try { await ipc.invoke('tray:new', {handler: 0, options: {}}); made.push('ok'); }"
      "    catch (e) { made.push(String(e)); } }"
      "  done(made); })();");
  ASSERT_EQ(more.size(), 8u) << more.dump();
  EXPECT_EQ(more[6], "ok");
  EXPECT_NE(more[7].get<std::string>().find("at most 8 tray icons"), std::string::npos)
      << more.dump();
}

}  // namespace
}  // namespace hd::testing
