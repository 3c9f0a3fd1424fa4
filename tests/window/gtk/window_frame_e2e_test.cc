// The window's position and size queries under a window manager (openbox), which puts a
// frame around the window: the inner ones answer the content area, the outer ones the
// frame, each as the X server has them.
#include "window_fixture.h"

namespace hd::testing {
namespace {

// The number after `label` in xwininfo's report.
int Geometry(const std::string& info, const std::string& label) {
  std::size_t at = info.find(label);
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + label.size()));
}

nlohmann::json PositionOf(const std::string& info) {
  return {{"x", Geometry(info, "Absolute upper-left X: ")},
          {"y", Geometry(info, "Absolute upper-left Y: ")}};
}

nlohmann::json SizeOf(const std::string& info) {
  return {{"width", Geometry(info, "Width: ")}, {"height", Geometry(info, "Height: ")}};
}

// The id after `label` in xwininfo's report ("0x40000e").
std::string IdAfter(const std::string& info, const std::string& label) {
  std::size_t at = info.find(label);
  if (at == std::string::npos) return {};
  std::size_t start = at + label.size();
  return info.substr(start, info.find(' ', start) - start);
}

class FramedWindow : public WindowFixture {
 protected:
  // The window manager's frame around window `id`: its ancestor just below the root.
  std::optional<std::string> FrameOf(std::string id) {
    for (int depth = 0; depth < 8; ++depth) {
      std::optional<std::string> tree = X({"xwininfo", "-tree", "-id", id});
      if (!tree) return std::nullopt;
      std::string parent = IdAfter(*tree, "Parent window id: ");
      if (parent.empty()) return std::nullopt;
      if (parent == IdAfter(*tree, "Root window id: ")) return X({"xwininfo", "-id", id});
      id = parent;
    }
    return std::nullopt;
  }

  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ =
        ChildProcess::start({"openbox", "--sm-disable"}, ChildEnvironment(), home_ / "openbox.log");
    if (!manager_) GTEST_SKIP() << "openbox is not installed";
    // The manager runs once it names itself on the root window.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> check = X({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      if (check && check->find("window id") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "openbox did not start\n" << Log("openbox.log");
  }

  std::unique_ptr<ChildProcess> manager_;
};

TEST_F(FramedWindow, InnerQueriesAnswerTheContentAreaAndOuterOnesTheFrame) {
  auto driver = WebDriver::start(ChildEnvironment(), home_ / "driver.log");
  ASSERT_TRUE(driver) << "WebKitWebDriver did not start";
  ASSERT_TRUE(driver->new_session(HEARTHDOCK_WINDOW_PROGRAM,
                                  {"--automation", "--token-file", token_file_.string()}))
      << driver->last_error << "\n"
      << Log("driver.log");
  ASSERT_TRUE(driver->wait_until("document.readyState === 'complete'", std::chrono::seconds(60)));
  std::vector<std::string> ids = FindWindows();
  ASSERT_EQ(ids.size(), 1u);

  // Framed once the manager says how wide the frame is.
  std::optional<std::string> content, frame;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> extents = X({"xprop", "-id", ids.front(), "_NET_FRAME_EXTENTS"});
    if (extents && extents->find(" = ") != std::string::npos) {
      content = X({"xwininfo", "-id", ids.front()});
      frame = FrameOf(ids.front());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(content && frame) << "the window got no frame";
  ASSERT_NE(PositionOf(*content), PositionOf(*frame)) << *content << *frame;

  auto value = [&](const std::string& command) {
    nlohmann::json answer = invoke_bridge(*driver, command, nlohmann::json::object());
    EXPECT_TRUE(answer.contains("ok")) << command << " " << answer.dump();
    return answer["ok"];
  };
  EXPECT_EQ(value("window:inner_position"), PositionOf(*content));
  EXPECT_EQ(value("window:inner_size"), SizeOf(*content));
  EXPECT_EQ(value("window:outer_position"), PositionOf(*frame));
  EXPECT_EQ(value("window:outer_size"), SizeOf(*frame));
  EXPECT_EQ(value("webview:webview_position"), (nlohmann::json{{"x", 0}, {"y", 0}}));
}

}  // namespace
}  // namespace hd::testing
