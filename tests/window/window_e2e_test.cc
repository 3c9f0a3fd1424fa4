// The real window under a private X server: geometry, colours, the page's confinement,
// the bridge and the second start.
#include <future>
#include <regex>

#include "window_fixture.h"

namespace hd::testing {
namespace {

// Runs the built program on an X display and checks it from outside and from within its page.
// Tests of the window itself start it with StartWindow and question the X server through
// command-line tools. Tests of the page call StartDriven first, which starts the program through
// WebDriver and fills driver_; Invoke and Url use that session and need it open. Invoke turns a
// refused call into plain data, so a test can compare refusals as it compares values.
class RealWindow : public WindowFixture {
 protected:
  // The program under WebDriver; the page has loaded and the bridge is there.
  void StartDriven() {
    // The order matters: the driver has to run before a session can be asked of it, and the
    // session is what starts the program. Each step dereferences what the one before it made, so a
    // failure ends the helper at once.
    driver_ = WebDriver::start(ChildEnvironment(), home_ / "driver.log");
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->new_session(HEARTHDOCK_WINDOW_PROGRAM,
                                     {"--automation", "--token-file", token_file_.string()}))
        << driver_->last_error << "\n" << Log("driver.log");
    ASSERT_TRUE(driver_->wait_until("document.readyState === 'complete'", std::chrono::seconds(60)));
  }

  // Calls the bridge and gives {ok: value} or {err: refusal}.
  nlohmann::json Invoke(const std::string& command, const nlohmann::json& args) {
    // WebDriver adds its own callback as the last script argument, and the script is over when
    // that is called. A rejection goes through the same callback as data. The type is taken from
    // the original error, since String() would make a string of anything.
    return driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__hearthdock_ipc.invoke(arguments[0], arguments[1])"
        ".then((ok) => done({ok}), (err) => done({err: String(err), type: typeof err}));",
        {command, args});
  }

  std::string Url() { return driver_->execute("return location.href;").get<std::string>(); }

  std::unique_ptr<WebDriver> driver_;
};

TEST_F(RealWindow, OpensCentredAtItsSizeWithItsMinimumAndTheDarkBackground) {
  auto window = StartWindow({"--token-file", token_file_.string()}, "window.log");
  ASSERT_TRUE(window);
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u) << Log("window.log");
  const std::string& id = ids.front();

  std::optional<std::string> info = X({"xwininfo", "-id", id});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 1180"), std::string::npos) << *info;
  EXPECT_NE(info->find("Height: 740"), std::string::npos) << *info;
  // A 1400x900 screen without a window manager: centred is (110, 80).
  EXPECT_NE(info->find("Absolute upper-left X:  110"), std::string::npos) << *info;
  // (1400 - 1180) / 2 = 110 from the left and (900 - 740) / 2 = 80 from the top.
  EXPECT_NE(info->find("Absolute upper-left Y:  80"), std::string::npos) << *info;

  std::optional<std::string> hints = X({"xprop", "-id", id, "WM_NORMAL_HINTS", "_GTK_THEME_VARIANT"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("minimum size: 960 by 600"), std::string::npos) << *hints;
  // A maximum size among the hints would limit resizing, and this window has to be free to grow.
  EXPECT_EQ(hints->find("maximum size"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("\"dark\""), std::string::npos) << *hints;

  // One pixel near each corner, four pixels in from both edges: for a width of 1180 the last
  // column is 1179, so 1175 mirrors 4, and 735 does so for a height of 740. An edge left unpainted
  // on one side would show.
  for (const char* point : {"1x1+4+4", "1x1+1175+4", "1x1+4+735", "1x1+1175+735"}) {
    SCOPED_TRACE(point);
    // The txt format writes each pixel as a line of text, and a depth of 8 gives two hex digits to
    // a channel, which the search for the colour below relies on.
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

  // The arguments differ from the first start's and the token file does not exist. The second
  // start must still end with 0, so raising the first window cannot depend on them.
  auto second = StartWindow({"--staging", "--token-file", "/nonexistent"}, "second.log");
  ASSERT_TRUE(second);
  std::optional<int> code = second->wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << Log("second.log");
  EXPECT_EQ(FindWindows(std::chrono::milliseconds(0)).size(), 1u);
  EXPECT_TRUE(first->running());
  std::optional<std::string> focused = X({"xdotool", "getwindowfocus"});
  ASSERT_TRUE(focused);
  // Compared as numbers, so the line end that xdotool prints does not count.
  EXPECT_EQ(std::stoull(*focused), std::stoull(ids.front()));
}

TEST_F(RealWindow, InjectsAFrozenHiddenBridgeOnlyIntoTheAppsPage) {
  StartDriven();
  EXPECT_EQ(Url(), "hearthdock://app/index.html");
  // Object.keys lists the window's own enumerable properties and for-in the inherited ones too, so
  // both are tried. The descriptor also shows that the bridge is an own property of the window.
  nlohmann::json seen = driver_->execute(
      "const d = Object.getOwnPropertyDescriptor(window, '__hearthdock_ipc');"
      "let listed = false; for (const k in window) if (k === '__hearthdock_ipc') listed = true;"
      "return {type: typeof window.__hearthdock_ipc, keys: Object.keys(window).includes('__hearthdock_ipc'),"
      " listed, enumerable: d.enumerable, writable: d.writable, configurable: d.configurable,"
      " frozen: Object.isFrozen(window.__hearthdock_ipc),"
      " members: Object.keys(window.__hearthdock_ipc).sort()};");
  EXPECT_EQ(seen["type"], "object");
  EXPECT_EQ(seen["keys"], false);
  EXPECT_EQ(seen["listed"], false);
  EXPECT_EQ(seen["enumerable"], false);
  // Not writable and not configurable keeps the name bound to this object; frozen, checked below,
  // keeps the object's members from being replaced.
  EXPECT_EQ(seen["writable"], false);
  EXPECT_EQ(seen["configurable"], false);
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["members"], nlohmann::json::array({"callback", "invoke", "uncallback"}));
}

TEST_F(RealWindow, RefusesNavigationAwayAndNewWindows) {
  StartDriven();
  // window.open gives null when no window was made. The address is under the app's own scheme and
  // host, so it is the new window that is refused and not the target.
  EXPECT_EQ(driver_->execute("return window.open('hearthdock://app/other') === null;"), true);
  // The third address keeps the app's scheme and changes only the host, so a check of the scheme
  // alone would not pass.
  for (const char* away : {"about:blank", "file:///etc/hostname", "hearthdock://evil/index.html",
                           "data:text/html,gone"}) {
    SCOPED_TRACE(away);
    driver_->execute("location.href = arguments[0]; return true;", {away});
    // A refused navigation leaves nothing to wait for, so the test allows time in which a
    // permitted one would have changed the address.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(Url(), "hearthdock://app/index.html");
  }
  EXPECT_EQ(driver_->execute("return typeof window.__hearthdock_ipc;"), "object");
}

TEST_F(RealWindow, AnswersEveryCallWithAValueOrAPlainRefusal) {
  StartDriven();
  struct Case {
    const char* command;
    nlohmann::json args;
    bool ok;
    // A part of the expected refusal, which tells the causes apart: a command that is not granted,
    // one that does not exist, and one whose arguments do not fit, as with a number for the game.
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
      // Ends the test on a missing refusal, because the lines below read it as a string.
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      EXPECT_EQ(answer["type"], "string");
      EXPECT_NE(answer["err"].get<std::string>().find(c.refusal_part), std::string::npos)
          << answer.dump();
    }
  }
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);
  EXPECT_EQ(Invoke("window:title", nlohmann::json::object())["ok"], product().name);
}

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
  // The frames are chosen by index below, so both have to be there first.
  ASSERT_TRUE(driver_->wait_until("window.frames.length === 2", std::chrono::seconds(10)));
  // Posts straight to WebKit's message handler, because these frames have no bridge to call. The
  // refusal comes back as a normal answer; a rejected promise would land under "error" and fail
  // the comparison.
  const std::string post =
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.hearthdock.postMessage(arguments[0])"
      ".then((answer) => done({answer}), (error) => done({error: String(error)}));";
  const nlohmann::json refused = {{"err", "Only the launcher's own page may call it."}};
  // Indices follow the order of insertion: 0 is the sandboxed frame, 1 the blank one.
  for (int frame : {0, 1}) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(driver_->switch_to_frame(frame));
    // A call without a key, a poll without a key and a call with a wrong key all have to get the
    // same refusal.
    for (const nlohmann::json& message :
         {nlohmann::json{{"command", "app:name"}, {"args", nlohmann::json::object()}},
          nlohmann::json{{"poll", true}},
          nlohmann::json{{"key", "guessed"}, {"command", "app:name"}}}) {
      SCOPED_TRACE(message.dump());
      // The explicit array makes the message arrive as the script's first argument; plain braces
      // around a single json value may copy it instead of wrapping it, depending on the compiler.
      nlohmann::json got = driver_->execute_async(post, nlohmann::json::array({message}));
      EXPECT_EQ(got["answer"], refused) << got.dump();
    }
    EXPECT_EQ(driver_->execute("return typeof window.__hearthdock_ipc;"), "undefined");
    // Back to the top document: the next index counts from there, and the bridge used after the
    // loop exists only there.
    ASSERT_TRUE(driver_->switch_to_frame(nullptr));
  }
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);

  // A new document of the page gets a key of its own and keeps its bridge.
  driver_->execute("location.reload(); return true;");
  // The old document may still report itself complete just after the reload is asked for. It has
  // two frames and the new one has none, so the frame count tells which of them is answering.
  ASSERT_TRUE(
      driver_->wait_until("document.readyState === 'complete' && window.frames.length === 0",
                          std::chrono::seconds(30)));
  EXPECT_EQ(Invoke("app:name", nlohmann::json::object())["ok"], product().name);
}

TEST_F(RealWindow, DeliversEventsToEveryListenerAndDropsUnlistened) {
  StartDriven();
  // Two listeners hear "ping", and a third names handler 999, for which the script registers no
  // callback; it must not disturb the others. The first pause lets the first event arrive before b
  // stops listening, and the second lets the later ones arrive before the result is read.
  nlohmann::json got = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const ipc = window.__hearthdock_ipc; const seen = [];"
      "const a = ipc.callback((e) => seen.push(['a', e]));"
      "const b = ipc.callback((e) => seen.push(['b', e]));"
      "(async () => {"
      "  const ia = await ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, handler: a});"
      "  const ib = await ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'}, handler: b});"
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
  // The first ping reaches a and b in the order they listened, the second only a, and "other"
  // nobody. Each event carries the id its own listen call returned, so the ids are taken from the
  // answer.
  nlohmann::json expected = nlohmann::json::array({
      {"a", {{"event", "ping"}, {"id", got["ia"]}, {"payload", {{"n", 1}}}}},
      {"b", {{"event", "ping"}, {"id", got["ib"]}, {"payload", {{"n", 1}}}}},
      {"a", {{"event", "ping"}, {"id", got["ia"]}, {"payload", {{"n", 2}}}}},
  });
  EXPECT_EQ(got["seen"], expected) << got.dump();
}

TEST_F(RealWindow, StartsUpAgainstTheStudioWithoutAPolicyViolation) {
  StartDriven();
  // The start-up's calls have been answered once the page has drawn something or given up.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Url(), "hearthdock://app/index.html");
  EXPECT_EQ(driver_->execute("return window.__hearthdock_test_violations;"),
            nlohmann::json::array());
  // The record does see violations: an inline script is refused.
  driver_->execute(
      "const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';"
      "document.head.appendChild(s); return true;");
  // An inline script that is allowed runs as soon as it is inserted, so finding the variable unset
  // at this point already proves the refusal.
  EXPECT_EQ(driver_->execute("return window.inlineRan === undefined;"), true);
  // The violation is reported by an event that comes later than the refusal, hence the wait. A
  // count of exactly one also shows that nothing else was recorded meanwhile.
  EXPECT_TRUE(driver_->wait_until("window.__hearthdock_test_violations.length === 1",
                                  std::chrono::seconds(10)))
      << driver_->execute("return window.__hearthdock_test_violations;").dump();
}

TEST_F(RealWindow, OpensTheFolderPickerAndAnswersNullWhenClosed) {
  StartDriven();
  std::filesystem::create_directories(home_ / "games");
  // The call is answered only once the picker closes, so it waits on a thread of its own while
  // this one works the picker. A future from std::async waits for its thread when destroyed, so
  // even a failed assertion cannot end the test while the driver is in use.
  auto answered = std::async(std::launch::async, [&] {
    return Invoke("dialog:open", {{"options", {{"directory", true},
                                               {"title", "Pick a test folder"},
                                               {"defaultPath", (home_ / "games").string()}}}});
  });
  std::optional<std::string> picker;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!picker && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> found =
        X({"xdotool", "search", "--onlyvisible", "--name", "^Pick a test folder$"});
    // No output means the picker is not there yet. With several matches the first line is taken.
    if (found && !found->empty()) picker = found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(picker) << "no picker window appeared";
  // Without a window manager the keyboard follows the pointer.
  X({"xdotool", "mousemove", "--window", *picker, "40", "40"});
  X({"xdotool", "key", "Escape"});
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  nlohmann::json answer = answered.get();
  // Reading a missing "ok" below would give null as well, so this check is what tells a closed
  // picker from a refusal.
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_TRUE(answer["ok"].is_null()) << answer.dump();
}

}  // namespace
}  // namespace hd::testing
