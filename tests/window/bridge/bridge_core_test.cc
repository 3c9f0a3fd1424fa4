// The page bridge without a display: messages in, answers and event batches out, against
// a scripted window, the real dispatcher and recording openers.
#include "bridge/bridge_core.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "config/embedded_ui.h"
#include "encoding/base64.h"
#include "support/fake_host.h"
#include "support/test_images.h"

namespace hd::window {
namespace {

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
nlohmann::json ByteArray(std::string_view bytes) {
  nlohmann::json array = nlohmann::json::array();
  for (unsigned char byte : bytes) array.push_back(byte);
  return array;
}

nlohmann::json PageValue(const std::string& text) {
  nlohmann::json answer = nlohmann::json::parse(text);
  if (!answer.is_object() || !answer.contains("bytes")) return answer;
  Result<std::string> bytes = decode_base64_standard(answer["bytes"].get<std::string>());
  EXPECT_TRUE(bytes.ok()) << text.substr(0, 200);
  nlohmann::json numbers = nlohmann::json::array();
  for (unsigned char byte : bytes.ok() ? *bytes : std::string()) numbers.push_back(byte);
  return {{"ok", std::move(numbers)}};
}

class BridgeCoreTest : public testing::AppFixture {
 protected:
  BridgeCoreTest() {
    window_.facts_.title = "QMW Launcher";
    window_.facts_.visible = window_.facts_.resizable = window_.facts_.decorated = true;
    window_.facts_.inner_size = {1180, 740};
    window_.facts_.outer_size = {1180, 740};
    window_.facts_.outer_position = {110, 80};
    window_.facts_.inner_position = {111, 110};
    key_ = bridge_.key_for_next_page().value();
    bridge_.forget_page();
  }
  ~BridgeCoreTest() override { Drain(); }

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

TEST_F(BridgeCoreTest, RefusesEveryPageButTheAppsOwn) {
  for (const char* shown : {"", "about:blank", "hearthdock://evil/index.html", "hearthdock://app",
                            "http://127.0.0.1/index.html", "file:///etc/hostname"}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(Send({{"command", "app:name"}}, shown), Refusal(kForeignCaller));
  }
}

TEST_F(BridgeCoreTest, RefusesMessagesWithoutTheShownDocumentsKey) {
  std::string other_key = bridge_.key_for_next_page().value();
  for (const std::string& text :
       {std::string("[]"), std::string("\"app:name\""), std::string("{}"),
        std::string(R"({"command": "app:name"})"), std::string(R"({"poll": true})"),
        nlohmann::json{{"key", 7}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", ""}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", key_.substr(1)}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", other_key}, {"command", "app:name"}}.dump()}) {
    SCOPED_TRACE(text);
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    ASSERT_EQ(answered->answers.size(), 1u);
    EXPECT_EQ(answered->answers.front(), Refusal(kForeignCaller));
  }
  // The shown document keeps its key until the next one is shown; then only the new key
  // is taken.
  EXPECT_EQ(Call("app:name"), (nlohmann::json{{"ok", app_.product_name}}));
  std::string old_key = key_;
  bridge_.forget_page();
  EXPECT_EQ(Call("app:name"), Refusal(kForeignCaller));
  key_ = other_key;
  EXPECT_EQ(Call("app:name"), (nlohmann::json{{"ok", app_.product_name}}));
  EXPECT_NE(old_key, other_key);
  EXPECT_EQ(other_key.size(), 43u);
}

TEST_F(BridgeCoreTest, GivesEachDocumentsScriptItsKey) {
  std::string script = bridge_script_with_key(key_);
  EXPECT_NE(script.find("'" + key_ + "'"), std::string::npos);
  EXPECT_EQ(script.find("@HEARTHDOCK_BRIDGE_KEY@"), std::string::npos);
  EXPECT_NE(script.find("__hearthdock_ipc"), std::string::npos);
}

TEST_F(BridgeCoreTest, RefusesMessagesItCannotRead) {
  for (nlohmann::json message :
       {nlohmann::json::object(), nlohmann::json{{"command", 5}}, nlohmann::json{{"poll", "yes"}},
        nlohmann::json{{"command", nullptr}}}) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(Send(message), Refusal(kUnreadableCall));
  }
  // No JSON at all, also text the page could not write as JSON: a lone surrogate.
  for (const std::string& text :
       {std::string(), std::string("not json"),
        R"({"key": ")" + key_ + R"(", "command": "app:name", "args": {"t": "a\ud800b"}})",
        R"({"key": ")" + key_ +
            R"(", "command": "menu:new", "args": {"items": [{"text": "\udc00"}]}})"}) {
    SCOPED_TRACE(text);
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    ASSERT_EQ(answered->answers.size(), 1u);
    EXPECT_EQ(answered->answers.front(), Refusal(kUnreadableCall));
  }
}

// Text nested `levels` deep: an array in an array, and so on, around `inner`.
std::string Nested(int levels, std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST_F(BridgeCoreTest, RefusesCallsNestedTooDeeplyBeforeReadingThem) {
  std::string menu = R"({"text": "x"})";
  for (int level = 0; level < 2500; ++level) {
    menu = R"({"text": "m", "items": [)" + menu + "]}";
  }
  std::string object = "{}";
  for (int level = 0; level < 10000; ++level) object = R"({"v": )" + object + "}";
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    bool refused;
  } cases[] = {
      {"an object 10,000 deep", "app:name", object, true},
      {"an array 30,000 deep", "app:name", R"({"v": )" + Nested(30000) + "}", true},
      {"2,500 levels of submenus", "menu:new", R"({"items": [)" + menu + "]}", true},
      {"arguments 65 deep", "app:name", R"({"v": )" + Nested(64) + "}", true},
      {"arguments 64 deep", "app:name", R"({"v": )" + Nested(63) + "}", false},
      {"brackets in text are no nesting", "app:name", R"({"v": ")" + Nested(100, "\\\"") + R"("})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text =
        R"({"key": ")" + key_ + R"(", "command": ")" + c.command + R"(", "args": )" + c.args + "}";
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    ASSERT_EQ(answered->answers.size(), 1u);
    if (c.refused) {
      EXPECT_EQ(answered->answers.front(), Refusal(kTooDeepCall));
    } else {
      EXPECT_EQ(answered->answers.front(), (nlohmann::json{{"ok", app_.product_name}}));
    }
  }
  // Refused before the key is even looked at.
  std::shared_ptr<Answered> bare = SendRaw(Nested(100));
  Drain();
  ASSERT_EQ(bare->answers.size(), 1u);
  EXPECT_EQ(bare->answers.front(), Refusal(kTooDeepCall));
}

TEST_F(BridgeCoreTest, PassesOwnCommandsToTheDispatcher) {
  nlohmann::json product = Call("get_product");
  ASSERT_TRUE(product.contains("ok")) << product.dump();
  EXPECT_EQ(product["ok"]["product"]["name"], app_.product_name);
  EXPECT_EQ(Call("no_such_command"), Refusal("command no_such_command not found"));
  nlohmann::json bad = Call("start_install", {{"game", 1}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_NE(bad["err"].get<std::string>().find("invalid args"), std::string::npos);
}

TEST_F(BridgeCoreTest, RunsOnlyGrantedFrameworkCommandsAndChecksTheirArguments) {
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json answer;
  } cases[] = {
      {"app:name", {}, {{"ok", app_.product_name}}},
      {"app:version", {}, {{"ok", app_.version}}},
      {"app:identifier", {}, {{"ok", app_.identifier}}},
      {"window:set_title",
       {{"title", "x"}},
       Refusal("window:set_title not allowed: the launcher does not grant this command")},
      {"process:exit",
       {},
       Refusal("process:exit not allowed: the launcher does not grant this command")},
      {"event:listen",
       {{"handler", 1}},
       Refusal("invalid args `event` for command event:listen: missing or of the wrong type")},
      {"event:listen",
       {{"event", "e"}, {"handler", "1"}},
       Refusal("invalid args `handler` for command event:listen: missing or of the wrong type")},
      {"event:unlisten",
       {{"eventId", 1.5}},
       Refusal("invalid args `eventId` for command event:unlisten: missing or of the wrong type")},
      {"event:emit",
       {{"event", ""}},
       Refusal("invalid args `event` for command event:emit: missing or of the wrong type")},
      {"opener:open_url",
       {{"url", 7}},
       Refusal("invalid args `url` for command opener:open_url: missing or of the wrong type")},
      {"updater:check",
       {{"timeout", "soon"}},
       Refusal("invalid args `timeout` for command updater:check: missing or of the wrong type")},
      {"updater:download_and_install",
       {{"onEvent", 1}},
       Refusal("invalid args `rid` for command updater:download_and_install: missing or of the "
               "wrong type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Call(c.command, c.args.is_null() ? nlohmann::json::object() : c.args), c.answer);
  }
  // Arguments that are not an object count as none.
  EXPECT_EQ(Send({{"command", "event:listen"}, {"args", "x"}}),
            Refusal("invalid args `event` for command event:listen: missing or of the wrong type"));
}

TEST_F(BridgeCoreTest, DeliversEventsToEveryListenerThroughTheStandingPoll) {
  nlohmann::json a = Call("event:listen", {{"event", "ping"}, {"handler", 11}});
  nlohmann::json b = Call("event:listen", {{"event", "ping"}, {"handler", 12}});
  Call("event:listen", {{"event", "other"}, {"handler", 13}});
  ASSERT_TRUE(a["ok"].is_number_integer() && b["ok"].is_number_integer());
  EXPECT_NE(a["ok"], b["ok"]);

  std::shared_ptr<Answered> poll = Poll();
  EXPECT_TRUE(poll->answers.empty());
  EXPECT_EQ(Call("event:emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers.front(),
            (nlohmann::json{
                {"ok",
                 {{{"handler", 11},
                   {"event", {{"event", "ping"}, {"id", a["ok"]}, {"payload", {{"n", 1}}}}}},
                  {{"handler", 12},
                   {"event", {{"event", "ping"}, {"id", b["ok"]}, {"payload", {{"n", 1}}}}}}}}}));

  // Without a poll the deliveries wait; the shell's events go the same way.
  Call("event:unlisten", {{"event", "ping"}, {"eventId", b["ok"]}});
  bridge_.deliver_event("ping", {{"n", 2}});
  Call("event:emit_to", {{"event", "other"}});
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  nlohmann::json batch = poll->answers.front()["ok"];
  ASSERT_EQ(batch.size(), 2u) << batch.dump();
  EXPECT_EQ(batch[0]["handler"], 11);
  EXPECT_EQ(batch[0]["event"]["payload"], (nlohmann::json{{"n", 2}}));
  EXPECT_EQ(batch[1]["handler"], 13);
  EXPECT_TRUE(batch[1]["event"]["payload"].is_null());

  // A second poll releases the first with nothing.
  std::shared_ptr<Answered> first = Poll();
  std::shared_ptr<Answered> second = Poll();
  ASSERT_EQ(first->answers.size(), 1u);
  EXPECT_EQ(first->answers.front(), (nlohmann::json{{"ok", nlohmann::json::array()}}));
  EXPECT_TRUE(second->answers.empty());

  // A new document: the poll is dropped and nothing of the old page is delivered.
  bridge_.forget_page();
  Drain();
  ASSERT_EQ(second->answers.size(), 1u);
  EXPECT_EQ(second->answers.front(), Refusal(kDroppedCall));
  bridge_.deliver_event("ping", {{"n", 3}});
  poll = Poll();
  Call("event:emit", {{"event", "wake"}});
  EXPECT_TRUE(poll->answers.empty());
}

TEST_F(BridgeCoreTest, KeepsOnlyTheNewestUndeliveredEvents) {
  Call("event:listen", {{"event", "tick"}, {"handler", 1}});
  for (int n = 0; n < static_cast<int>(kMaxQueuedEvents) + 5; ++n) {
    bridge_.deliver_event("tick", {{"n", n}});
  }
  std::shared_ptr<Answered> poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  nlohmann::json batch = poll->answers.front()["ok"];
  ASSERT_EQ(batch.size(), kMaxQueuedEvents);
  EXPECT_EQ(batch.front()["event"]["payload"]["n"], 5);
  EXPECT_EQ(batch.back()["event"]["payload"]["n"], static_cast<int>(kMaxQueuedEvents) + 4);
}

TEST_F(BridgeCoreTest, AnswersTheWindowQueriesFromTheWindow) {
  window_.facts_.scale_factor = 2;
  window_.facts_.focused = true;
  struct Case {
    const char* command;
    nlohmann::json value;
  } cases[] = {
      {"window:title", "QMW Launcher"},
      {"window:is_maximized", false},
      {"window:is_minimized", false},
      {"window:is_fullscreen", false},
      {"window:is_focused", true},
      {"window:is_visible", true},
      {"window:is_resizable", true},
      {"window:is_decorated", true},
      {"window:is_maximizable", true},
      {"window:scale_factor", 2},
      {"window:theme", "dark"},
      {"window:inner_size", {{"width", 1180}, {"height", 740}}},
      {"window:outer_size", {{"width", 1180}, {"height", 740}}},
      {"window:inner_position", {{"x", 111}, {"y", 110}}},
      {"window:outer_position", {{"x", 110}, {"y", 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Call(c.command), (nlohmann::json{{"ok", c.value}}));
  }
  EXPECT_TRUE(window_.calls_.empty());
  Call("window:toggle_maximize");
  EXPECT_EQ(Call("window:is_maximized"), (nlohmann::json{{"ok", true}}));
  Call("window:toggle_maximize");
  EXPECT_EQ(window_.calls_, (std::vector<std::string>{"maximize", "unmaximize"}));
}

TEST_F(BridgeCoreTest, AnswersTheMonitorAndPointerQueries) {
  window_.monitors_ = {
      {"Left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, true, false},
      {std::nullopt, {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 2, false, true},
  };
  nlohmann::json left = {
      {"name", "Left"},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  nlohmann::json right = {
      {"name", nullptr},
      {"size", {{"width", 2560}, {"height", 1440}}},
      {"position", {{"x", 1920}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1400}}}}},
      {"scaleFactor", 2.0}};
  EXPECT_EQ(Call("window:current_monitor"), (nlohmann::json{{"ok", right}}));
  EXPECT_EQ(Call("window:primary_monitor"), (nlohmann::json{{"ok", left}}));
  EXPECT_EQ(Call("window:available_monitors"), (nlohmann::json{{"ok", {left, right}}}));
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", 2000.5}, {"y", 10}}),
            (nlohmann::json{{"ok", right}}));
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", -1}, {"y", 0}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("window:monitor_from_point", {{"x", 1}}),
            Refusal("invalid args `y` for command window:monitor_from_point: missing or of the "
                    "wrong type"));
  window_.monitors_.clear();
  EXPECT_EQ(Call("window:current_monitor"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("window:available_monitors"), (nlohmann::json{{"ok", nlohmann::json::array()}}));

  EXPECT_EQ(Call("window:cursor_position"), Refusal("the pointer's position is not known"));
  window_.cursor_ = std::pair{12.5, 30.0};
  EXPECT_EQ(Call("window:cursor_position"), (nlohmann::json{{"ok", {{"x", 12.5}, {"y", 30.0}}}}));
}

TEST_F(BridgeCoreTest, AnswersOnlyForWindowMainAndItsView) {
  for (nlohmann::json label :
       {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("main")}) {
    SCOPED_TRACE(label.dump());
    EXPECT_EQ(Call("window:title", {{"label", label}}), (nlohmann::json{{"ok", "QMW Launcher"}}));
  }
  EXPECT_EQ(Call("window:title", {{"label", "settings"}}), Refusal("window not found"));
  EXPECT_EQ(Call("window:toggle_maximize", {{"label", "settings"}}), Refusal("window not found"));
  EXPECT_EQ(Call("window:is_maximized", {{"label", 3}}),
            Refusal("invalid args `label` for command window:is_maximized: missing or of the "
                    "wrong type"));
  EXPECT_EQ(Call("webview:webview_size", {{"label", "other"}}), Refusal("webview not found"));
  EXPECT_TRUE(window_.calls_.empty());
  EXPECT_EQ(Call("window:get_all_windows"), (nlohmann::json{{"ok", {"main"}}}));
  EXPECT_EQ(Call("webview:get_all_webviews"),
            (nlohmann::json{{"ok", {{{"window_label", "main"}, {"label", "main"}}}}}));
  window_.facts_.view_position = {0, 0};
  EXPECT_EQ(Call("webview:webview_position"), (nlohmann::json{{"ok", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(Call("webview:webview_size"),
            (nlohmann::json{{"ok", {{"width", 1180}, {"height", 740}}}}));
  for (const char* query : {"window:is_closable", "window:is_minimizable", "window:is_enabled"}) {
    EXPECT_EQ(Call(query), (nlohmann::json{{"ok", true}})) << query;
  }
  EXPECT_EQ(Call("window:is_always_on_top"), (nlohmann::json{{"ok", false}}));
}

TEST_F(BridgeCoreTest, TogglesMaximizedOnlyAsTheFrameworkDoes) {
  Call("window:internal_toggle_maximize");
  Call("window:internal_toggle_maximize");
  window_.facts_.resizable = false;
  Call("window:internal_toggle_maximize");
  EXPECT_EQ(window_.calls_, (std::vector<std::string>{"maximize", "unmaximize"}));

  EXPECT_EQ(Call("webview:internal_toggle_devtools"), (nlohmann::json{{"ok", nullptr}}));
  window_.has_inspector_ = false;
  EXPECT_EQ(Call("webview:internal_toggle_devtools"),
            Refusal("command webview:internal_toggle_devtools not found"));
}

TEST_F(BridgeCoreTest, AnswersTheApplicationsOtherQueries) {
  EXPECT_EQ(Call("app:bundle_type"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("app:register_listener", {{"event", "back-button"}, {"handler", 4}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("app:remove_listener", {{"event", "back-button"}, {"channelId", 4}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("app:register_listener", {{"event", "back-button"}}),
            Refusal("invalid args `handler` for command app:register_listener: missing or of the "
                    "wrong type"));
}

TEST_F(BridgeCoreTest, KeepsTheDocumentsImagesUntilClosed) {
  nlohmann::json made =
      Call("image:new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
  nlohmann::json rid = made["ok"];
  EXPECT_EQ(Call("image:size", {{"rid", rid}}),
            (nlohmann::json{{"ok", {{"width", 2}, {"height", 1}}}}));
  EXPECT_EQ(Call("image:rgba", {{"rid", rid}}), (nlohmann::json{{"ok", {1, 2, 3, 4, 5, 6, 7, 8}}}));
  EXPECT_EQ(Call("resources:close", {{"rid", rid}}), (nlohmann::json{{"ok", nullptr}}));
  std::string gone = "The resource id " + rid.dump() + " is invalid.";
  EXPECT_EQ(Call("resources:close", {{"rid", rid}}), Refusal(gone));
  EXPECT_EQ(Call("image:size", {{"rid", rid}}), Refusal(gone));

  for (nlohmann::json rgba :
       {nlohmann::json{256}, nlohmann::json{-1}, nlohmann::json{"1"}, nlohmann::json("AAAA")}) {
    EXPECT_EQ(Call("image:new", {{"rgba", rgba}, {"width", 1}, {"height", 1}}),
              Refusal("invalid args `rgba` for command image:new: missing or of the wrong type"));
  }
  // The next document starts with none of this one's images.
  rid = Call("image:new", {{"rgba", nlohmann::json::array()}, {"width", 0}, {"height", 0}})["ok"];
  bridge_.forget_page();
  EXPECT_EQ(Call("image:size", {{"rid", rid}}),
            Refusal("The resource id " + rid.dump() + " is invalid."));
}

// What the page's images hold between them is bounded, whether kept by id or made for an
// item's icon; what goes gives its pixels back at once.
TEST_F(BridgeCoreTest, BoundsThePixelsADocumentsImagesHold) {
  constexpr int kSide = 2048;  // 16 MiB of pixels
  const std::uint64_t each = std::uint64_t{kSide} * kSide * 4;
  nlohmann::json png = nlohmann::json::array();
  for (char byte : testing::png_file(std::vector<std::uint8_t>(each, 9), kSide, kSide)) {
    png.push_back(static_cast<unsigned char>(byte));
  }
  std::vector<nlohmann::json> rids;
  for (std::uint64_t held = each; held <= kMaxDocumentPixelBytes; held += each) {
    nlohmann::json made = Call("image:from_bytes", {{"bytes", png}});
    ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
    rids.push_back(made["ok"]);
  }
  EXPECT_EQ(rids.size(), 16u);
  const nlohmann::json refused = Refusal(
      "the page's images would hold more than the 256 MiB of pixels the launcher keeps "
      "for one page; close one first");
  EXPECT_EQ(Call("image:from_bytes", {{"bytes", png}}), refused);
  EXPECT_EQ(Call("image:new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}), refused);
  nlohmann::json icon_item = {
      {"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "Play"}, {"icon", png}}}};
  EXPECT_EQ(Call("menu:new", icon_item), refused);

  EXPECT_EQ(Call("resources:close", {{"rid", rids.back()}}), (nlohmann::json{{"ok", nullptr}}));
  nlohmann::json item = Call("menu:new", icon_item);
  ASSERT_TRUE(item["ok"].is_array()) << item.dump();
  EXPECT_EQ(Call("image:from_bytes", {{"bytes", png}}), refused);
  // The next document starts with nothing held.
  bridge_.forget_page();
  for (std::size_t i = 0; i < rids.size(); ++i) {
    ASSERT_TRUE(Call("image:from_bytes", {{"bytes", png}})["ok"].is_number_unsigned()) << i;
  }
}

// An image's pixels reach the page as its array of numbers, in text made off the window's
// thread and a third longer than the pixels, so other calls are answered meanwhile; past
// 4 MiB one answer is refused.
TEST_F(BridgeCoreTest, AnswersAnImagesPixelsOffTheWindowsThreadWithinABound) {
  auto image = [&](int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 9);
    pixels[5] = 200;
    nlohmann::json made =
        Call("image:from_bytes", {{"bytes", ByteArray(testing::png_file(pixels, width, height))}});
    EXPECT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
    return made["ok"];
  };
  constexpr std::size_t kBound = 4 << 20;
  nlohmann::json largest = image(1024, 1024);
  std::shared_ptr<Answered> pixels = SendRaw(nlohmann::json{
      {"key", key_},
      {"command", "image:rgba"},
      {"args", {{"rid", largest}}}}.dump());
  EXPECT_TRUE(pixels->answers.empty()) << "the pixels' answer was made on the window's thread";
  std::shared_ptr<Answered> name = SendRaw(nlohmann::json{
      {"key", key_},
      {"command", "app:name"},
      {"args", nlohmann::json::object()}}.dump());
  ASSERT_EQ(name->answers.size(), 1u) << "another call waited for the pixels";
  EXPECT_EQ(name->answers.front(), (nlohmann::json{{"ok", app_.product_name}}));
  // Closed before its answer came: the answer still carries the pixels.
  EXPECT_EQ(Call("resources:close", {{"rid", largest}}), (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(RunUntil([&] { return !pixels->answers.empty(); }));
  ASSERT_EQ(pixels->answers.size(), 1u);
  const nlohmann::json& numbers = pixels->answers.front()["ok"];
  ASSERT_EQ(numbers.size(), kBound);
  EXPECT_EQ(numbers[4], 9);
  EXPECT_EQ(numbers[5], 200);
  EXPECT_LE(pixels->texts.front().size(), kBound / 3 * 4 + 32);

  for (const auto& [width, height, size] :
       {std::tuple{1025, 1024, "4.1 MiB"}, std::tuple{1024, 1280, "5 MiB"},
        std::tuple{2048, 2048, "16 MiB"}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Call("image:rgba", {{"rid", image(width, height)}}),
              Refusal("the image's pixels are " + std::string(size) +
                      ", more than the 4 MiB one answer of the launcher carries"));
  }
}

TEST_F(BridgeCoreTest, BoundsTheTrayIconsADocumentShows) {
  for (std::size_t i = 0; i < kMaxTrayIcons; ++i) {
    ASSERT_TRUE(Call("tray:new", {{"handler", 1}})["ok"].is_array()) << i;
  }
  EXPECT_EQ(Call("tray:new", {{"handler", 1}}),
            Refusal("a page can show at most 8 tray icons at once; remove one first"));
  EXPECT_EQ(tray_.icons_.size(), kMaxTrayIcons);
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "1"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(Call("tray:new", {{"handler", 1}})["ok"].is_array());
  EXPECT_EQ(tray_.icons_.size(), kMaxTrayIcons + 1);
}

// What a document's menus hold between them is bounded, however the page made them: the
// largest menus one after another, or one menu emptied (its items handed back) and filled
// again. What the page closes counts no longer, and a new document starts with nothing.
TEST_F(BridgeCoreTest, BoundsTheMenusAndItemsADocumentHolds) {
  const nlohmann::json full = Refusal(
      "a page can hold at most 160016 menu items in all, its menus among them (16 menus of the "
      "largest size); close some first");
  nlohmann::json items = nlohmann::json::array();
  for (std::uint64_t i = 0; i < kMaxMenuItems; ++i) items.push_back({{"text", "x"}});
  auto largest = [&] {
    return Call("menu:new", {{"kind", "Menu"}, {"handler", 1}, {"options", {{"items", items}}}});
  };
  std::vector<nlohmann::json> menus;
  for (int i = 0; i < 16; ++i) {
    nlohmann::json made = largest();
    ASSERT_TRUE(made["ok"].is_array()) << i << made.dump().substr(0, 200);
    menus.push_back(made["ok"][0]);
  }
  EXPECT_EQ(largest(), full);
  EXPECT_EQ(Call("menu:new", {{"kind", "MenuItem"}, {"handler", 1}, {"options", {{"text", "x"}}}}),
            full);
  EXPECT_EQ(Call("menu:create_default", nlohmann::json::object()), full);

  EXPECT_EQ(Call("resources:close", {{"rid", menus.back()}}), (nlohmann::json{{"ok", nullptr}}));
  menus.pop_back();
  // A menu emptied, its items handed back to the page, then filled again.
  nlohmann::json emptied = largest()["ok"];
  ASSERT_TRUE(emptied.is_array());
  for (std::uint64_t i = 0; i < kMaxMenuItems; ++i) {
    ASSERT_EQ(Call("menu:remove_at", {{"rid", emptied[0]}, {"kind", "Menu"}, {"position", 0}})["ok"]
                  .size(),
              3u);
  }
  EXPECT_EQ(Call("menu:append", {{"rid", emptied[0]}, {"kind", "Menu"}, {"items", items}}), full);

  bridge_.forget_page();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(largest()["ok"].is_array()) << i;
}

// A menu is bounded by what it shows, an item shown in several places counted in each, and
// by its depth; the call that would pass either is refused and changes nothing.
TEST_F(BridgeCoreTest, BoundsAMenuByTheItemsItShowsAndItsDepth) {
  const nlohmann::json too_many =
      Refusal("a menu can show at most 10000 items, an item counted in each place it is shown");
  auto submenu = [&](const std::string& text, nlohmann::json items) {
    return Call("menu:new", {{"kind", "Submenu"},
                             {"handler", 1},
                             {"options", {{"text", text}, {"items", std::move(items)}}}});
  };
  // Each level holds the one below twice, so what it shows doubles: 4, 10, 22, ... 6,142
  // items at level 11, 12,286 at level 12.
  nlohmann::json below = submenu("0", {{{"text", "leaf"}}})["ok"];
  int refused_at = 0;
  for (int level = 1; level <= 14 && refused_at == 0; ++level) {
    nlohmann::json twice = {{below[0], "Submenu"}, {below[0], "Submenu"}};
    nlohmann::json made = submenu(std::to_string(level), twice);
    if (made.contains("err")) {
      EXPECT_EQ(made, too_many);
      refused_at = level;
    } else {
      below = made["ok"];
    }
  }
  EXPECT_EQ(refused_at, 12);

  // A submenu shown in 100 places of a menu grows it 100 times over.
  nlohmann::json shared = submenu("shared", nlohmann::json::array())["ok"];
  nlohmann::json places = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) places.push_back({shared[0], "Submenu"});
  ASSERT_TRUE(
      Call("menu:new", {{"kind", "Menu"}, {"handler", 1}, {"options", {{"items", places}}}})["ok"]
          .is_array());
  auto append = [&](int count) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) items.push_back({{"text", "x"}});
    return Call("menu:append", {{"rid", shared[0]}, {"kind", "Submenu"}, {"items", items}});
  };
  EXPECT_EQ(append(98), (nlohmann::json{{"ok", nullptr}}));  // 100 + 100 × 98
  EXPECT_EQ(append(2), too_many);
  EXPECT_EQ(Call("menu:items", {{"rid", shared[0]}, {"kind", "Submenu"}})["ok"].size(), 98u);
  EXPECT_EQ(append(1), (nlohmann::json{{"ok", nullptr}}));  // 10,000 exactly

  // Submenus one in the other, the menu itself the first level.
  nlohmann::json inside = Call("menu:new", {{"kind", "Menu"}, {"handler", 1}})["ok"];
  std::string kind = "Menu";
  for (std::uint32_t level = 2; level <= kMaxMenuLevels + 1; ++level) {
    SCOPED_TRACE(level);
    nlohmann::json next = submenu(std::to_string(level), nlohmann::json::array())["ok"];
    nlohmann::json added = Call(
        "menu:append", {{"rid", inside[0]}, {"kind", kind}, {"items", {{next[0], "Submenu"}}}});
    if (level <= kMaxMenuLevels) {
      ASSERT_EQ(added, (nlohmann::json{{"ok", nullptr}}));
    } else {
      EXPECT_EQ(added, Refusal("a menu can be at most 32 levels deep, itself the first"));
      EXPECT_EQ(Call("menu:items", {{"rid", inside[0]}, {"kind", kind}})["ok"].size(), 0u);
    }
    inside = next;
    kind = "Submenu";
  }
}

TEST_F(BridgeCoreTest, AnswersThePathCommands) {
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json answer;
  } cases[] = {
      {"path:join", {{"paths", {"a", "/b", "c"}}}, {{"ok", "a/b/c"}}},
      {"path:normalize", {{"path", "/a/./b/../c/"}}, {{"ok", "/a/c/"}}},
      {"path:resolve", {{"paths", {"/x", "y", ".."}}}, {{"ok", "/x"}}},
      {"path:dirname", {{"path", "/"}}, Refusal("path does not have a parent")},
      {"path:basename", {{"path", "/a/b.json"}, {"ext", ".json"}}, {{"ok", "b"}}},
      {"path:extname", {{"path", "/a/b.json"}}, {{"ok", "json"}}},
      {"path:is_absolute", {{"path", "a"}}, {{"ok", false}}},
      {"path:resolve_directory", {{"directory", 21}}, {{"ok", (home_ / "home").string()}}},
      {"path:resolve_directory",
       {{"directory", 14}, {"path", "x"}},
       {{"ok", (home_ / "local-share").string() + "/" + app_.identifier + "/x"}}},
      {"path:resolve_directory",
       {{"directory", 24}},
       Refusal("invalid args `directory` for command path:resolve_directory: missing or of the "
               "wrong type")},
      {"path:join",
       {{"paths", {"a", 1}}},
       Refusal("invalid args `paths` for command path:join: missing or of the wrong type")},
      {"path:basename",
       {{"path", "/a/b"}, {"ext", 1}},
       Refusal("invalid args `ext` for command path:basename: missing or of the wrong type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    EXPECT_EQ(Call(c.command, c.args), c.answer);
  }
}

TEST_F(BridgeCoreTest, BuildsQueriesAndShowsMenus) {
  nlohmann::json made =
      Call("menu:new",
           {{"kind", "Menu"},
            {"handler", 50},
            {"options",
             {{"items",
               {{{"text", "Play"}, {"id", "play"}, {"handler", 51}, {"accelerator", "Ctrl+P"}},
                {{"item", "Separator"}},
                {{"text", "Sound"}, {"id", "sound"}, {"checked", true}, {"handler", 52}},
                {{"text", "More"},
                 {"id", "more"},
                 {"items", {{{"text", "Deep"}, {"id", "deep"}}}}}}}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  nlohmann::json menu = made["ok"][0];
  nlohmann::json items = Call("menu:items", {{"rid", menu}, {"kind", "Menu"}})["ok"];
  ASSERT_EQ(items.size(), 4u) << items.dump();
  EXPECT_EQ(items[0][1], "play");
  EXPECT_EQ(items[0][2], "MenuItem");
  EXPECT_EQ(items[1][2], "Predefined");
  EXPECT_EQ(items[2][2], "Check");
  EXPECT_EQ(items[3][2], "Submenu");
  nlohmann::json play = items[0][0], separator = items[1][0], sound = items[2][0];

  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "MenuItem"}}),
            (nlohmann::json{{"ok", "Play"}}));
  Call("menu:set_text", {{"rid", play}, {"kind", "MenuItem"}, {"text", "Play now"}});
  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "MenuItem"}}),
            (nlohmann::json{{"ok", "Play now"}}));
  EXPECT_EQ(Call("menu:is_enabled", {{"rid", separator}, {"kind", "Predefined"}}),
            Refusal("Unexpected menu kind"));
  EXPECT_EQ(Call("menu:text", {{"rid", play}, {"kind", "Check"}}),
            Refusal("The resource id " + play.dump() + " is invalid."));
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", true}}));
  Call("menu:set_checked", {{"rid", sound}, {"checked", false}});
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", false}}));
  nlohmann::json got = Call("menu:get", {{"rid", menu}, {"kind", "Menu"}, {"id", "play"}});
  EXPECT_EQ(got["ok"][1], "play");
  EXPECT_EQ(Call("menu:get", {{"rid", menu}, {"kind", "Menu"}, {"id", "deep"}}),
            (nlohmann::json{{"ok", nullptr}}));

  // Filling refuses what the framework refuses, and a menu inside itself.
  EXPECT_EQ(Call("menu:append",
                 {{"rid", play}, {"kind", "MenuItem"}, {"items", nlohmann::json::array()}}),
            Refusal("unexpected menu item kind"));
  EXPECT_EQ(
      Call("menu:append", {{"rid", 999}, {"kind", "Menu"}, {"items", nlohmann::json::array()}}),
      Refusal("The resource id 999 is invalid."));
  nlohmann::json more = items[3][0];
  EXPECT_EQ(
      Call("menu:append", {{"rid", more}, {"kind", "Submenu"}, {"items", {{more, "Submenu"}}}}),
      Refusal("a menu cannot hold itself"));
  EXPECT_EQ(
      Call("menu:insert",
           {{"rid", menu}, {"kind", "Menu"}, {"position", 9}, {"items", {{{"text", "Late"}}}}}),
      Refusal("position 9 is past the menu's end"));
  EXPECT_EQ(Call("menu:new", {{"kind", "Predefined"}, {"handler", 1}}),
            Refusal("invalid args `options` for command menu:new: missing or of the wrong type"));
  nlohmann::json removed =
      Call("menu:remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 1}});
  EXPECT_EQ(removed["ok"][2], "Predefined");
  EXPECT_EQ(Call("menu:remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 9}}),
            (nlohmann::json{{"ok", nullptr}}));

  // A pop-up reports the chosen item to that item's callback.
  EXPECT_EQ(Call("menu:popup",
                 {{"rid", menu}, {"kind", "Menu"}, {"at", {{"Logical", {{"x", 5}, {"y", 6}}}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.popup_);
  EXPECT_EQ(window_.popup_->items.size(), 3u);
  EXPECT_EQ(window_.popup_->items[0].text, "Play now");
  EXPECT_EQ(window_.popup_->items[0].accelerator, "Ctrl+P");
  EXPECT_EQ(window_.popup_at_, (std::pair{5.0, 6.0}));
  std::shared_ptr<Answered> poll = Poll();
  window_.chosen_("play");
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 51}, {"event", "play"}}}}}));

  // The window's menu bar: a chosen check item turns over and the bar shows it.
  EXPECT_EQ(Call("menu:set_as_window_menu", {{"rid", menu}}), (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.bar_);
  int changes = window_.bar_changes_;
  window_.chosen_("sound");
  EXPECT_EQ(Call("menu:is_checked", {{"rid", sound}}), (nlohmann::json{{"ok", true}}));
  EXPECT_GT(window_.bar_changes_, changes);
  EXPECT_TRUE(window_.bar_->items[1].checked);
  nlohmann::json standard = Call("menu:create_default")["ok"];
  nlohmann::json replaced = Call("menu:set_as_app_menu", {{"rid", standard[0]}});
  EXPECT_EQ(replaced["ok"][1], made["ok"][1]);
  std::vector<std::string> titles;
  for (const MenuView& submenu : window_.bar_->items) titles.push_back(submenu.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help"}));
  EXPECT_EQ(Call("menu:set_as_help_menu_for_nsapp", {{"rid", standard[0]}}),
            (nlohmann::json{{"ok", nullptr}}));

  // The next document starts without the bar.
  bridge_.forget_page();
  EXPECT_FALSE(window_.bar_);
}

TEST_F(BridgeCoreTest, AnswersThePickerOnceOrSaysTheCallWasDropped) {
  window_.answer_picker_ = shell::Answer::of("/home/player/Games");
  EXPECT_EQ(Call("dialog:open", {{"options", {{"directory", true}}}}),
            (nlohmann::json{{"ok", "/home/player/Games"}}));
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"-","directory":true,"filters":[],"multiple":false,)"
            R"("title":"-"})");
  window_.answer_picker_.reset();
  EXPECT_EQ(Call("dialog:open"), Refusal(kDroppedCall));
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"-","directory":false,"filters":[],"multiple":false,)"
            R"("title":"-"})");
}

TEST_F(BridgeCoreTest, HandsThePickerThePagesOptionsAndRefusesWrongTypes) {
  window_.answer_picker_ = shell::Answer::null();
  EXPECT_EQ(Call("dialog:open", {{"options",
                                  {{"multiple", true},
                                   {"title", "Pick"},
                                   {"defaultPath", "/srv"},
                                   {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}},
                                   {"recursive", true},
                                   {"canCreateDirectories", false},
                                   {"unknown", 5}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(window_.calls_.back(),
            R"(picker {"defaultPath":"/srv","directory":false,"filters":[["Images",["png"]]],)"
            R"("multiple":true,"title":"Pick"})");
  std::size_t pickers = window_.calls_.size();
  const std::pair<nlohmann::json, const char*> wrong[] = {
      {"not an object", "options"},
      {{{"directory", "yes"}}, "options.directory"},
      {{{"multiple", 1}}, "options.multiple"},
      {{{"title", 7}}, "options.title"},
      {{{"defaultPath", {"/srv"}}}, "options.defaultPath"},
      {{{"filters", {{"name", "x"}}}}, "options.filters"},
      {{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "options.filters"},
      {{{"filters", {{{"extensions", {"png"}}}}}}, "options.filters"},
      {{{"recursive", "no"}}, "options.recursive"},
      {{{"canCreateDirectories", 0}}, "options.canCreateDirectories"},
  };
  for (const auto& [options, key] : wrong) {
    SCOPED_TRACE(options.dump());
    EXPECT_EQ(Call("dialog:open", {{"options", options}}),
              Refusal("invalid args `" + std::string(key) +
                      "` for command dialog:open: missing or of the wrong type"));
  }
  EXPECT_EQ(window_.calls_.size(), pickers) << "no picker opens for a refused call";
  // Null counts as absent.
  EXPECT_EQ(Call("dialog:open", {{"options", {{"title", nullptr}, {"multiple", nullptr}}}}),
            (nlohmann::json{{"ok", nullptr}}));
}

// A picker a player can read: past 64 filters, or 256 extensions in one, the call is
// refused with a sentence before any picker opens.
TEST_F(BridgeCoreTest, BoundsThePickersFilters) {
  window_.answer_picker_ = shell::Answer::null();
  auto filters = [](std::size_t count, std::size_t extensions_each) {
    nlohmann::json extensions = nlohmann::json::array();
    for (std::size_t i = 0; i < extensions_each; ++i) extensions.push_back("e" + std::to_string(i));
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({{"name", "F" + std::to_string(i)}, {"extensions", extensions}});
    }
    return list;
  };
  nlohmann::json last_too_wide = filters(3, 1);
  last_too_wide.back()["extensions"] = filters(1, 257)[0]["extensions"];
  struct Case {
    const char* name;
    nlohmann::json filters;
    std::optional<std::string> refusal;
  } cases[] = {
      {"64 filters of 256 extensions", filters(64, 256), std::nullopt},
      {"65 filters", filters(65, 1), "The picker shows at most 64 filters, not 65."},
      {"10,000 filters", filters(10000, 0), "The picker shows at most 64 filters, not 10000."},
      {"a filter of 257 extensions", filters(1, 257),
       "A filter of the picker takes at most 256 extensions, not 257."},
      {"the last filter of 257", last_too_wide,
       "A filter of the picker takes at most 256 extensions, not 257."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pickers = window_.calls_.size();
    nlohmann::json answer = Call("dialog:open", {{"options", {{"filters", c.filters}}}});
    if (!c.refusal) {
      EXPECT_EQ(answer, (nlohmann::json{{"ok", nullptr}}));
      EXPECT_EQ(window_.calls_.size(), pickers + 1);
      continue;
    }
    EXPECT_EQ(answer, Refusal(*c.refusal));
    EXPECT_EQ(window_.calls_.size(), pickers) << "a picker opened for a refused call";
  }
}

TEST_F(BridgeCoreTest, OpensAddressesAndRestartsThroughTheShell) {
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://www.studio.test/"});
  // An address refused for a character it holds names that character, not the schemes.
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/\xef\xbb\xbf"}}),
            Refusal("opener:open_url not allowed: the launcher opens no address holding U+FEFF "
                    "(a space, control or invisible character)"));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://www.studio.test/"});
  opener_->on_open = [](const std::string&) { return Status(Error("no browser")); };
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            Refusal("Couldn't open your web browser."));

  EXPECT_EQ(Call("process:restart"), (nlohmann::json{{"ok", nullptr}}));
  host_->on_restart = [](StagedUpdate*) { return Status(Error("could not start /x")); };
  EXPECT_EQ(Call("process:restart"), Refusal("could not start /x"));
  EXPECT_EQ(host_->window_calls(), (std::vector<std::string>{"restart", "restart"}));
}

TEST_F(BridgeCoreTest, DecodesPngAndIcoFilesIntoTheirPixels) {
  using testing::bitmap_entry;
  using testing::png_entry;
  std::vector<std::uint8_t> small = testing::pattern_rgba(3, 2);
  std::vector<std::uint8_t> opaque = testing::pattern_rgba(3, 2, 7, 255);
  std::vector<std::uint8_t> large = testing::pattern_rgba(5, 4, 9, 120);
  struct Case {
    const char* name;
    std::string file;
    int width, height;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {"PNG with alpha", testing::png_file(small, 3, 2), 3, 2, small},
      {"PNG without alpha", testing::png_file(small, 3, 2, false), 3, 2, opaque},
      {"ICO of one bitmap", testing::ico_file({bitmap_entry(small, 3, 2)}), 3, 2, small},
      {"ICO whose largest entry is a PNG",
       testing::ico_file({bitmap_entry(small, 3, 2), png_entry(large, 5, 4)}), 5, 4, large},
      {"ICO whose largest entry is a bitmap",
       testing::ico_file({png_entry(small, 3, 2), bitmap_entry(large, 5, 4)}), 5, 4, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json from_bytes = Call("image:from_bytes", {{"bytes", ByteArray(c.file)}});
    testing::write_text(home_ / "image", c.file);
    nlohmann::json from_path = Call("image:from_path", {{"path", (home_ / "image").string()}});
    for (const nlohmann::json& made : {from_bytes, from_path}) {
      ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
      EXPECT_EQ(Call("image:size", {{"rid", made["ok"]}}),
                (nlohmann::json{{"ok", {{"width", c.width}, {"height", c.height}}}}));
      EXPECT_EQ(Call("image:rgba", {{"rid", made["ok"]}}), (nlohmann::json{{"ok", c.rgba}}));
    }
  }
}

TEST_F(BridgeCoreTest, RefusesWhatIsNoImageAndStopsAtTheSizeOfAHugeOne) {
  std::string png = testing::png_file(testing::pattern_rgba(64, 64), 64, 64);
  std::string damaged = png;
  for (std::size_t at = 40; at < damaged.size() - 12; ++at) damaged[at] = '\x5a';
  // A bitmap entry whose header claims 30000 × 30000 pixels.
  testing::IcoEntry huge_bitmap = testing::bitmap_entry(testing::pattern_rgba(1, 1), 1, 1);
  huge_bitmap.data.replace(4, 8, std::string("\x30\x75\0\0\x60\xea\0\0", 8));
  std::string past_end =
      testing::ico_file({testing::bitmap_entry(testing::pattern_rgba(2, 2), 2, 2)});
  past_end.resize(past_end.size() - 10);
  const std::string decode = "could not decode the image: ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // a prefix when it ends in ": "
  } cases[] = {
      {"nothing", "", decode + "it is not a PNG or ICO image"},
      {"a GIF", "GIF89a\x01\x00\x01\x00", decode + "it is not a PNG or ICO image"},
      {"a PNG cut short", png.substr(0, png.size() / 2),
       decode + "it ends before its last row of pixels"},
      {"a PNG with damaged pixels", damaged, decode},
      {"a PNG of 20000 × 20000 pixels", testing::png_header_claiming(20000, 20000),
       decode + "it is 20000 × 20000 pixels, more than the 16777216 the launcher takes"},
      {"a PNG just past the bound", testing::png_header_claiming(4097, 4096),
       decode + "it is 4097 × 4096 pixels, more than the 16777216 the launcher takes"},
      {"an ICO of 30000 × 30000 pixels", testing::ico_file({huge_bitmap}),
       decode + "it is 30000 × 30000 pixels, more than the 16777216 the launcher takes"},
      {"an ICO cut short", past_end, decode + "its ICO directory points past the end of the file"},
      {"an ICO of no entries", std::string("\0\0\1\0\0\0", 6),
       decode + "its ICO directory lists no image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json answer = Call("image:from_bytes", {{"bytes", ByteArray(c.bytes)}});
    ASSERT_TRUE(answer["err"].is_string()) << answer.dump();
    std::string refusal = answer["err"];
    if (c.refusal.ends_with(": ")) {
      EXPECT_TRUE(refusal.starts_with(c.refusal) && refusal.size() > c.refusal.size()) << refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
  // An image at the bound itself gets past the size check, to fail on its missing pixels.
  nlohmann::json bound =
      Call("image:from_bytes", {{"bytes", ByteArray(testing::png_header_claiming(4096, 4096))}});
  ASSERT_TRUE(bound.contains("err")) << bound.dump().substr(0, 300);
  EXPECT_EQ(bound["err"].get<std::string>().find("more than"), std::string::npos) << bound.dump();

  testing::write_text(home_ / "notes.txt", "not an image");
  std::filesystem::create_directories(home_ / "folder");
  { std::ofstream big(home_ / "big.png"); }
  std::filesystem::resize_file(home_ / "big.png", (64 << 20) + 1);
  std::string notes = (home_ / "notes.txt").string(), missing = (home_ / "missing.png").string(),
              folder = (home_ / "folder").string(), big = (home_ / "big.png").string();
  struct PathCase {
    nlohmann::json args;
    std::string refusal;
  } path_cases[] = {
      {{{"path", notes}}, "could not decode the image " + notes + ": it is not a PNG or ICO image"},
      {{{"path", missing}},
       "could not read the image " + missing + ": No such file or directory (os error 2)"},
      {{{"path", folder}}, "could not read the image " + folder + ": Is a directory (os error 21)"},
      {{{"path", big}},
       "could not read the image " + big + ": " + big + " is larger than 67108864 bytes"},
      {{{"path", 7}},
       "invalid args `path` for command image:from_path: missing or of the wrong type"},
  };
  for (const PathCase& c : path_cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(Call("image:from_path", c.args), Refusal(c.refusal));
  }
  for (nlohmann::json bytes :
       {nlohmann::json("AAAA"), nlohmann::json{1, 256}, nlohmann::json{-1}}) {
    EXPECT_EQ(Call("image:from_bytes", {{"bytes", bytes}}),
              Refusal("invalid args `bytes` for command image:from_bytes: missing or of the wrong "
                      "type"));
  }
}

TEST_F(BridgeCoreTest, ShowsMenuItemsWithTheirIcons) {
  std::vector<std::uint8_t> pixels = testing::pattern_rgba(2, 2);
  nlohmann::json image = Call("image:new", {{"rgba", pixels}, {"width", 2}, {"height", 2}})["ok"];
  std::string png = testing::png_file(pixels, 2, 2);
  testing::write_text(home_ / "icon.png", png);
  nlohmann::json submenu =
      Call("menu:new",
           {{"kind", "Submenu"},
            {"handler", 1},
            {"options",
             {{"text", "More"}, {"icon", ByteArray(png)}, {"items", {{{"text", "Deep"}}}}}}})["ok"];
  nlohmann::json made =
      Call("menu:new",
           {{"kind", "Menu"},
            {"handler", 1},
            {"options",
             {{"items",
               {{{"text", "By id"}, {"id", "rid"}, {"icon", image}},
                {{"text", "By pixels"},
                 {"id", "pixels"},
                 {"icon", {{"rgba", pixels}, {"width", 2}, {"height", 2}}}},
                {{"text", "By bytes"}, {"id", "bytes"}, {"icon", ByteArray(png)}},
                {{"text", "By path"}, {"id", "path"}, {"icon", (home_ / "icon.png").string()}},
                {{"text", "Another system's"}, {"id", "native"}, {"icon", "Add"}},
                {submenu[0], "Submenu"}}}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  nlohmann::json menu = made["ok"][0];
  // The item keeps its own picture once the page closed the image.
  Call("resources:close", {{"rid", image}});
  Call("menu:popup", {{"rid", menu}, {"kind", "Menu"}});
  ASSERT_TRUE(window_.popup_);
  const std::vector<MenuView>& items = window_.popup_->items;
  ASSERT_EQ(items.size(), 6u);
  for (std::size_t i : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(items[i].text);
    ASSERT_TRUE(items[i].icon);
    EXPECT_EQ(items[i].icon->rgba, pixels);
    EXPECT_EQ(items[i].icon->width, 2u);
  }
  EXPECT_FALSE(items[4].icon);

  // Set on a menu bar's item, the picture shows there at once; null takes it away.
  Call("menu:set_as_window_menu", {{"rid", menu}});
  nlohmann::json first = Call("menu:items", {{"rid", menu}, {"kind", "Menu"}})["ok"][0][0];
  EXPECT_EQ(Call("menu:set_icon", {{"rid", first}, {"kind", "Icon"}, {"icon", nullptr}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(window_.bar_);
  EXPECT_FALSE(window_.bar_->items[0].icon);
  EXPECT_EQ(Call("menu:set_icon", {{"rid", first},
                                   {"kind", "Icon"},
                                   {"icon", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 2}}}}),
            Refusal("the icon's pixels do not fill its size: 2 × 2 pixels need 16 bytes, not 3"));
  std::string nowhere = (home_ / "nowhere.png").string();
  EXPECT_EQ(
      Call("menu:new",
           {{"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "x"}, {"icon", nowhere}}}}),
      Refusal("could not read the image " + nowhere + ": No such file or directory (os error 2)"));
  EXPECT_EQ(Call("menu:new",
                 {{"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "x"}, {"icon", true}}}}),
            Refusal("invalid args `options` for command menu:new: missing or of the wrong type"));
}

TEST_F(BridgeCoreTest, MakesTrayIconsThatReportClicksAndMenuChoices) {
  std::vector<std::uint8_t> pixels = testing::pattern_rgba(2, 2);
  nlohmann::json image = Call("image:new", {{"rgba", pixels}, {"width", 2}, {"height", 2}})["ok"];
  nlohmann::json menu = Call(
      "menu:new", {{"kind", "Menu"},
                   {"handler", 1},
                   {"options",
                    {{"items",
                      {{{"text", "Play"}, {"id", "play"}, {"handler", 21}},
                       {{"text", "Sound"}, {"id", "sound"}, {"checked", true}, {"handler", 22}},
                       {{"item", "Quit"}, {"id", "quit"}}}}}}})["ok"][0];
  nlohmann::json made = Call("tray:new", {{"handler", 20},
                                          {"options",
                                           {{"id", "main-tray"},
                                            {"icon", image},
                                            {"menu", {menu, "Menu"}},
                                            {"tooltip", "QMW Launcher"},
                                            {"title", "Ready"},
                                            {"tempDirPath", "/tmp/icons"},
                                            {"iconAsTemplate", true},
                                            {"showMenuOnLeftClick", false}}}});
  ASSERT_TRUE(made["ok"].is_array()) << made.dump();
  EXPECT_EQ(made["ok"][1], "main-tray");
  nlohmann::json rid = made["ok"][0];
  ASSERT_EQ(tray_.icons_.size(), 1u);
  ScriptedTray::Shown& shown = *tray_.icons_[0];
  EXPECT_EQ(shown.id, "main-tray");
  ASSERT_TRUE(shown.look.icon);
  EXPECT_EQ(shown.look.icon->rgba, pixels);
  EXPECT_EQ(shown.look.tooltip, "QMW Launcher");
  EXPECT_EQ(shown.look.title, "Ready");
  EXPECT_TRUE(shown.look.visible);
  EXPECT_FALSE(shown.look.menu_on_left_click);
  ASSERT_TRUE(shown.look.menu);
  ASSERT_EQ(shown.look.menu->items.size(), 3u);
  EXPECT_EQ(shown.look.menu->items[0].text, "Play");

  // A click reaches the icon's callback as the button going down and up.
  std::shared_ptr<Answered> poll = Poll();
  shown.callbacks.clicked(TrayButton::Left, 12, 34);
  nlohmann::json click = {{"type", "Click"},
                          {"id", "main-tray"},
                          {"position", {{"x", 12.0}, {"y", 34.0}}},
                          {"rect",
                           {{"position", {{"Physical", {{"x", 12.0}, {"y", 34.0}}}}},
                            {"size", {{"Physical", {{"width", 0}, {"height", 0}}}}}}},
                          {"button", "Left"},
                          {"buttonState", "Down"}};
  nlohmann::json release = click;
  release["buttonState"] = "Up";
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 20}, {"event", click}}}}}));
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 20}, {"event", release}}}}}));
  shown.callbacks.clicked(TrayButton::Right, 1, 2);
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0]["ok"][0]["event"]["button"], "Right");
  EXPECT_EQ(poll->answers[0]["ok"][1]["event"]["buttonState"], "Up");

  // A choice in its menu reaches the item's callback; a check item turns over and the tray
  // shows it; a ready-made item acts on the window.
  poll = Poll();
  int shows = shown.shows;
  shown.callbacks.chosen("sound");
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers[0], (nlohmann::json{{"ok", {{{"handler", 22}, {"event", "sound"}}}}}));
  EXPECT_GT(shown.shows, shows);
  EXPECT_FALSE(shown.look.menu->items[1].checked);
  shown.callbacks.chosen("quit");
  EXPECT_EQ(window_.calls_.back(), "act " + std::to_string(static_cast<int>(PredefinedItem::Quit)));
  // A change to the menu shows in the tray.
  Call("menu:append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{{"text", "Later"}}}}});
  EXPECT_EQ(shown.look.menu->items.size(), 4u);

  struct Setter {
    const char* command;
    nlohmann::json args;
  } setters[] = {
      {"tray:set_tooltip", {{"tooltip", nullptr}}},
      {"tray:set_title", {{"title", "Busy"}}},
      {"tray:set_visible", {{"visible", false}}},
      {"tray:set_show_menu_on_left_click", {{"onLeft", true}}},
      {"tray:set_icon", {{"icon", nullptr}}},
      {"tray:set_menu", {{"menu", nullptr}}},
      {"tray:set_temp_dir_path", {{"path", "/tmp/other"}}},
      {"tray:set_icon_as_template", {{"asTemplate", false}}},
  };
  for (Setter& setter : setters) {
    SCOPED_TRACE(setter.command);
    setter.args["rid"] = rid;
    EXPECT_EQ(Call(setter.command, setter.args), (nlohmann::json{{"ok", nullptr}}));
  }
  EXPECT_FALSE(shown.look.tooltip);
  EXPECT_EQ(shown.look.title, "Busy");
  EXPECT_FALSE(shown.look.visible);
  EXPECT_TRUE(shown.look.menu_on_left_click);
  EXPECT_FALSE(shown.look.icon);
  EXPECT_FALSE(shown.look.menu);

  // By its id: another resource id for the same icon; removed, it leaves the desktop.
  nlohmann::json again = Call("tray:get_by_id", {{"id", "main-tray"}})["ok"];
  ASSERT_TRUE(again.is_number_unsigned());
  EXPECT_NE(again, rid);
  Call("tray:set_title", {{"rid", again}, {"title", "Through the other id"}});
  EXPECT_EQ(shown.look.title, "Through the other id");
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "other"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(shown.removed);
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("tray:set_title", {{"rid", rid}, {"title", "Gone"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("tray:remove_by_id", {{"id", "main-tray"}}), (nlohmann::json{{"ok", nullptr}}));
}

TEST_F(BridgeCoreTest, RefusesTrayIconsItCannotShowAndDropsThemWithTheirDocument) {
  nlohmann::json item = Call(
      "menu:new", {{"kind", "MenuItem"}, {"handler", 1}, {"options", {{"text", "Play"}}}})["ok"][0];
  nlohmann::json first = Call("tray:new", {{"handler", 1}});
  EXPECT_EQ(first["ok"][1], "1");
  std::string invalid_options =
      "invalid args `options` for command tray:new: missing or of the wrong type";
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string refusal;
  } cases[] = {
      {"tray:new", nlohmann::json::object(),
       "invalid args `handler` for command tray:new: missing or of the wrong type"},
      {"tray:new", {{"handler", 1}, {"options", "x"}}, invalid_options},
      {"tray:new", {{"handler", 1}, {"options", {{"tooltip", 5}}}}, invalid_options},
      {"tray:new",
       {{"handler", 1}, {"options", {{"icon", {{"rgba", {1}}, {"width", 1}, {"height", 1}}}}}},
       "the icon's pixels do not fill its size: 1 × 1 pixels need 4 bytes, not 1"},
      {"tray:new",
       {{"handler", 1}, {"options", {{"menu", {item, "MenuItem"}}}}},
       "unexpected menu item kind"},
      {"tray:new",
       {{"handler", 1}, {"options", {{"menu", {999, "Menu"}}}}},
       "The resource id 999 is invalid."},
      {"tray:new",
       {{"handler", 1}, {"options", {{"id", "1"}}}},
       "a tray icon with the id \"1\" already exists"},
      {"tray:set_title", {{"rid", 999}, {"title", "x"}}, "The resource id 999 is invalid."},
      {"tray:set_visible",
       {{"rid", first["ok"][0]}, {"visible", "yes"}},
       "invalid args `visible` for command tray:set_visible: missing or of the wrong type"},
      {"tray:get_by_id",
       {{"id", 1}},
       "invalid args `id` for command tray:get_by_id: missing or of the wrong type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    EXPECT_EQ(Call(c.command, c.args), Refusal(c.refusal));
  }
  EXPECT_EQ(tray_.icons_.size(), 1u);
  tray_.refusal_ = "no session bus";
  EXPECT_EQ(Call("tray:new", {{"handler", 1}}),
            Refusal("the desktop's tray cannot be reached: no session bus"));

  // The next document starts with none of this one's icons.
  bridge_.forget_page();
  EXPECT_TRUE(tray_.icons_[0]->removed);
  EXPECT_EQ(Call("tray:get_by_id", {{"id", "1"}}), (nlohmann::json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace hd::window
