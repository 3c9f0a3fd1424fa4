// The page bridge without a display, for the tests of the bridge and of each framework
// module: messages in, answers and event batches out, against a scripted window and tray,
// the real dispatcher and recording openers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "bridge/bridge_core.h"
#include "config/embedded_ui.h"
#include "encoding/base64.h"
#include "support/fake_host.h"
#include "support/test_images.h"

namespace hd::window {

class ScriptedWindow : public NativeWindow {
 public:
  WindowFacts facts() override { return facts_; }
  std::vector<MonitorFacts> monitors() override { return monitors_; }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor_; }
  void maximize() override {
    calls_.push_back("maximize");
    facts_.maximized = true;
  }
  void unmaximize() override {
    calls_.push_back("unmaximize");
    facts_.maximized = false;
  }
  void open_picker(const PickerOptions& options, std::function<void(shell::Answer)> done) override {
    nlohmann::json filters = nlohmann::json::array();
    for (const FileFilter& filter : options.filters) {
      filters.push_back({filter.name, filter.extensions});
    }
    calls_.push_back("picker " + nlohmann::json{{"directory", options.directory},
                                                {"multiple", options.multiple},
                                                {"title", options.title.value_or("-")},
                                                {"defaultPath", options.default_path.value_or("-")},
                                                {"filters", filters}}
                                     .dump());
    if (answer_picker_) done(*answer_picker_);
  }
  bool toggle_inspector() override {
    calls_.push_back("inspector");
    return has_inspector_;
  }
  void popup_menu(const MenuView& menu, std::optional<std::pair<double, double>> at,
                  MenuChosen chosen) override {
    popup_ = menu;
    popup_at_ = at;
    chosen_ = std::move(chosen);
  }
  void set_menu_bar(std::optional<MenuView> menu, MenuChosen chosen) override {
    bar_ = menu;
    bar_changes_++;
    if (chosen) chosen_ = std::move(chosen);
  }
  void act(PredefinedItem item, const nlohmann::json&) override {
    calls_.push_back("act " + std::to_string(static_cast<int>(item)));
  }

  WindowFacts facts_;
  std::vector<MonitorFacts> monitors_;
  std::optional<std::pair<double, double>> cursor_;
  std::optional<shell::Answer> answer_picker_;  // none: the picker stays open, then goes
  bool has_inspector_ = true;
  std::vector<std::string> calls_;
  std::optional<MenuView> popup_, bar_;
  std::optional<std::pair<double, double>> popup_at_;
  int bar_changes_ = 0;
  MenuChosen chosen_;
};

// The desktop's tray as a record of the icons it was given.
class ScriptedTray : public DesktopTray {
 public:
  struct Shown {
    std::string id;
    TrayLook look;
    TrayCallbacks callbacks;
    int shows = 1;
    bool removed = false;
  };

  Result<std::unique_ptr<DesktopTrayIcon>> add(const std::string& id, const TrayLook& look,
                                               TrayCallbacks callbacks) override {
    if (refusal_) return Error(*refusal_);
    auto shown = std::make_shared<Shown>(Shown{id, look, std::move(callbacks)});
    icons_.push_back(shown);
    return std::unique_ptr<DesktopTrayIcon>(std::make_unique<Icon>(shown));
  }

  std::vector<std::shared_ptr<Shown>> icons_;
  std::optional<std::string> refusal_;

 private:
  class Icon : public DesktopTrayIcon {
   public:
    explicit Icon(std::shared_ptr<Shown> shown) : shown_(std::move(shown)) {}
    ~Icon() override { shown_->removed = true; }
    void show(const TrayLook& look) override {
      shown_->look = look;
      shown_->shows++;
    }

   private:
    std::shared_ptr<Shown> shown_;
  };
};

// What one message was answered with, and how often: the text as sent, and the value the
// page's bridge script hands on (an answer of bytes as {ok: its array of numbers}).
struct Answered {
  std::vector<std::string> texts;
  std::vector<nlohmann::json> answers;
};

// A file's bytes as the page sends them: an array of numbers.
inline nlohmann::json ByteArray(std::string_view bytes) {
  nlohmann::json array = nlohmann::json::array();
  for (unsigned char byte : bytes) array.push_back(byte);
  return array;
}

inline nlohmann::json PageValue(const std::string& text) {
  nlohmann::json answer = nlohmann::json::parse(text);
  if (!answer.is_object() || !answer.contains("bytes")) return answer;
  Result<std::string> bytes = decode_base64_standard(answer["bytes"].get<std::string>());
  EXPECT_TRUE(bytes.ok()) << text.substr(0, 200);
  nlohmann::json numbers = nlohmann::json::array();
  for (unsigned char byte : bytes.ok() ? *bytes : std::string()) numbers.push_back(byte);
  return {{"ok", std::move(numbers)}};
}

class BridgeFixture : public testing::AppFixture {
 protected:
  BridgeFixture() {
    window_.facts_.title = "QMW Launcher";
    window_.facts_.visible = window_.facts_.resizable = window_.facts_.decorated = true;
    window_.facts_.inner_size = {1180, 740};
    window_.facts_.outer_size = {1180, 740};
    window_.facts_.outer_position = {110, 80};
    window_.facts_.inner_position = {111, 110};
    key_ = bridge_.key_for_next_page().value();
    bridge_.forget_page();
  }
  ~BridgeFixture() override { Drain(); }

  // Runs the work posted to the bridge's thread until none is left and `done` holds, or
  // 30 s have passed.
  bool RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(posted_->mutex);
        work.swap(posted_->work);
      }
      for (auto& item : work) item();
      if (!work.empty()) continue;
      if (done()) return true;
      std::unique_lock lock(posted_->mutex);
      if (!posted_->changed.wait_until(lock, deadline, [this] { return !posted_->work.empty(); })) {
        return done();
      }
    }
  }

  void Drain() {
    RunUntil([] { return true; });
  }

  std::shared_ptr<Answered> SendRaw(std::string_view text,
                                    std::string_view shown = "hearthdock://app/index.html") {
    auto answered = std::make_shared<Answered>();
    bridge_.on_message(shown, text, [answered](const std::string& json) {
      answered->texts.push_back(json);
      answered->answers.push_back(PageValue(json));
    });
    return answered;
  }

  // The one answer to `message`, sent with the shown document's key unless it has one;
  // null when none came.
  nlohmann::json Send(nlohmann::json message,
                      std::string_view shown = "hearthdock://app/index.html") {
    if (message.is_object() && !message.contains("key")) message["key"] = key_;
    std::shared_ptr<Answered> answered = SendRaw(message.dump(), shown);
    RunUntil([&] { return !answered->answers.empty(); });
    Drain();
    EXPECT_LE(answered->answers.size(), 1u) << message.dump();
    return answered->answers.empty() ? nlohmann::json() : answered->answers.front();
  }

  nlohmann::json Call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return Send({{"command", command}, {"args", std::move(args)}});
  }

  std::shared_ptr<Answered> Poll() {
    return SendRaw(nlohmann::json{{"key", key_}, {"poll", true}}.dump());
  }

  static nlohmann::json Refusal(std::string_view text) { return {{"err", text}}; }

  std::shared_ptr<testing::FakeHost> host_ = std::make_shared<testing::FakeHost>();
  std::shared_ptr<testing::FakeUrlOpener> opener_ = std::make_shared<testing::FakeUrlOpener>();
  std::shared_ptr<shell::ShellContext> shell_ = [this] {
    auto context = std::make_shared<shell::ShellContext>();
    context->state = std::make_shared<shell::AppState>(DetachedApp(std::nullopt));
    context->host = host_;
    context->url_opener = opener_;
    context->folder_opener = std::make_shared<testing::FakeFolderOpener>();
    return context;
  }();
  AppContext app_ = build_app_context(embedded_asset_table());
  ScriptedWindow window_;
  ScriptedTray tray_;
  std::string key_;
  // Shared with the post function: a command's thread can drop the last reference to its
  // reply, and so post, after the test has ended.
  struct Posted {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
  BridgeCore bridge_{app_,
                     shell_,
                     std::make_shared<shell::Dispatcher>(shell_),
                     window_,
                     tray_,
                     [posted = posted_](std::function<void()> work) {
                       std::lock_guard lock(posted->mutex);
                       posted->work.push_back(std::move(work));
                       posted->changed.notify_all();
                     }};
};

}  // namespace hd::window
