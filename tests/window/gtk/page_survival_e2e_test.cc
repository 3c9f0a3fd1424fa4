// The real window outliving what its page does to it: calls too deep to read, text that
// cannot be read back, the web process's death, a document restored by going back, and
// message box after message box when the player closes the window.
#include <signal.h>

#include <regex>
#include <set>

#include "support/process_probe.h"
#include "window_fixture.h"

// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace hd::testing {
namespace {

constexpr const char* kTooDeep =
    "The launcher could not read this call: it is nested more than 64 levels deep.";
constexpr const char* kUnreadable = "The launcher could not read this call.";

std::string ReadLink(const Path& link) {
  std::error_code error;
  Path target = std::filesystem::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// The processes `wanted` picks.
std::vector<pid_t> Processes(const std::function<bool(pid_t)>& wanted) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (wanted(pid)) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> RunningPrograms(const std::string& program) {
  return Processes([&](pid_t pid) {
    std::string exe = ReadLink(Path("/proc") / std::to_string(pid) / "exe");
    return exe == program || exe == program + " (deleted)";
  });
}

std::vector<pid_t> WebProcessesOf(pid_t parent) {
  return Processes([&](pid_t pid) {
    std::string stat = proc_stat(pid);
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) {
      return false;
    }
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid == parent && state != "Z";
  });
}

class PageSurvival : public WindowFixture {
 protected:
  // The driven program, and which process it is.
  void StartDriven() {
    WindowFixture::StartDriven(ChildEnvironment());
    if (HasFatalFailure()) return;
    std::vector<pid_t> programs = RunningPrograms(HEARTHDOCK_WINDOW_PROGRAM);
    ASSERT_EQ(programs.size(), 1u);
    program_ = programs.front();
  }

  // Calls the bridge with arguments the page builds itself (`build` is a function body
  // returning them) and gives {ok: value} or {err: refusal}.
  nlohmann::json InvokeBuilt(const std::string& command, const std::string& build) {
    return driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "const args = (() => {" +
            build +
            "})();"
            "window.__hearthdock_ipc.invoke(arguments[0], args)"
            ".then((ok) => done({ok}), (err) => done({err: String(err)}));",
        {command});
  }

  bool Alive() {
    return InvokeBuilt("app:name", "return {};") == (nlohmann::json{{"ok", product().name}});
  }

  // The web process of the page, once there is exactly one.
  pid_t WebProcess() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<pid_t> found = WebProcessesOf(program_);
      if (found.size() == 1) return found.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  bool ProgramEnds(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (RunningPrograms(HEARTHDOCK_WINDOW_PROGRAM).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // What a window manager does when the player presses the window's close button.
  void PressCloseButton(const std::string& window) {
    Display* display = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
  }

  // A visible window of the product's name other than those in `seen`.
  std::optional<std::string> NextBox(const std::string& main_window, std::set<std::string>& seen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& id : FindWindows(std::chrono::milliseconds(0))) {
        if (id != main_window && seen.insert(id).second) return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  pid_t program_ = -1;
};

TEST_F(PageSurvival, RefusesCallsTooDeepOrUnreadableAndLivesOn) {
  StartDriven();
  struct Case {
    const char* name;
    const char* command;
    std::string build;
    const char* refusal;
  } cases[] = {
      {"an object 10,000 deep", "app:name",
       "let v = {}; for (let i = 0; i < 10000; ++i) v = {v}; return v;", kTooDeep},
      {"an array 30,000 deep", "app:name",
       "let v = []; for (let i = 0; i < 30000; ++i) v = [v]; return {v};", kTooDeep},
      {"2,500 levels of submenus", "menu:new",
       "let items = [{text: 'x'}];"
       "for (let i = 0; i < 2500; ++i) items = [{text: 'm' + i, items}];"
       "return {items};",
       kTooDeep},
      {"arguments 65 levels deep", "app:name",
       "let v = 1; for (let i = 0; i < 64; ++i) v = [v]; return {v};", kTooDeep},
      {"a lone surrogate", "app:name", "return {text: 'a\\ud800b'};", kUnreadable},
      {"a lone surrogate deep inside", "menu:new", "return {items: [{text: 'x\\udc00'}]};",
       kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InvokeBuilt(c.command, c.build), (nlohmann::json{{"err", c.refusal}}));
    ASSERT_TRUE(Alive()) << Log("driver.log");
  }
  // Arguments 64 levels deep are read as always.
  EXPECT_EQ(InvokeBuilt("app:name", "let v = 1; for (let i = 0; i < 63; ++i) v = [v]; return {v};"),
            (nlohmann::json{{"ok", product().name}}));
}

TEST_F(PageSurvival, AWebProcessThatDiesIsReplacedAndOneThatDiesAgainAtOnceEndsTheProgram) {
  // Started directly: a WebDriver session ends with the web process it drove.
  auto window = StartWindow({"--token-file", token_file_.string()}, "window.log");
  ASSERT_TRUE(window);
  program_ = window->pid();
  // The page's start-up asks for the catalogue through the bridge.
  auto page_asked_beyond = [&](std::uint64_t requests) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CatalogueRequests() <= requests) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  ASSERT_TRUE(page_asked_beyond(0)) << Log("window.log");
  std::uint64_t before = CatalogueRequests();
  pid_t first = WebProcess();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);

  // A new document in a new web process, whose bridge works: it asks again.
  EXPECT_TRUE(page_asked_beyond(before)) << Log("window.log");
  EXPECT_NE(Log("window.log").find("the launcher's page stopped (it crashed); it is loaded anew"),
            std::string::npos)
      << Log("window.log");
  EXPECT_TRUE(window->running());
  EXPECT_EQ(FindWindows().size(), 1u);

  // Dying again right after that is no page to go on with.
  pid_t second = WebProcess();
  ASSERT_GT(second, 0);
  ASSERT_NE(second, first);
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  EXPECT_EQ(window->wait_for_exit(std::chrono::seconds(20)), 1) << Log("window.log");
  EXPECT_NE(Log("window.log")
                .find("the launcher's page stopped again right after it was loaded "
                      "anew (it crashed); the launcher ends"),
            std::string::npos)
      << Log("window.log");
}

TEST_F(PageSurvival, ADocumentReachedByGoingBackHasAWorkingBridge) {
  StartDriven();
  driver_->execute("window.__first_visit = true; return true;");
  driver_->execute("location.href = 'hearthdock://app/index.html?second'; return true;");
  ASSERT_TRUE(
      driver_->wait_until("location.search === '?second' && document.readyState === 'complete'",
                          std::chrono::seconds(30)));
  EXPECT_TRUE(Alive());
  driver_->execute("history.back(); return true;");
  ASSERT_TRUE(
      driver_->wait_until("location.search === '' && document.readyState === 'complete' && "
                          "typeof window.__hearthdock_ipc === 'object'",
                          std::chrono::seconds(30)));
  EXPECT_TRUE(Alive());
  EXPECT_EQ(driver_->execute("return window.__first_visit === undefined;"), true);
}

// A hostile page: frames of its own origin and opaque ones calling the channel,
// `javascript:` navigations, a frame's document opened again, calls still running when the
// page reloads, and a message with a key of an earlier document. The program lives on, the
// reloaded page's bridge works and the key of a document gone opens nothing.
TEST_F(PageSurvival, StaysUpAndRefusesAGoneDocumentsKeyThroughFramesRewritesAndReloads) {
  StartDriven();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    driver_->execute(R"js(
      window.__hostile_frames = [];
      for (const sandbox of [null, 'allow-scripts', 'allow-scripts allow-same-origin']) {
        const frame = document.createElement('iframe');
        if (sandbox !== null) frame.setAttribute('sandbox', sandbox);
        frame.src = 'hearthdock://app/index.html?frame';
        frame.onload = () => { frame.loaded = true; };
        document.body.appendChild(frame);
        window.__hostile_frames.push(frame);
      }
      return true;
    )js");
    ASSERT_TRUE(driver_->wait_until("window.__hostile_frames.every((frame) => frame.loaded)",
                                    std::chrono::seconds(30)));
    driver_->execute(R"js(
      const ipc = window.__hearthdock_ipc;
      const post = (w, message) => {
        try { w.webkit.messageHandlers.hearthdock.postMessage(message).catch(() => {}); }
        catch (error) {}
      };
      const blank = document.createElement('iframe');
      document.body.appendChild(blank);
      for (const frame of window.__hostile_frames) {
        try { post(frame.contentWindow, '{"key":"x","command":"app:name"}'); } catch (e) {}
        try { frame.contentWindow.location.href = 'javascript:"<b>gone</b>"'; } catch (e) {}
        try {
          const doc = frame.contentDocument;
          doc.open(); doc.write('<p>rewritten</p>'); doc.close();
        } catch (e) {}
        try { post(frame.contentWindow, {deep: [[[[[]]]]], key: 'y'}); } catch (e) {}
      }
      try {
        const doc = blank.contentDocument;
        doc.open(); doc.write('<script>parent.x = 1</script>'); doc.close();
        post(blank.contentWindow, '{"key":"z","poll":true}');
      } catch (e) {}
      try { location.href = 'javascript:void(0)'; } catch (e) {}
      post(window, '{"key":"k-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","poll":true}');
      // Calls still running when the document goes.
      for (let i = 0; i < 8; ++i) {
        ipc.invoke('get_view', {}).catch(() => {});
        ipc.invoke('app:name', {}).catch(() => {});
      }
      ipc.invoke('event:listen', {event: 'ping', target: {kind: 'Any'},
                                  handler: ipc.callback(() => {})});
      ipc.invoke('event:emit', {event: 'ping', payload: {}});
      location.reload();
      return true;
    )js");
    ASSERT_TRUE(driver_->wait_until(
        "document.readyState === 'complete' && typeof window.__hearthdock_ipc === 'object'",
        std::chrono::seconds(30)));
    driver_->execute(
        "for (let i = 0; i < 8; ++i) window.__hearthdock_ipc.invoke('get_view', {})"
        ".catch(() => {}); location.reload(); return true;");
    ASSERT_TRUE(driver_->wait_until(
        "document.readyState === 'complete' && typeof window.__hearthdock_ipc === 'object'",
        std::chrono::seconds(30)));
    // A message with the key of a document gone is refused as any foreign caller's.
    nlohmann::json earlier = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.hearthdock.postMessage("
        "'{\"key\":\"k-ZmNWZFnTVGc0W4MniQTR6EGkRrAPKHYPZUmuHHsxQ\",\"command\":\"app:name\"}')"
        ".then((value) => done({resolved: String(value)}),"
        "      (error) => done(JSON.parse(error.message)));");
    EXPECT_TRUE(earlier.contains("err")) << earlier.dump();
    EXPECT_TRUE(Alive());
  }
  EXPECT_EQ(RunningPrograms(HEARTHDOCK_WINDOW_PROGRAM).size(), 1u);
}

TEST_F(PageSurvival, ClosingTheWindowClosesItsBoxesAndEndsTheProgram) {
  StartDriven();
  std::vector<std::string> windows = FindWindows();
  ASSERT_EQ(windows.size(), 1u);
  const std::string main_window = windows.front();
  // A megabyte of text first, then alert after alert.
  driver_->execute(
      "setTimeout(() => { alert('Saved. '.repeat(150000));"
      "  for (let i = 0; i < 20; ++i) alert('Again ' + i); }, 0); return true;");
  std::set<std::string> seen;
  std::optional<std::string> box = NextBox(main_window, seen);
  ASSERT_TRUE(box) << "no message box appeared";
  std::optional<std::string> shape = X({"xdotool", "getwindowgeometry", "--shell", *box});
  ASSERT_TRUE(shape);
  std::smatch width, height;
  ASSERT_TRUE(std::regex_search(*shape, width, std::regex("WIDTH=(\\d+)")) &&
              std::regex_search(*shape, height, std::regex("HEIGHT=(\\d+)")))
      << *shape;
  // The text is cut to what a box can show: several lines, within the screen.
  EXPECT_GE(std::stoi(height[1]), 120) << *shape;
  EXPECT_LE(std::stoi(height[1]), 900) << *shape;
  EXPECT_LE(std::stoi(width[1]), 1400) << *shape;

  PressCloseButton(main_window);
  EXPECT_TRUE(ProgramEnds(std::chrono::seconds(20))) << Log("driver.log");
}

}  // namespace
}  // namespace hd::testing
