// The StatusNotifier tray against a stand-in tray host on a private session bus: what the
// host reads of an icon and its menu, the clicks it reports back, changes, and the icon
// leaving. The icons are served by this thread, so every wait keeps its main context
// running.
#include "bridge/framework/status_notifier_tray.h"

#include "bridge/work_tally.h"

#include <gtest/gtest.h>

#include "support/keyring_session.h"
#include "support/scoped_env.h"
#include "support/status_notifier_host.h"
#include "support/test_images.h"

namespace hd::window {
namespace {

using testing::StatusNotifierHost;

// What the icon reported, in order.
struct Reported {
  std::vector<std::string> events;

  TrayCallbacks callbacks() {
    return TrayCallbacks{[this](TrayButton button, double x, double y) {
                           events.push_back("click " + std::to_string(static_cast<int>(button)) +
                                            " " + std::to_string(static_cast<int>(x)) + "," +
                                            std::to_string(static_cast<int>(y)));
                         },
                         [this](const std::string& id) { events.push_back("chose " + id); }};
  }
};

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_bus_session()) {
      testing::run_in_bus_session();
      skipped_to_inner_run_ = true;
      return;
    }
    std::string why;
    host_ = StatusNotifierHost::start(why);
    ASSERT_TRUE(host_) << why;
  }

  bool Outer() const { return skipped_to_inner_run_; }

  // The future's value, with this thread's main context running meanwhile.
  nlohmann::json Await(std::future<nlohmann::json> future) {
    EXPECT_TRUE(testing::pump_until([&] {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "the tray host got no answer";
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready
               ? future.get()
               : nlohmann::json();
  }

  // The bus name of the icon registered `count`-th.
  std::string Registered(std::size_t count = 1) {
    EXPECT_TRUE(testing::pump_until([&] { return host_->registered().size() >= count; }))
        << "no icon registered";
    std::vector<std::string> names = host_->registered();
    return names.size() >= count ? names[count - 1] : std::string();
  }

  static MenuView Item(std::string id, std::string text, MenuKind kind = MenuKind::MenuItem) {
    MenuView item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.kind = kind;
    return item;
  }

  // A look with every part set.
  TrayLook FullLook() {
    auto icon = std::make_shared<Image>();
    icon->width = 2;
    icon->height = 1;
    icon->rgba = {10, 20, 30, 255, 40, 50, 60, 128};
    TrayLook look;
    look.icon = icon;
    look.tooltip = "QMW Launcher";
    look.title = "Ready_to play";
    look.menu_on_left_click = false;
    MenuView menu;
    menu.kind = MenuKind::Menu;
    MenuView separator = Item("sep", "");
    separator.kind = MenuKind::Predefined;
    separator.predefined = PredefinedItem::Separator;
    MenuView sound = Item("sound", "Sound", MenuKind::Check);
    sound.checked = true;
    MenuView disabled = Item("later", "Later");
    disabled.enabled = false;
    MenuView more = Item("more", "More", MenuKind::Submenu);
    more.icon = icon;
    more.items = {Item("deep", "Deep")};
    MenuView hidden = Item("hide", "Hide");
    hidden.kind = MenuKind::Predefined;
    hidden.predefined = PredefinedItem::Hide;
    menu.items = {Item("play", "Play"), separator, sound, disabled, more, hidden};
    look.menu = menu;
    return look;
  }

  StatusNotifierTray tray_{"com.example.app", "QMW Launcher"};
  std::unique_ptr<StatusNotifierHost> host_;
  Reported reported_;
  bool skipped_to_inner_run_ = false;
};

TEST_F(StatusNotifierTrayTest, RegistersWithTheHostShowingItsLookAndMenu) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> icon =
      tray_.add("main-tray", FullLook(), reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

  nlohmann::json properties = Await(host_->properties(service));
  EXPECT_EQ(properties["Id"], "main-tray");
  EXPECT_EQ(properties["Title"], "Ready_to play");
  EXPECT_EQ(properties["XAyatanaLabel"], "Ready_to play");
  EXPECT_EQ(properties["Status"], "Active");
  EXPECT_EQ(properties["Category"], "ApplicationStatus");
  EXPECT_EQ(properties["ItemIsMenu"], false);
  EXPECT_EQ(properties["IconName"], "");
  // ARGB, most significant byte first.
  EXPECT_EQ(properties["IconPixmap"], (nlohmann::json{{2, 1, {255, 10, 20, 30, 128, 40, 50, 60}}}));
  EXPECT_EQ(properties["ToolTip"][2], "QMW Launcher");

  nlohmann::json layout = Await(host_->menu_layout(service));
  ASSERT_TRUE(layout.is_array() && layout.size() == 2) << layout.dump();
  nlohmann::json items = layout[1][2];
  // The other system's Hide is left out.
  ASSERT_EQ(items.size(), 5u) << layout.dump();
  EXPECT_EQ(items[0][1]["label"], "Play");
  EXPECT_EQ(items[0][1]["enabled"], true);
  EXPECT_EQ(items[1][1]["type"], "separator");
  EXPECT_EQ(items[2][1]["toggle-type"], "checkmark");
  EXPECT_EQ(items[2][1]["toggle-state"], 1);
  EXPECT_EQ(items[3][1]["enabled"], false);
  EXPECT_EQ(items[4][1]["children-display"], "submenu");
  ASSERT_EQ(items[4][2].size(), 1u);
  EXPECT_EQ(items[4][2][0][1]["label"], "Deep");
  // The submenu's picture as PNG bytes.
  nlohmann::json png = items[4][1]["icon-data"];
  ASSERT_TRUE(png.is_array() && png.size() > 8) << items[4].dump();
  EXPECT_EQ(png[1], static_cast<int>('P'));
  EXPECT_EQ(png[2], static_cast<int>('N'));
}

TEST_F(StatusNotifierTrayTest, ReportsClicksOnTheIconAndOnItsMenuItems) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> icon =
      tray_.add("main-tray", FullLook(), reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();
  nlohmann::json items = Await(host_->menu_layout(service))[1][2];
  ASSERT_EQ(items.size(), 5u);

  Await(host_->click(service, "Activate", 10, 20));
  Await(host_->click(service, "SecondaryActivate", 11, 21));
  Await(host_->click(service, "ContextMenu", 12, 22));
  // Play, then the disabled item and the submenu itself (neither is a choice), then Deep.
  for (int id : {items[0][0].get<int>(), items[3][0].get<int>(), items[4][0].get<int>(),
                 items[4][2][0][0].get<int>()}) {
    Await(host_->click_menu_item(service, id));
  }
  // Replied to at once, handed on a little apart.
  EXPECT_TRUE(testing::pump_until([&] { return reported_.events.size() >= 5; }));
  EXPECT_EQ(reported_.events,
            (std::vector<std::string>{"click 0 10,20", "click 1 11,21", "click 2 12,22",
                                      "chose play", "chose deep"}));
}

TEST_F(StatusNotifierTrayTest, ShowsChangesAndLeavesTheHostWhenRemoved) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> icon =
      tray_.add("main-tray", FullLook(), reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();

  TrayLook changed;
  changed.title = "Busy";
  changed.visible = false;
  (*icon)->show(changed);
  nlohmann::json properties;
  ASSERT_TRUE(testing::pump_until([&] {
    properties = Await(host_->properties(service));
    return properties["Status"] == "Passive";
  })) << properties.dump();
  EXPECT_EQ(properties["Title"], "Busy");
  EXPECT_EQ(properties["ToolTip"][2], "");
  // Without a picture of the page's the app's own icon shows.
  EXPECT_EQ(properties["IconName"], "com.example.app");
  EXPECT_EQ(properties["IconPixmap"], nlohmann::json::array());
  EXPECT_EQ(Await(host_->menu_layout(service))[1][2], nlohmann::json::array());
  ASSERT_TRUE(testing::pump_until([&] { return host_->signals_from(service).size() >= 6; }));
  std::vector<std::string> signals = host_->signals_from(service);
  for (const char* signal :
       {"NewTitle", "NewIcon", "NewToolTip", "NewStatus", "LayoutUpdated", "PropertiesChanged"}) {
    EXPECT_NE(std::find(signals.begin(), signals.end(), signal), signals.end()) << signal;
  }

  icon->reset();
  EXPECT_TRUE(testing::pump_until([&] { return host_->registered().empty(); }))
      << "the host still shows the removed icon";
}

TEST_F(StatusNotifierTrayTest, RegistersAgainWithAHostThatStartsAnew) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> first = tray_.add("a", TrayLook{}, {});
  Result<std::unique_ptr<DesktopTrayIcon>> second = tray_.add("b", TrayLook{}, {});
  ASSERT_TRUE(first.ok() && second.ok());
  Registered(2);
  // The desktop's tray restarts: the icons come back to the new one.
  host_.reset();
  std::string why;
  host_ = StatusNotifierHost::start(why);
  ASSERT_TRUE(host_) << why;
  Registered(2);
  nlohmann::json properties = Await(host_->properties(host_->registered()[0]));
  EXPECT_EQ(properties["Title"], "QMW Launcher");
  EXPECT_EQ(properties["ItemIsMenu"], false);
}

// A program flooding the icon from a connection of its own while the window's thread is
// busy (this thread serves the icon and runs nothing meanwhile): its clicks reach the
// thread as one per button and one per item, however many came; of its calls wanting a
// reply 64 wait and the rest are refused at once, while the desktop's own calls are still
// taken in and answered.
TEST_F(StatusNotifierTrayTest, CoalescesClicksAndBoundsWhatWaitsPerPeer) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> icon =
      tray_.add("main-tray", FullLook(), reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();
  nlohmann::json items = Await(host_->menu_layout(service))[1][2];
  ASSERT_EQ(items.size(), 5u);
  std::uint64_t answered_before = work_tally().bus_calls_answered;

  using Sender = StatusNotifierHost::Sender;
  using Replies = StatusNotifierHost::Replies;
  EXPECT_EQ(host_->flood(service, "Activate", 20000, Sender::Stranger, Replies::NotWanted).get(),
            (nlohmann::json{{"refused", 0}, {"other", 0}}));
  EXPECT_EQ(host_->flood(service, "ContextMenu", 1000, Sender::Stranger).get(),
            (nlohmann::json{{"refused", 0}, {"other", 0}}));
  // Scroll is not a click: it waits for the window's thread like any other call.
  EXPECT_EQ(host_->flood(service, "Scroll", 1000, Sender::Stranger).get(),
            (nlohmann::json{{"refused", 1000 - 64}, {"other", 0}}));
  // The desktop, meanwhile: its clicks are replied to, its other calls wait their turn.
  std::vector<std::future<nlohmann::json>> desktop;
  desktop.push_back(host_->click(service, "Activate", 7, 8));
  for (int i = 0; i < 300; ++i) {
    desktop.push_back(host_->menu_call(
        service, "Event",
        g_variant_new("(isvu)", items[0][0].get<int>(), "clicked", g_variant_new_int32(0), 0u)));
  }
  std::future<nlohmann::json> properties = host_->properties(service);
  for (std::future<nlohmann::json>& reply : desktop) {
    EXPECT_FALSE(reply.get().contains("error"));
  }

  EXPECT_EQ(Await(std::move(properties))["Id"], "main-tray");
  ASSERT_TRUE(testing::pump_until([&] { return reported_.events.size() >= 3; }));
  // What a click after the flood brings comes after everything the flood left.
  Await(host_->click(service, "Activate", 1, 2));
  ASSERT_TRUE(testing::pump_until([&] { return reported_.events.size() >= 4; }));
  EXPECT_EQ(reported_.events, (std::vector<std::string>{"click 0 7,8", "click 2 999,999",
                                                        "chose play", "click 0 1,2"}));
  // The 64 Scroll calls that waited, then the host's layout and properties.
  EXPECT_EQ(work_tally().bus_calls_answered - answered_before, 64u + 1u);
  EXPECT_EQ(host_->registered(), std::vector<std::string>{service});
}

// Calls naming items by the million: each id answered once, more distinct ids than a menu
// can hold refused, and a click named 200,000 times chosen once.
TEST_F(StatusNotifierTrayTest, CountsEachAskedItemOnceAndCapsHowManyACallNames) {
  if (Outer()) return;
  Result<std::unique_ptr<DesktopTrayIcon>> icon =
      tray_.add("main-tray", FullLook(), reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();
  gint32 play = Await(host_->menu_layout(service))[1][2][0][0].get<gint32>();
  auto ids = [](const std::vector<gint32>& numbers) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, numbers.data(), numbers.size(),
                                     sizeof(gint32));
  };
  const gchar* no_names[] = {nullptr};

  std::vector<gint32> repeated(1000000, play);
  repeated.push_back(0);
  nlohmann::json found = Await(host_->menu_call(
      service, "GetGroupProperties", g_variant_new("(@ai^as)", ids(repeated), no_names)));
  ASSERT_TRUE(found.is_array() && found[0].is_array()) << found.dump().substr(0, 200);
  ASSERT_EQ(found[0].size(), 2u);
  EXPECT_EQ(found[0][0][1]["label"], "Play");

  std::vector<gint32> distinct(kMaxMenuItems + 2);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<gint32>(i);
  for (const char* method : {"GetGroupProperties", "AboutToShowGroup"}) {
    SCOPED_TRACE(method);
    GVariant* parameters = std::string_view(method) == "GetGroupProperties"
                               ? g_variant_new("(@ai^as)", ids(distinct), no_names)
                               : g_variant_new("(@ai)", ids(distinct));
    nlohmann::json refused = Await(host_->menu_call(service, method, parameters));
    ASSERT_TRUE(refused.is_object()) << refused.dump().substr(0, 200);
    EXPECT_NE(refused.value("error", "").find("at most 10001 distinct menu items"),
              std::string::npos)
        << refused.dump().substr(0, 200);
  }
  distinct.pop_back();
  nlohmann::json unknown =
      Await(host_->menu_call(service, "AboutToShowGroup", g_variant_new("(@ai)", ids(distinct))));
  ASSERT_EQ(unknown.size(), 2u) << unknown.dump().substr(0, 200);
  EXPECT_EQ(unknown[1].size(), kMaxMenuItems + 1 - 7);  // all but the root and its 6 items

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  for (int i = 0; i < 200000; ++i) {
    g_variant_builder_add(&events, "(isvu)", play, "clicked", g_variant_new_int32(0), 0u);
  }
  nlohmann::json done =
      Await(host_->menu_call(service, "EventGroup", g_variant_new("(a(isvu))", &events)));
  EXPECT_EQ(done, nlohmann::json::array({nlohmann::json::array()}));
  EXPECT_EQ(reported_.events, std::vector<std::string>{"chose play"});
  EXPECT_EQ(Await(host_->properties(service))["Id"], "main-tray");
}

// D-Bus carries 21 levels of a layout at most and drops the sender of a deeper one: the
// icon answers 20, and the host asks the rest from the deepest it got.
TEST_F(StatusNotifierTrayTest, AnswersADeepMenuInLayoutsTheBusCarries) {
  if (Outer()) return;
  TrayLook look;
  MenuView menu;
  menu.kind = MenuKind::Menu;
  MenuView* at = &menu;
  for (std::uint32_t level = 1; level < kMaxMenuLevels; ++level) {
    at->items = {Item("level" + std::to_string(level), "Level", MenuKind::Submenu)};
    at = &at->items.front();
  }
  at->items = {Item("deepest", "Deepest")};
  look.menu = menu;
  Result<std::unique_ptr<DesktopTrayIcon>> icon = tray_.add("deep", look, reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();

  // Levels of the layout, the deepest entry's id with them.
  auto levels_of = [](nlohmann::json entry) {
    int levels = 1;
    while (!entry[2].empty()) {
      entry = entry[2][0];
      ++levels;
    }
    return std::pair{levels, entry[0].get<gint32>()};
  };
  nlohmann::json whole = Await(host_->menu_layout(service));
  ASSERT_FALSE(whole.contains("error")) << whole.dump();
  auto [levels, deepest] = levels_of(whole[1]);
  EXPECT_EQ(levels, 20);
  const gchar* no_names[] = {nullptr};
  nlohmann::json rest = Await(
      host_->menu_call(service, "GetLayout", g_variant_new("(ii^as)", deepest, -1, no_names)));
  ASSERT_FALSE(rest.is_object()) << rest.dump();
  // The root and 31 submenus, then the deepest item: the 20th level to the 33rd.
  EXPECT_EQ(levels_of(rest[1]).first, static_cast<int>(kMaxMenuLevels) + 1 - 19);
  EXPECT_EQ(Await(host_->properties(service))["Id"], "deep");
  EXPECT_EQ(host_->registered(), std::vector<std::string>{service});
}

// D-Bus drops the sender of a message over 128 MiB: a layout that would pass the icon's
// bound is refused instead, and the icon stays. Each label of underscores doubles in the
// reply, where "_" is the mark of a mnemonic.
TEST_F(StatusNotifierTrayTest, RefusesAReplyLargerThanTheBusCarries) {
  if (Outer()) return;
  TrayLook look;
  MenuView menu;
  menu.kind = MenuKind::Menu;
  menu.items.assign(kMaxMenuItems, Item("long", std::string(7000, '_')));
  look.menu = std::move(menu);
  Result<std::unique_ptr<DesktopTrayIcon>> icon = tray_.add("long", look, reported_.callbacks());
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  std::string service = Registered();

  nlohmann::json whole = Await(host_->menu_layout(service));
  ASSERT_TRUE(whole.is_object()) << whole.dump().substr(0, 200);
  EXPECT_NE(whole.value("error", "").find("too large for the bus"), std::string::npos)
      << whole.dump();
  const gchar* no_names[] = {nullptr};
  gint32 one = 1;
  nlohmann::json first = Await(host_->menu_call(
      service, "GetGroupProperties",
      g_variant_new("(@ai^as)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &one, 1, sizeof(gint32)),
                    no_names)));
  ASSERT_TRUE(first.is_array()) << first.dump().substr(0, 200);
  EXPECT_EQ(first[0][0][1]["label"].get<std::string>().size(), 14000u);
  EXPECT_EQ(Await(host_->properties(service))["Id"], "long");
  EXPECT_EQ(host_->registered(), std::vector<std::string>{service});
}

TEST(StatusNotifierTrayWithoutABus, RefusesToAddAnIcon) {
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  StatusNotifierTray tray("com.example.app", "QMW Launcher");
  Result<std::unique_ptr<DesktopTrayIcon>> icon = tray.add("a", TrayLook{}, {});
  ASSERT_FALSE(icon.ok());
  EXPECT_TRUE(icon.error().message().starts_with("the session bus does not answer: "))
      << icon.error().message();
}

}  // namespace
}  // namespace hd::window
