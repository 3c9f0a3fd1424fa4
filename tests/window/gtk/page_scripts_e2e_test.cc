// What the page hands to other programs, through the real window: addresses given to the
// system's opener (the bridge's `opener:open_url` and links meant for a new window), and
// the page's alert and confirm as native message boxes answered from the keyboard.
#include <regex>
#include <set>
#include <sstream>

#include "config/openable_address.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class PageScripts : public WindowFixture {
 protected:
  // The program under WebDriver with a recording opener first on PATH; the page has loaded.
  void StartDriven() {
    Path bin = home_ / "bin";
    std::filesystem::create_directories(bin);
    write_text(bin / "xdg-open",
               "#!/bin/sh\nprintf '%s:%s\\n' \"$#\" \"$1\" >> '" + opened_.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    std::vector<std::string> environment = ChildEnvironment();
    const char* path = std::getenv("PATH");
    set_environment_entry(environment, "PATH",
                          bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    WindowFixture::StartDriven(environment);
    if (HasFatalFailure()) return;
    std::vector<std::string> windows = FindWindows();
    ASSERT_EQ(windows.size(), 1u);
    main_window_ = windows.front();
  }

  // Every opener start so far, as "argument count:first argument".
  std::multiset<std::string> Opened() {
    std::multiset<std::string> lines;
    std::istringstream text(std::filesystem::exists(opened_) ? read_text(opened_) : "");
    for (std::string line; std::getline(text, line);) lines.insert(line);
    return lines;
  }

  // The opener's starts once `count` have arrived and then an allowed address, opened last,
  // has too: an earlier start, a second one among them, would have come before it.
  std::multiset<std::string> OpenedOnce(std::size_t count) {
    const std::string last = "https://studio.test/opened-last";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Opened().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    nlohmann::json answer = invoke_bridge(*driver_, "opener:open_url", {{"url", last}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    std::multiset<std::string> lines = Opened();
    while (lines.count("1:" + last) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lines = Opened();
    }
    EXPECT_EQ(lines.count("1:" + last), 1u);
    lines.erase("1:" + last);
    return lines;
  }

  // Puts a link on top of the page; its handler cancels the click when `cancel` is set.
  void AddLink(const std::string& id, const std::string& href, const std::string& target,
               bool cancel = false) {
    driver_->execute(
        "let box = document.getElementById('test-links');"
        "if (!box) { box = document.createElement('div'); box.id = 'test-links';"
        "  box.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff';"
        "  document.body.appendChild(box);"
        "  window.__seen_clicks = 0;"
        "  window.addEventListener('click', () => { ++window.__seen_clicks; }, true); }"
        "const a = document.createElement('a'); a.id = arguments[0]; a.href = arguments[1];"
        "if (arguments[2]) a.target = arguments[2]; a.textContent = arguments[0];"
        "a.style.cssText = 'display:block;width:300px;height:24px';"
        "if (arguments[3]) a.addEventListener('click', (e) => e.preventDefault());"
        "box.appendChild(a); return true;",
        {id, href, target, cancel});
  }

  // A real click of the X server on the link's middle, with the keys held; returns once the
  // page has seen it, so what it starts comes before what the next one does.
  void Click(const std::string& id, const std::vector<std::string>& keys = {}) {
    const int seen = driver_->execute("return window.__seen_clicks;").get<int>();
    nlohmann::json at = driver_->execute(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
        {id});
    ASSERT_TRUE(at.is_array()) << at.dump();
    X({"xdotool", "mousemove", "--window", main_window_, std::to_string(at[0].get<int>()),
       std::to_string(at[1].get<int>())});
    for (const std::string& key : keys) X({"xdotool", "keydown", key});
    X({"xdotool", "click", "1"});
    for (const std::string& key : keys) X({"xdotool", "keyup", key});
    ASSERT_TRUE(driver_->wait_until("window.__seen_clicks > " + std::to_string(seen),
                                    std::chrono::seconds(30)))
        << "the click on " << id << " never reached the page";
  }

  // This X server has no key the view reports as Meta, so that click is the page's own.
  void MetaClick(const std::string& id) {
    driver_->execute(
        "document.getElementById(arguments[0]).dispatchEvent(new MouseEvent('click',"
        " {bubbles: true, cancelable: true, button: 0, metaKey: true})); return true;",
        {id});
  }

  std::string Url() { return driver_->execute("return location.href;").get<std::string>(); }

  // The visible message box that is neither the window nor one already answered.
  std::optional<std::string> NextBox(std::set<std::string>& seen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> found =
          X({"xdotool", "search", "--onlyvisible", "--name", "^" + product().name + "$"});
      std::istringstream lines(found.value_or(""));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line != main_window_ && seen.insert(line).second) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // Answers the box: a key (the keyboard follows the pointer without a window manager), or
  // a click on the left one of the two buttons along its bottom edge, Cancel.
  void Answer(const std::string& box, const std::string& key) {
    if (key != "Cancel") {
      X({"xdotool", "mousemove", "--window", box, "20", "20"});
      X({"xdotool", "key", key});
      return;
    }
    std::optional<std::string> shape = X({"xdotool", "getwindowgeometry", "--shell", box});
    ASSERT_TRUE(shape);
    std::smatch width, height;
    ASSERT_TRUE(std::regex_search(*shape, width, std::regex("WIDTH=(\\d+)")) &&
                std::regex_search(*shape, height, std::regex("HEIGHT=(\\d+)")))
        << *shape;
    X({"xdotool", "mousemove", "--window", box, std::to_string(std::stoi(width[1]) / 4),
       std::to_string(std::stoi(height[1]) - 12)});
    X({"xdotool", "click", "1"});
  }

  Path opened_ = home_ / "opened";
  std::string main_window_;
};

TEST_F(PageScripts, TheOpenerGetsOnlyAddressesForAnotherProgram) {
  StartDriven();
  for (const char* refused :
       {"file:///etc/passwd", "/etc/passwd", "etc/passwd", "--help", "-https://studio.test/",
        "smb://server/share", "steam://run/1", "hearthdock://app/index.html",
        "https://studio.test/\n--help", "https://studio.test/\xc2\xa0"}) {
    SCOPED_TRACE(refused);
    nlohmann::json answer = invoke_bridge(*driver_, "opener:open_url", {{"url", refused}});
    EXPECT_EQ(answer["err"], *window::unopenable_address_refusal(refused)) << answer.dump();
    EXPECT_EQ(answer["type"], "string");
  }
  for (const char* opened : {"https://studio.test/help", "mailto:help@studio.test"}) {
    SCOPED_TRACE(opened);
    nlohmann::json answer = invoke_bridge(*driver_, "opener:open_url", {{"url", opened}});
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_null()) << answer.dump();
  }
  EXPECT_EQ(OpenedOnce(2), (std::multiset<std::string>{"1:https://studio.test/help",
                                                       "1:mailto:help@studio.test"}));
}

TEST_F(PageScripts, LinksMeantForANewWindowOpenInTheBrowser) {
  StartDriven();
  AddLink("blank", "https://studio.test/blank", "_blank");
  AddLink("ctrl", "https://studio.test/ctrl", "");
  AddLink("shift-mail", "mailto:help@studio.test", "");
  AddLink("plain", "https://studio.test/plain", "");
  AddLink("script", "javascript:void(0)", "_blank");
  AddLink("file", "file:///etc/passwd", "_blank");
  AddLink("own", "hearthdock://app/index.html", "_blank");
  AddLink("cancelled", "https://studio.test/cancelled", "_blank", true);

  // Everything that must not reach the opener first, then what must.
  Click("plain");
  Click("script");
  Click("file");
  Click("file", {"ctrl"});
  Click("own");
  Click("cancelled");
  Click("blank", {"alt"});
  MetaClick("blank");
  Click("blank");
  Click("ctrl", {"ctrl"});
  Click("shift-mail", {"shift"});
  EXPECT_EQ(OpenedOnce(3),
            (std::multiset<std::string>{"1:https://studio.test/blank", "1:https://studio.test/ctrl",
                                        "1:mailto:help@studio.test"}));
  EXPECT_EQ(Url(), "hearthdock://app/index.html");
  EXPECT_EQ(driver_->execute("return window.open('https://studio.test/') === null;"), true);
}

TEST_F(PageScripts, AlertAndConfirmAskInNativeBoxesModalToTheWindow) {
  StartDriven();
  driver_->execute(
      "window.answers = [];"
      "setTimeout(() => {"
      "  window.answers.push(alert('Saved.'));"
      "  for (let i = 0; i < 3; ++i) window.answers.push(confirm('Remove it?'));"
      "}, 0); return true;");
  // No WebDriver call while a box is open: the page waits for it. OK is the default.
  std::set<std::string> seen;
  for (const char* answer : {"Return", "Return", "Escape", "Cancel"}) {
    SCOPED_TRACE(answer);
    std::optional<std::string> box = NextBox(seen);
    ASSERT_TRUE(box) << "no message box appeared";
    std::optional<std::string> hints =
        X({"xprop", "-id", *box, "WM_TRANSIENT_FOR", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE"});
    ASSERT_TRUE(hints);
    std::size_t parent = hints->find("window id # 0x");
    ASSERT_NE(parent, std::string::npos) << *hints;
    EXPECT_EQ(std::stoull(hints->substr(parent + 12), nullptr, 16), std::stoull(main_window_))
        << *hints;
    EXPECT_NE(hints->find("_NET_WM_STATE_MODAL"), std::string::npos) << *hints;
    EXPECT_NE(hints->find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << *hints;
    Answer(*box, answer);
  }
  ASSERT_TRUE(driver_->wait_until("window.answers.length === 4", std::chrono::seconds(20)));
  EXPECT_EQ(driver_->execute("return window.answers;"),
            nlohmann::json::array({nullptr, true, false, false}));
}

}  // namespace
}  // namespace hd::testing
