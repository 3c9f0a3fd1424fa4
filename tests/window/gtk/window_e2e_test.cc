// The real window under a private X server: geometry, colours, the page's confinement,
// the bridge and the second start.
#include <future>
#include <regex>

#include "support/test_images.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

// Drives the launcher's real program from two sides. X tools run through `X` (xwininfo, xprop,
// xdotool, import) tell what the desktop sees, and scripts sent through `driver_` tell what the
// page sees; several tests compare the two. Tests that need just the outside start the program
// with StartWindow and keep its process, while the others call StartDriven before they touch
// `driver_`, Invoke or Url. Scripts that wait on the bridge hand their result to the last
// argument, the driver's `done` callback. Since the window, the page and the X server work on
// their own time, tests poll up to a deadline for what takes time.
class RealWindow : public WindowFixture {
 protected:
  // Calls the bridge and gives {ok: value} or {err: refusal}.
  nlohmann::json Invoke(const std::string& command, const nlohmann::json& args) {
    return invoke_bridge(*driver_, command, args);
  }

  // Asks the document itself for its address, so after a refused navigation an unchanged answer
  // comes from the page that is still loaded.
  std::string Url() { return driver_->execute("return location.href;").get<std::string>(); }
};

// Everything here is read from the X server, so the window is started without a WebDriver session.
TEST_F(RealWindow, OpensCentredAtItsSizeWithItsMinimumAndTheDarkBackground) {
  auto window = StartWindow({"--token-file", token_file_.string()}, "window.log");
  ASSERT_TRUE(window);
  std::vector<std::string> ids = FindWindows();
  // Exactly one window: the check also keeps front() below from being called on an empty list.
  ASSERT_EQ(ids.size(), 1u) << Log("window.log");
  const std::string& id = ids.front();

  std::optional<std::string> info = X({"xwininfo", "-id", id});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 1180"), std::string::npos) << *info;
  EXPECT_NE(info->find("Height: 740"), std::string::npos) << *info;
  // A 1400x900 screen without a window manager: centred is (110, 80).
  EXPECT_NE(info->find("Absolute upper-left X:  110"), std::string::npos) << *info;
  // Centred means half of what the window leaves free: (1400 - 1180) / 2 = 110 across and (900 -
  // 740) / 2 = 80 down. The two spaces before the number are xwininfo's own and part of the text
  // looked for.
  EXPECT_NE(info->find("Absolute upper-left Y:  80"), std::string::npos) << *info;

  // One xprop call reads both properties: the size hints the window gives to window managers, and
  // the theme variant GTK sets on a window that asks for dark decorations.
  std::optional<std::string> hints =
      X({"xprop", "-id", id, "WM_NORMAL_HINTS", "_GTK_THEME_VARIANT"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("minimum size: 960 by 600"), std::string::npos) << *hints;
  // A window that cannot be resized would state a maximum equal to its minimum, so the missing
  // maximum shows that the player can still enlarge it.
  EXPECT_EQ(hints->find("maximum size"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("\"dark\""), std::string::npos) << *hints;

  // One pixel near each corner, four in from the edges: the columns run from 0 to 1179 and the
  // rows from 0 to 739, so the far ones are 1179 - 4 = 1175 and 739 - 4 = 735.
  for (const char* point : {"1x1+4+4", "1x1+1175+4", "1x1+4+735", "1x1+1175+735"}) {
    SCOPED_TRACE(point);
    // The txt: output prints the pixel's colour in hex. Depth 8 keeps it at two digits a channel,
    // which the six-digit colour below relies on.
    std::optional<std::string> pixel =
        X({"import", "-window", id, "-depth", "8", "-crop", point, "txt:-"});
    ASSERT_TRUE(pixel);
    EXPECT_NE(pixel->find("#121315"), std::string::npos) << *pixel;
  }
  EXPECT_TRUE(window->running()) << Log("window.log");
}

TEST_F(RealWindow, ASecondStartRaisesTheFirstAndEndsAtOnce) {
  auto first = StartWindow({"--token-file", token_file_.string()}, "first.log");
  ASSERT_TRUE(first);
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u) << Log("first.log");

  // The second start gets other arguments than the first, among them a token file that does not
  // exist. It must still end with 0, so the test passes only if neither argument makes it fail or
  // open a window of its own.
  auto second = StartWindow({"--staging", "--token-file", "/nonexistent"}, "second.log");
  ASSERT_TRUE(second);
  // An empty result means that the time ran out, hence the check before `*code` is read.
  std::optional<int> code = second->wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << Log("second.log");
  // No time to wait is given, as the first window is known to be up. A count of one shows that the
  // first start neither closed its window nor opened another.
  EXPECT_EQ(FindWindows(std::chrono::milliseconds(0)).size(), 1u);
  EXPECT_TRUE(first->running());
  std::optional<std::string> focused = X({"xdotool", "getwindowfocus"});
  ASSERT_TRUE(focused);
  // Compared as numbers, so the line break at the end of xdotool's output makes no difference.
  EXPECT_EQ(std::stoull(*focused), std::stoull(ids.front()));
}

TEST_F(RealWindow, InjectsAFrozenHiddenBridgeOnlyIntoTheAppsPage) {
  StartDriven();
  EXPECT_EQ(Url(), "hearthdock://app/index.html");
  // Looks for the name in two ways, because they differ: Object.keys lists the window's own
  // enumerable properties, while for-in also walks its prototypes. The descriptor then tells how
  // the property itself was defined.
  nlohmann::json seen = driver_->execute(
      "const d = Object.getOwnPropertyDescriptor(window, '__hearthdock_ipc');"
      "let listed = false; for (const k in window) if (k === '__hearthdock_ipc') listed = true;"
      "return {type: typeof window.__hearthdock_ipc, keys: "
      "Object.keys(window).includes('__hearthdock_ipc'),"
      " listed, enumerable: d.enumerable, writable: d.writable, configurable: d.configurable,"
      " frozen: Object.isFrozen(window.__hearthdock_ipc),"
      " members: Object.keys(window.__hearthdock_ipc).sort()};");
  EXPECT_EQ(seen["type"], "object");
  EXPECT_EQ(seen["keys"], false);
  EXPECT_EQ(seen["listed"], false);
  EXPECT_EQ(seen["enumerable"], false);
  // Two separate protections: with writable and configurable false, a page script can neither
  // assign, delete nor redefine the property, and freezing keeps it from changing the members of
  // the object behind it.
  EXPECT_EQ(seen["writable"], false);
  EXPECT_EQ(seen["configurable"], false);
  EXPECT_EQ(seen["frozen"], true);
  // The exact list, sorted in the script so that the order of definition does not matter. A member
  // added to the bridge must be added here too.
  EXPECT_EQ(seen["members"], nlohmann::json::array({"callback", "invoke", "uncallback"}));
}

TEST_F(RealWindow, RefusesNavigationAwayAndNewWindows) {
  StartDriven();
  EXPECT_EQ(driver_->execute("return window.open('hearthdock://app/other') === null;"), true);
  // The window refuses what reaches its navigation rule; the engine itself refuses file:
  // and data: before any rule sees them, so those are checked after a refusal of the
  // window's that follows them.
  auto refused = [&] { return driver_->execute("return window.__refused_navigations || 0;"); };
  // Sends the page to `address` and waits for its count of refusals to rise above what it was
  // before, not to a fixed number, as the count grows from one address to the next. The count is
  // kept on the page's `window`: a navigation that went through would take it away, the wait would
  // run out and the result would be false.
  auto go = [&](const std::string& address) {
    const int before = refused().get<int>();
    driver_->execute("location.href = arguments[0]; return true;", {address});
    return driver_->wait_until("(window.__refused_navigations || 0) > " + std::to_string(before),
                               std::chrono::seconds(30));
  };
  for (const char* away : {"about:blank", "hearthdock://evil/index.html"}) {
    SCOPED_TRACE(away);
    ASSERT_TRUE(go(away)) << "the window's rule never refused it";
    EXPECT_EQ(Url(), "hearthdock://app/index.html");
  }
  // Setting location.href returns before the navigation is decided, so reading the address at once
  // could pass merely because nothing had happened yet. The second navigation, whose refusal can
  // be seen, gives the first its time.
  for (const char* away : {"file:///etc/hostname", "data:text/html,gone"}) {
    SCOPED_TRACE(away);
    driver_->execute("location.href = arguments[0]; return true;", {away});
    ASSERT_TRUE(go("hearthdock://evil/after"));
    EXPECT_EQ(Url(), "hearthdock://app/index.html");
  }
  EXPECT_EQ(driver_->execute("return typeof window.__hearthdock_ipc;"), "object");
}

TEST_F(RealWindow, AnswersEveryCallWithAValueOrAPlainRefusal) {
  StartDriven();
  // Three kinds of refusal are told apart: a command the launcher knows but does not grant ("not
  // allowed"), a name it does not know ("not found"), and a granted command with an argument of
  // the wrong type, here a number as `game` ("invalid args"). For cases with `ok` set,
  // `refusal_part` is not read.
  struct Case {
    const char* command;
    nlohmann::json args;
    bool ok;
    const char* refusal_part;
  } cases[] = {
      {"app:name", nlohmann::json::object(), true, ""},
      {"window:title", nlohmann::json::object(), true, ""},
      {"window:set_title", {{"title", "x"}}, false, "not allowed"},
      {"dialog:message", {{"message", "x"}}, false, "not allowed"},
      {"process:exit", {{"code", 0}}, false, "not allowed"},
      {"no_such_command", nlohmann::json::object(), false, "not found"},
      {"start_install", {{"game", 1}}, false, "invalid args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    nlohmann::json answer = Invoke(c.command, c.args);
    if (c.ok) {
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    } else {
      // ASSERT rather than EXPECT, since the lines below read `err` as a string, which throws when
      // it is missing.
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      // The page's promise is rejected with a plain string, not with an Error object, and callers
      // may show it as it is.
      EXPECT_EQ(answer["type"], "string");
      EXPECT_NE(answer["err"].get<std::string>().find(c.refusal_part), std::string::npos)
          << answer.dump();
    }
  }
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);
  EXPECT_EQ(Invoke("window:title", nlohmann::json::object())["ok"], product().name);
}

// The channel's answer reaches each frame as text, the message of its refusal: WebKit reads
// a value answer in the engine context it shares when it sends it, which it replaces after
// ten quiet seconds, so a value made for a call held through them (the event poll) would
// be read across two engines, and the launcher went down with it.
TEST_F(RealWindow, RefusesCallsFromEveryFrameButTheAppPagesTopFrame) {
  StartDriven();
  // A sandboxed frame (an origin of its own) and a blank one of the page's origin; both
  // reach the message channel, neither has the top frame's key.
  driver_->execute(
      "const sandboxed = document.createElement('iframe');"
      "sandboxed.setAttribute('sandbox', 'allow-scripts'); sandboxed.srcdoc = '<p>child</p>';"
      "document.body.appendChild(sandboxed);"
      "document.body.appendChild(document.createElement('iframe'));"
      "return true;");
  ASSERT_TRUE(driver_->wait_until("window.frames.length === 2", std::chrono::seconds(10)));
  // Goes straight to the message channel, since these frames have no bridge object to call. Were a
  // call let through, the script would give `resolved` instead of `answer`, and the comparison
  // below would fail.
  const std::string post =
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.hearthdock.postMessage(arguments[0])"
      ".then((value) => done({resolved: String(value)}),"
      "      (error) => done({answer: JSON.parse(error.message)}));";
  const nlohmann::json refused = {{"err", "Only the launcher's own page may call it."}};
  // Frames are numbered in document order: 0 is the sandboxed one, 1 the blank one.
  for (int frame : {0, 1}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(driver_->switch_to_frame(frame));
    // A call without a key, a poll without a key and a call with a wrong key. All three must get
    // the same words, so the answer does not tell a caller whether its key was missing or wrong.
    for (const nlohmann::json& message :
         {nlohmann::json{{"command", "app:name"}, {"args", nlohmann::json::object()}},
          nlohmann::json{{"poll", true}},
          nlohmann::json{{"key", "guessed"}, {"command", "app:name"}}}) {
      SCOPED_TRACE(message.dump());
      nlohmann::json got = driver_->execute_async(post, nlohmann::json::array({message}));
      EXPECT_EQ(got["answer"], refused) << got.dump();
    }
    EXPECT_EQ(driver_->execute("return typeof window.__hearthdock_ipc;"), "undefined");
    // Back to the top document: WebDriver counts frames from the current one, so without this step
    // frame 1 would be looked up inside frame 0, and the Invoke after the loop would run in a
    // frame without a bridge.
    ASSERT_TRUE(driver_->switch_to_frame(nullptr));
  }
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);

  // A new document of the page gets a key of its own and keeps its bridge.
  driver_->execute("location.reload(); return true;");
  // The old document is "complete" as well, so that state alone could be met before the reload
  // begins. The old one has two frames and the new one none, which tells them apart.
  ASSERT_TRUE(
      driver_->wait_until("document.readyState === 'complete' && window.frames.length === 0",
                          std::chrono::seconds(30)));
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);
}

// The number after `label` in xwininfo's report.
int Geometry(const std::string& info, const std::string& label) {
  // The first place where `label` stands counts, and -1 means that it is absent. std::stoi skips
  // leading blanks: with the label "Absolute upper-left X: ", the line "Absolute upper-left X:
  // 110" leaves " 110" and gives 110.
  std::size_t at = info.find(label);
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + label.size()));
}

TEST_F(RealWindow, AnswersTheWindowQueriesWithTheWindowsRealState) {
  StartDriven();
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u);
  std::optional<std::string> window = X({"xwininfo", "-id", ids.front()});
  std::optional<std::string> screen = X({"xwininfo", "-root"});
  ASSERT_TRUE(window && screen);
  nlohmann::json size = {{"width", Geometry(*window, "Width: ")},
                         {"height", Geometry(*window, "Height: ")}};
  nlohmann::json position = {{"x", Geometry(*window, "Absolute upper-left X: ")},
                             {"y", Geometry(*window, "Absolute upper-left Y: ")}};
  // Ties the measured size to known numbers first. Otherwise a label missing from the report would
  // carry -1 into the comparisons below.
  EXPECT_EQ(size, (nlohmann::json{{"width", 1180}, {"height", 740}}));
  nlohmann::json monitor_size = {{"width", Geometry(*screen, "Width: ")},
                                 {"height", Geometry(*screen, "Height: ")}};

  // Gives the command's value. A refusal is recorded as a failure and yields null, because `[]` on
  // a JSON object without that key adds a null, so the remaining queries are still checked.
  auto value = [&](const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    nlohmann::json answer = Invoke(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << " " << answer.dump();
    return answer["ok"];
  };
  // Without a window manager the window has no frame: inside and outside agree.
  EXPECT_EQ(value("window:inner_size"), size);
  EXPECT_EQ(value("window:outer_size"), size);
  EXPECT_EQ(value("webview:webview_size"), size);
  EXPECT_EQ(value("window:inner_position"), position);
  EXPECT_EQ(value("window:outer_position"), position);
  // Measured within the window, not on the screen: the view starts at the window's own corner.
  EXPECT_EQ(value("webview:webview_position"), (nlohmann::json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(value("window:scale_factor"), 1);
  EXPECT_EQ(value("window:is_maximized"), false);
  EXPECT_EQ(value("window:is_minimized"), false);
  EXPECT_EQ(value("window:is_fullscreen"), false);
  EXPECT_EQ(value("window:is_visible"), true);
  EXPECT_EQ(value("window:is_resizable"), true);
  EXPECT_EQ(value("window:is_closable"), true);
  EXPECT_EQ(value("window:theme"), "dark");
  EXPECT_EQ(value("window:get_all_windows"), nlohmann::json::array({"main"}));

  // The test display has a single monitor as large as the root window, so the current, the
  // primary, the listed one and the one at (10, 10) must all be the same object.
  nlohmann::json monitor = value("window:current_monitor");
  EXPECT_EQ(monitor["size"], monitor_size) << monitor.dump();
  EXPECT_EQ(monitor["position"], (nlohmann::json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["scaleFactor"], 1.0);
  EXPECT_EQ(value("window:primary_monitor"), monitor);
  EXPECT_EQ(value("window:available_monitors"), nlohmann::json::array({monitor}));
  EXPECT_EQ(value("window:monitor_from_point", {{"x", 10}, {"y", 10}}), monitor);
  // With a screen 1400 wide, x = 5000 lies on no monitor. The answer is null, not the nearest
  // monitor.
  EXPECT_TRUE(value("window:monitor_from_point", {{"x", 5000}, {"y", 10}}).is_null());
  // Nothing in this test places the pointer, so only the form of the answer can be checked.
  nlohmann::json pointer = value("window:cursor_position");
  EXPECT_TRUE(pointer["x"].is_number() && pointer["y"].is_number()) << pointer.dump();

  // The window's label is "main", as the list above shows. A query for another label is refused
  // instead of being answered for the main window.
  EXPECT_EQ(Invoke("window:inner_size", {{"label", "settings"}})["err"], "window not found");
  EXPECT_EQ(Invoke("window:set_size", {{"value", size}})["err"],
            "window:set_size not allowed: the launcher does not grant this command");
}

TEST_F(RealWindow, KeepsThePagesDataWithoutMarkingItsSchemeSecure) {
  StartDriven();
  EXPECT_EQ(driver_->execute("return window.isSecureContext;"), true);
  // Not a private view: what the page stores lands in the data folder named after the
  // program's identifier.
  driver_->execute("localStorage.setItem('kept', 'yes'); return true;");
  Path kept = home_ / "local-share" / product().ids.bundleIdentifier;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // setItem returns before the engine has written to disk, so the folder may appear later. The
  // test looks for the folder, not for the stored value.
  while (!std::filesystem::exists(kept) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

TEST_F(RealWindow, ShowsThePagesMenuBarAndReportsTheChosenItem) {
  StartDriven();
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u);
  // Builds the menu in two calls: `menu:new` answers with a list whose first element is the menu's
  // number, and `menu:set_as_window_menu` takes that number. The final catch matters: without it a
  // refused call would never reach `done`, and the test would end in a script timeout without the
  // reason.
  nlohmann::json made = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const ipc = window.__hearthdock_ipc; window.chosen = [];"
      "const heard = ipc.callback((id) => window.chosen.push(id));"
      "(async () => {"
      "  const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: heard, options: {"
      "    items: [{text: 'Game', items: [{text: 'Play', id: 'play', handler: heard}]}]}});"
      "  done({replaced: await ipc.invoke('menu:set_as_window_menu', {rid: menu})});"
      "})().catch((e) => done({error: String(e)}));");
  ASSERT_FALSE(made.contains("error")) << made.dump();
  // The window had no menu bar before, so there is none to report as replaced.
  EXPECT_TRUE(made["replaced"].is_null()) << made.dump();
  // The bar takes its height from the view.
  ASSERT_TRUE(driver_->wait_until("window.innerHeight < 740", std::chrono::seconds(10)));
  nlohmann::json inner = Invoke("window:inner_size", nlohmann::json::object())["ok"];
  EXPECT_LT(inner["height"].get<int>(), 740) << inner.dump();
  // The bar lies inside the window: the inner height shrinks while the outer one stays at 740.
  EXPECT_EQ(Invoke("window:outer_size", nlohmann::json::object())["ok"]["height"], 740);

  // Open "Game" on the bar and choose its first item from the keyboard: the events reach
  // the window in this order, the menu holding the keyboard once open.
  X({"xdotool", "mousemove", "--window", ids.front(), "20", "10", "click", "1", "key", "Down",
     "Return"});
  // The same callback is given to the menu and to the item, so the test looks for 'play' among
  // what was heard and does not demand an exact list.
  EXPECT_TRUE(driver_->wait_until("window.chosen.includes('play')", std::chrono::seconds(10)))
      << driver_->execute("return window.chosen;").dump();

  // A new document starts without the old page's bar.
  driver_->execute("location.reload(); return true;");
  // `chosen` being undefined proves that this is the new document, and the view being back at 740
  // proves that the bar is gone.
  EXPECT_TRUE(
      driver_->wait_until("document.readyState === 'complete' && window.chosen === undefined && "
                          "window.innerHeight === 740",
                          std::chrono::seconds(30)));
}

TEST_F(RealWindow, ShowsAMenuItemsIconBesideItsText) {
  StartDriven();
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u);
  // A 16-pixel icon (the menus' size, so shown unscaled) in a colour no theme uses.
  std::vector<std::uint8_t> magenta;
  // 16 x 16 = 256 opaque pixels of four bytes each, red and blue full and green zero.
  for (int i = 0; i < 16 * 16; ++i) magenta.insert(magenta.end(), {255, 0, 255, 255});
  // The PNG goes to the page as a list of numbers, since its bytes are not valid UTF-8 text and
  // could not travel as a JSON string.
  nlohmann::json bytes = nlohmann::json::array();
  for (unsigned char byte : png_file(magenta, 16, 16)) bytes.push_back(byte);
  nlohmann::json made = driver_->execute_async(
      "const done = arguments[arguments.length - 1]; const bytes = arguments[0];"
      "const ipc = window.__hearthdock_ipc; const heard = ipc.callback(() => {});"
      "(async () => {"
      "  const icon = await ipc.invoke('image:from_bytes', {bytes});"
      "  const [menu] = await ipc.invoke('menu:new', {kind: 'Menu', handler: heard, options: {"
      "    items: [{text: 'Game', items: [{text: 'Play', id: 'play', icon, handler: heard}]}]}});"
      "  done({replaced: await ipc.invoke('menu:set_as_window_menu', {rid: menu})});"
      "})().catch((e) => done({error: String(e)}));",
      nlohmann::json::array({bytes}));
  ASSERT_FALSE(made.contains("error")) << made.dump();
  ASSERT_TRUE(driver_->wait_until("window.innerHeight < 740", std::chrono::seconds(10)));

  // The screen's magenta pixels, left to right: their count and the leftmost column.
  Path shot = home_ / "screen.rgb";
  // The file is bare pixels, three bytes each, row after row of 1400. Offset 4203 is pixel 4203 /
  // 3 = 1401, so column 1401 % 1400 = 1 of the second row. A failed capture gives a count of -1,
  // which satisfies neither the check for 0 nor the wait for 256.
  auto magenta_on_screen = [&]() -> std::pair<int, int> {
    if (!X({"import", "-window", "root", "-depth", "8", "rgb:" + shot.string()})) return {-1, 0};
    std::string pixels = read_text(shot);
    int count = 0, leftmost = 1 << 30;
    for (std::size_t at = 0; at + 2 < pixels.size(); at += 3) {
      // The length is passed because the colour's middle byte is zero, where a plain C string
      // would end.
      if (pixels.compare(at, 3, "\xff\x00\xff", 3) == 0) {
        ++count;
        leftmost = std::min(leftmost, static_cast<int>(at / 3 % 1400));
      }
    }
    return {count, leftmost};
  };
  // Checked before the menu opens, so magenta found later can come from nothing but the icon.
  EXPECT_EQ(magenta_on_screen().first, 0);
  X({"xdotool", "mousemove", "--window", ids.front(), "20", "10", "click", "1"});
  std::pair<int, int> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A capture may catch the menu before it is fully drawn, hence the wait for all 256 pixels.
  // `seen` is assigned in the condition and holds the last capture when the loop ends, on success
  // or at the deadline.
  while ((seen = magenta_on_screen()).first < 16 * 16 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The whole icon shows in the open menu, at the item's left where its text follows.
  EXPECT_EQ(seen.first, 16 * 16);
  nlohmann::json origin = Invoke("window:outer_position", nlohmann::json::object())["ok"];
  // From a screen column to one within the window: with the window at x = 110, an icon that begins
  // at column 130 stands 20 pixels in.
  int left_in_window = seen.second - origin["x"].get<int>();
  EXPECT_GE(left_in_window, 0);
  EXPECT_LT(left_in_window, 40) << "the icon stands " << left_in_window << " pixels in";
}

// The pixels travel as Base64 text; the page gets its array of numbers, decoded by the
// bridge's own copies of what it calls.
TEST_F(RealWindow, HandsThePageAnImagesPixelsAsItsArrayOfNumbers) {
  StartDriven();
  // The page's atob and charCodeAt are replaced just for the `image:rgba` call: a bridge that used
  // them would throw or give zeros. The finally block puts them back before the result is
  // compared. The pattern (i * 7) % 256 runs through all 256 byte values before it repeats, as 7
  // and 256 share no factor, and 64 x 64 x 4 = 16384 bytes hold it 64 times, so a value that
  // decodes wrongly shows.
  nlohmann::json got = driver_->execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const ipc = window.__hearthdock_ipc;
    (async () => { try {
      const rgba = [];
      for (let i = 0; i < 64 * 64 * 4; i += 1) rgba.push((i * 7) % 256);
      const rid = await ipc.invoke('image:new', {rgba, width: 64, height: 64});
      const saved = {atob: window.atob, charCodeAt: String.prototype.charCodeAt};
      window.atob = () => { throw new Error('atob was replaced'); };
      String.prototype.charCodeAt = () => 0;
      let pixels;
      try {
        pixels = await ipc.invoke('image:rgba', {rid});
      } finally {
        window.atob = saved.atob;
        String.prototype.charCodeAt = saved.charCodeAt;
      }
      done({array: Array.isArray(pixels), length: pixels.length,
            same: pixels.every((value, i) => value === rgba[i])});
    } catch (error) { done({error: '' + error}); } })();
  )js");
  EXPECT_EQ(got, (nlohmann::json{{"array", true}, {"length", 64 * 64 * 4}, {"same", true}}));
}

TEST_F(RealWindow, DeliversEventsToEveryListenerAndDropsUnlistened) {
  StartDriven();
  // Two listeners hear the first 'ping'; after `b` stops listening, only `a` hears the second, and
  // 'other' has no listener. Handler 999 was not given out by ipc.callback, and listening with it
  // must not disturb the rest. The pauses are needed because events do not arrive with the answer
  // to `event:emit`: without the first one, `b` might be gone before its event came.
  nlohmann::json got = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const ipc = window.__hearthdock_ipc; const seen = [];"
      "const a = ipc.callback((e) => seen.push(['a', e]));"
      "const b = ipc.callback((e) => seen.push(['b', e]));"
      "(async () => {"
      "  const ia = await ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, "
      "handler: a});"
      "  const ib = await ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, "
      "handler: b});"
      "  await ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, handler: 999});"
      "  await ipc.invoke('event:emit', {event: 'ping', payload: {n: 1}});"
      "  await new Promise((r) => setTimeout(r, 300));"
      "  await ipc.invoke('event:unlisten', {event: 'ping', eventId: ib});"
      "  await ipc.invoke('event:emit', {event: 'ping', payload: {n: 2}});"
      "  await ipc.invoke('event:emit', {event: 'other', payload: {n: 3}});"
      "  await new Promise((r) => setTimeout(r, 300));"
      "  done({ia, ib, seen});"
      "})().catch((e) => done({error: String(e)}));");
  ASSERT_FALSE(got.contains("error")) << got.dump();
  // Order counts: `a` listened first and is called first. The ids are those that `event:listen`
  // returned. json::array is required, since a plain braced list of pairs that begin with a string
  // would become an object with the keys "a" and "b".
  nlohmann::json expected = nlohmann::json::array({
      {"a", {{"event", "ping"}, {"id", got["ia"]}, {"payload", {{"n", 1}}}}},
      {"b", {{"event", "ping"}, {"id", got["ib"]}, {"payload", {{"n", 1}}}}},
      {"a", {{"event", "ping"}, {"id", got["ia"]}, {"payload", {{"n", 2}}}}},
  });
  EXPECT_EQ(got["seen"], expected) << got.dump();
}

// A page script that replaces what the bridge calls (JSON.stringify and toJSON, which get
// the message, the promise, map, array, function and text built-ins, the channel's
// postMessage) neither sees the key nor stops the calls and the events.
TEST_F(RealWindow, ThePagesReplacedBuiltInsNeitherSeeTheKeyNorStopTheCalls) {
  StartDriven();
  // Works in two rounds, each with one event and one call. In the first the replacements pass
  // everything on and record in `leaks` what holds a key; in the second they throw. `apply` and
  // `own` are taken beforehand so that the recorder does not run through what it watches. The
  // test's awaits keep working while `then` is broken, because await on a native promise does not
  // call it. restore() runs on success and on failure, before `done`, so the driver meets the
  // original built-ins. It deletes toJSON and the channel's postMessage, which were laid over what
  // was there.
  nlohmann::json got = driver_->execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const ipc = window.__hearthdock_ipc;
    const apply = Reflect.apply;
    const own = Object.prototype.hasOwnProperty;
    const channel = window.webkit.messageHandlers.hearthdock;
    const saved = {
      stringify: JSON.stringify, then: Promise.prototype.then, reject: Promise.reject,
      get: Map.prototype.get, set: Map.prototype.set, delete: Map.prototype.delete,
      iterator: Array.prototype[Symbol.iterator], call: Function.prototype.call,
      apply: Function.prototype.apply, bind: Function.prototype.bind, reflect: Reflect.apply,
      String: window.String, post: channel.postMessage, hasOwn: Object.prototype.hasOwnProperty,
    };
    const leaks = [];
    const note = (value) => {
      if (typeof value === 'string' && value.indexOf('"key"') !== -1) leaks.push(value);
      if (value !== null && typeof value === 'object' && apply(own, value, ['key'])) {
        leaks.push('an object holding the key');
      }
    };
    const broken = (name) => function () { throw new Error(name + ' was replaced'); };
    const restore = () => {
      JSON.stringify = saved.stringify;
      delete Object.prototype.toJSON;
      Promise.prototype.then = saved.then;
      Promise.reject = saved.reject;
      Map.prototype.get = saved.get;
      Map.prototype.set = saved.set;
      Map.prototype.delete = saved.delete;
      Array.prototype[Symbol.iterator] = saved.iterator;
      Function.prototype.call = saved.call;
      Function.prototype.apply = saved.apply;
      Function.prototype.bind = saved.bind;
      Reflect.apply = saved.reflect;
      window.String = saved.String;
      Object.prototype.hasOwnProperty = saved.hasOwn;
      delete channel.postMessage;
    };
    // Resolves the next time `ping` arrives through a handler registered now.
    const nextPing = () => new Promise((resolve) => {
      const handler = ipc.callback((event) => { ipc.uncallback(handler); resolve(event.payload); });
      ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, handler});
    });
    // Caught inside: once `then` is replaced, no handler can be added to this promise. The
    // built-ins are replaced once the driver has taken this script's return.
    (async () => { try {
      await null;
      // First whatever would be handed the message: each call and the poll that follows an
      // event are made while they watch.
      JSON.stringify = function (value, replacer, space) {
        note(value);
        const text = apply(saved.stringify, JSON, [value, replacer, space]);
        note(text);
        return text;
      };
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true, writable: true,
        value: function () { note(this); return this; },
      });
      channel.postMessage = function (text) { note(text); return apply(saved.post, channel, [text]); };
      const watched = nextPing();
      await ipc.invoke('event:emit', {event: 'ping', payload: {n: 1}});
      const first = await watched;
      const watchedName = await ipc.invoke('app:name', {});
      restore();

      // Then whatever the bridge calls, broken.
      JSON.stringify = broken('stringify');
      Promise.prototype.then = broken('then');
      Promise.reject = broken('reject');
      Map.prototype.get = broken('get');
      Map.prototype.set = broken('set');
      Map.prototype.delete = broken('delete');
      Array.prototype[Symbol.iterator] = broken('iterator');
      Function.prototype.call = broken('call');
      Function.prototype.apply = broken('apply');
      Function.prototype.bind = broken('bind');
      Reflect.apply = broken('Reflect.apply');
      window.String = broken('String');
      Object.prototype.hasOwnProperty = broken('hasOwnProperty');
      channel.postMessage = broken('postMessage');
      const arrived = nextPing();
      await ipc.invoke('event:emit', {event: 'ping', payload: {n: 2}});
      const second = await arrived;
      const name = await ipc.invoke('app:name', {});
      let refusal = null;
      try {
        await ipc.invoke('no:such_command', {});
      } catch (error) {
        refusal = typeof error;
      }
      restore();
      done({leaks, heard: [first, second], names: [watchedName, name], refusal});
    } catch (error) { restore(); done({error: '' + error, leaks}); } })();
  )js");
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["leaks"], nlohmann::json::array()) << got.dump();
  // n = 1 was heard while the built-ins were watched, n = 2 while they were broken.
  EXPECT_EQ(got["heard"], nlohmann::json::parse(R"([{"n": 1}, {"n": 2}])")) << got.dump();
  EXPECT_EQ(got["names"], nlohmann::json::array({product().name, product().name})) << got.dump();
  // The unknown command must still be rejected with text although window.String throws at that
  // moment. Had the call succeeded, `refusal` would have stayed null.
  EXPECT_EQ(got["refusal"], "string") << got.dump();
}

TEST_F(RealWindow, StartsUpAgainstTheStudioWithoutAPolicyViolation) {
  StartDriven();
  // The start-up's calls have been answered once the page shows the studio's library.
  ASSERT_TRUE(driver_->wait_until("document.querySelector('.library button[data-game]') !== null",
                                  std::chrono::seconds(60)))
      << driver_->execute("return document.body.innerText;").dump();
  EXPECT_EQ(Url(), "hearthdock://app/index.html");
  // Read only after the library is shown: before that, an empty record could just mean that the
  // page had not got far.
  EXPECT_EQ(driver_->execute("return window.__hearthdock_test_violations;"),
            nlohmann::json::array());
  // The record does see violations: an inline script is refused.
  driver_->execute(
      "const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';"
      "document.head.appendChild(s); return true;");
  // An inline script runs as soon as it is inserted, so if the policy let it through, the variable
  // would already be set. The violation is reported a little later, hence the wait that follows.
  EXPECT_EQ(driver_->execute("return window.inlineRan === undefined;"), true);
  EXPECT_TRUE(driver_->wait_until("window.__hearthdock_test_violations.length === 1",
                                  std::chrono::seconds(10)))
      << driver_->execute("return window.__hearthdock_test_violations;").dump();
}

TEST_F(RealWindow, OpensTheFolderPickerAndAnswersNullWhenClosed) {
  StartDriven();
  // Made beforehand so that `defaultPath` names a folder that exists.
  std::filesystem::create_directories(home_ / "games");
  // The call is answered only once the picker closes, so it waits on a thread of its own while
  // this one finds and closes the picker. Until the answer is in, this thread keeps off `driver_`
  // and uses X tools alone.
  auto answered = std::async(std::launch::async, [&] {
    return Invoke("dialog:open", {{"options",
                                   {{"directory", true},
                                    {"title", "Pick a test folder"},
                                    {"defaultPath", (home_ / "games").string()}}}});
  });
  std::optional<std::string> picker;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!picker && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> found =
        X({"xdotool", "search", "--onlyvisible", "--name", "^Pick a test folder$"});
    // xdotool prints one id a line and the first is taken. Without a line break, find gives npos
    // and substr keeps the whole text.
    if (found && !found->empty()) picker = found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(picker) << "no picker window appeared";
  // Without a window manager the keyboard follows the pointer.
  X({"xdotool", "mousemove", "--window", *picker, "40", "40"});
  X({"xdotool", "key", "Escape"});
  // Waits with a limit before get(), which would block for as long as the picker stayed open.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  nlohmann::json answer = answered.get();
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  // Closing the picker is an answer, not a refusal: `ok` is there and holds null.
  EXPECT_TRUE(answer["ok"].is_null()) << answer.dump();
}

}  // namespace
}  // namespace hd::testing
