// The real window in a private X server: the built `hearthdock` against the local studio,
// with its own home, cache and runtime folders and every web request of the page blocked,
// started directly or through WebKitWebDriver.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/studio_app_fixture.h"
#include "platform/process.h"
#include "support/window_control.h"
#include "support/window_harness.h"

namespace hd::testing {

// Calls the page's bridge through the driver and gives {ok: value} or {err: refusal, type:
// the refusal's JavaScript type}.
inline nlohmann::json invoke_bridge(WebDriver& driver, const std::string& command,
                                    const nlohmann::json& args) {
  return driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__hearthdock_ipc.invoke(arguments[0], arguments[1])"
      ".then((ok) => done({ok}), (err) => done({err: String(err), type: typeof err}));",
      {command, args});
}

class WindowFixture : public StudioAppFixture {
 protected:
  void SetUp() override {
#ifndef HEARTHDOCK_WINDOW_HAS_TEST_HOOKS
    GTEST_SKIP() << "needs a build with HEARTHDOCK_WINDOW_TEST_HOOKS (the no-network filter)";
#endif
    StudioAppFixture::SetUp();
    if (HasFatalFailure()) return;
    display_ = PrivateDisplay::start(home_.path());
    if (!display_) GTEST_SKIP() << "no X server (Xvfb) could be started";
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
    token_file_ = home_ / "token";
    write_text(token_file_, studio_->sign_in_token());
  }

  std::vector<std::string> ChildEnvironment() const {
    std::vector<std::string> environment = current_environment();
    set_environment_entry(environment, "DISPLAY", display_->name());
    set_environment_entry(environment, "XDG_CACHE_HOME", (home_ / "cache").string());
    set_environment_entry(environment, "XDG_RUNTIME_DIR", (home_ / "run").string());
    set_environment_entry(environment, "HEARTHDOCK_BLOCK_WEB_REQUESTS", "1");
    set_environment_entry(environment, "NO_AT_BRIDGE", "1");
    set_environment_entry(environment, "HEARTHDOCK_TEST_CONTROL", Control().socket().string());
    // No session bus unless a test needs the Secret Service: nothing else may be reached.
    if (!keep_session_bus_)
      set_environment_entry(environment, "DBUS_SESSION_BUS_ADDRESS", "disabled:");
    remove_environment_entry(environment, "WAYLAND_DISPLAY");
    return environment;
  }

  std::unique_ptr<ChildProcess> StartWindow(std::vector<std::string> args, std::string log) {
    args.insert(args.begin(), HEARTHDOCK_WINDOW_PROGRAM);
    return ChildProcess::start(args, ChildEnvironment(), home_ / log);
  }

  // Tools that talk to the private display.
  std::optional<std::string> X(std::vector<std::string> argv) {
    return run_and_capture(argv, ChildEnvironment());
  }

  // The visible window titled with the product's name, as an X id.
  std::vector<std::string> FindWindows(
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::optional<std::string> found =
          X({"xdotool", "search", "--onlyvisible", "--name", "^" + product().name + "$"});
      std::vector<std::string> ids;
      if (found) {
        std::istringstream lines(*found);
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty()) ids.push_back(line);
        }
      }
      if (!ids.empty() || std::chrono::steady_clock::now() >= deadline) return ids;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The program under WebDriver, its children given `environment`; the page has loaded and
  // the bridge is there.
  void StartDriven(const std::vector<std::string>& environment) {
    driver_ = WebDriver::start(environment, home_ / "driver.log");
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->new_session(HEARTHDOCK_WINDOW_PROGRAM,
                                     {"--automation", "--token-file", token_file_.string()}))
        << driver_->last_error << "\n"
        << Log("driver.log");
    ASSERT_TRUE(
        driver_->wait_until("document.readyState === 'complete'", std::chrono::seconds(60)));
  }
  void StartDriven() { StartDriven(ChildEnvironment()); }

  // The window's work tally and the hold on its thread (test builds).
  WindowControl Control() const { return WindowControl(home_ / "run" / "control"); }

  std::string Log(const std::string& name) const {
    std::ifstream in(home_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<PrivateDisplay> display_;
  bool keep_session_bus_ = false;
  Path token_file_;
  std::unique_ptr<WebDriver> driver_;
};

}  // namespace hd::testing
