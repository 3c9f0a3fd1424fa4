// The page bridge without a display: messages in, answers and event batches out, against
// a scripted window, the real dispatcher and recording openers.
#include "bridge_core.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "embedded_ui.h"
#include "support/fake_host.h"

namespace hd::window {
namespace {

// Feeds JSON messages to a `BridgeCore` as a page would and checks the answers and event batches
// it gives back. The scripted window supplies facts and logs the actions asked of it, while fake
// openers and a fake host stand in for the desktop. Work the bridge posts is only queued, and it
// runs on the test's own thread when `RunUntil` or `Drain` takes it. `Send` and `Call` run that
// queue until the answer is there; `SendRaw` and `Poll` do not, so a test can see whether a
// message is still held. A message must carry the shown document's key, which the fixture keeps in
// `key_`.
class ScriptedWindow : public NativeWindow {
 public:
  WindowFacts facts() override { return facts_; }
  std::vector<MonitorFacts> monitors() override { return monitors_; }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor_; }
  // Changes the fact as well as the log, so that a following query or toggle sees the new state.
  void maximize() override {
    calls_.push_back("maximize");
    facts_.maximized = true;
  }
  void unmaximize() override {
    calls_.push_back("unmaximize");
    facts_.maximized = false;
  }
  // Answers before returning when an answer is set. Otherwise `done` goes away uncalled, which is
  // how a test makes the bridge report a dropped call.
  void open_picker(const nlohmann::json& options,
                   std::function<void(shell::Answer)> done) override {
    calls_.push_back("picker " + options.dump());
    if (answer_picker_) done(*answer_picker_);
  }
  bool toggle_inspector() override {
    calls_.push_back("inspector");
    return has_inspector_;
  }

  WindowFacts facts_;
  std::vector<MonitorFacts> monitors_;
  std::optional<std::pair<double, double>> cursor_;
  std::optional<shell::Answer> answer_picker_;  // none: the picker stays open, then goes
  bool has_inspector_ = true;
  std::vector<std::string> calls_;
};

// What one message was answered with, and how often.
struct Answered {
  // A list rather than one value, so that a second answer to the same message shows up instead of
  // replacing the first.
  std::vector<nlohmann::json> answers;
};

// Member order matters: members are built from top to bottom and destroyed in reverse. `shell_`
// needs `host_` and `opener_`, and `bridge_` comes last because it uses the window, the shell and
// the queue that its posting function fills.
class BridgeCoreTest : public testing::AppFixture {
 protected:
  BridgeCoreTest() {
    window_.facts_.title = "QMW Launcher";
    window_.facts_.visible = window_.facts_.resizable = window_.facts_.decorated = true;
    window_.facts_.inner_size = {1180, 740};
    window_.facts_.outer_size = {1180, 740};
    window_.facts_.position = {110, 80};
    // A new key counts only once the page before it is forgotten, so both calls are needed, in
    // this order, before a message with `key_` is accepted.
    key_ = bridge_.key_for_next_page().value();
    bridge_.forget_page();
  }

  // Runs the work posted to the bridge's thread until none is left and `done` holds, or
  // 30 s have passed.
  bool RunUntil(const std::function<bool()>& done) {
    // One deadline is set for the whole call, so repeated waits do not each start a new 30 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        // The queue is taken under the lock but run without it: an item may post more work, and
        // the posting function locks the same non-recursive mutex.
        work.swap(posted_);
      }
      for (auto& item : work) item();
      // `work` still holds the items just run, so this asks whether anything ran. If so, look
      // again, since those items may have posted more.
      if (!work.empty()) continue;
      // Tested only with the queue found empty, so work already posted is not left behind when the
      // condition holds early.
      if (done()) return true;
      std::unique_lock lock(mutex_);
      // False means that the time ran out with nothing posted; the condition gets a last look, as
      // it may have come true without a post.
      if (!posted_changed_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
        return done();
      }
    }
  }

  // Returns once the queue is found empty. It does not wait for work that another thread has yet
  // to post.
  void Drain() {
    RunUntil([] { return true; });
  }

  // Returns without running posted work, so the result may be empty now and filled later. The
  // callback shares ownership of it, and a late answer still has somewhere to go.
  std::shared_ptr<Answered> SendRaw(std::string_view text,
                                    std::string_view shown = "hearthdock://app/index.html") {
    auto answered = std::make_shared<Answered>();
    bridge_.on_message(shown, text, [answered](const std::string& json) {
      answered->answers.push_back(nlohmann::json::parse(json));
    });
    return answered;
  }

  // The one answer to `message`, sent with the shown document's key unless it has one;
  // null when none came.
  nlohmann::json Send(nlohmann::json message,
                      std::string_view shown = "hearthdock://app/index.html") {
    // Messages that bring their own key, or are not objects, pass unchanged.
    if (message.is_object() && !message.contains("key")) message["key"] = key_;
    std::shared_ptr<Answered> answered = SendRaw(message.dump(), shown);
    RunUntil([&] { return !answered->answers.empty(); });
    // Runs what is left after the first answer, so that a second answer would be caught by the
    // check below.
    Drain();
    EXPECT_LE(answered->answers.size(), 1u) << message.dump();
    return answered->answers.empty() ? nlohmann::json() : answered->answers.front();
  }

  nlohmann::json Call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return Send({{"command", command}, {"args", std::move(args)}});
  }

  // Leaves the queue alone: an answer present right after this call was given inside `on_message`.
  std::shared_ptr<Answered> Poll() {
    return SendRaw(nlohmann::json{{"key", key_}, {"poll", true}}.dump());
  }

  static nlohmann::json Refusal(std::string_view text) { return {{"err", text}}; }

  std::shared_ptr<testing::FakeHost> host_ = std::make_shared<testing::FakeHost>();
  std::shared_ptr<testing::FakeUrlOpener> opener_ = std::make_shared<testing::FakeUrlOpener>();
  // Run while the members are being built, so it may use only those declared above it.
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
  std::string key_;
  std::mutex mutex_;
  std::condition_variable posted_changed_;
  std::deque<std::function<void()>> posted_;
  // The posting function only queues and wakes `RunUntil`. The lock lets it be called from another
  // thread, but the work itself runs on the test's thread.
  BridgeCore bridge_{app_, shell_, std::make_shared<shell::Dispatcher>(shell_), window_,
                     [this](std::function<void()> work) {
                       std::lock_guard lock(mutex_);
                       posted_.push_back(std::move(work));
                       posted_changed_.notify_all();
                     }};
};

TEST_F(BridgeCoreTest, RefusesEveryPageButTheAppsOwn) {
  // `Send` adds the right key to each message, so the address alone causes the refusal. The app's
  // own scheme and host without a path is refused too.
  for (const char* shown : {"", "about:blank", "hearthdock://evil/index.html", "hearthdock://app",
                            "http://127.0.0.1/index.html", "file:///etc/hostname"}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(Send({{"command", "app:name"}}, shown), Refusal(kForeignCaller));
  }
}

TEST_F(BridgeCoreTest, RefusesMessagesWithoutTheShownDocumentsKey) {
  std::string other_key = bridge_.key_for_next_page().value();
  // Goes through `SendRaw` because `Send` would add the missing key. The list covers text that is
  // no JSON, JSON that is no object, and keys that are missing, of the wrong type, empty, one
  // character short or meant for the next page. All get the same answer, which does not tell what
  // was wrong.
  for (const std::string& text :
       {std::string(), std::string("not json"), std::string("[]"), std::string("\"app:name\""),
        std::string("{}"), std::string(R"({"command": "app:name"})"),
        std::string(R"({"poll": true})"),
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
  // Puts the key made at the top of the test in force; from here the old key is refused, as the
  // next line shows.
  bridge_.forget_page();
  EXPECT_EQ(Call("app:name"), Refusal(kForeignCaller));
  key_ = other_key;
  EXPECT_EQ(Call("app:name"), (nlohmann::json{{"ok", app_.product_name}}));
  EXPECT_NE(old_key, other_key);
  EXPECT_EQ(other_key.size(), 43u);
}

TEST_F(BridgeCoreTest, GivesEachDocumentsScriptItsKey) {
  std::string script = bridge_script_with_key(key_);
  // The key must appear as a quoted string, and the placeholder it replaces must be gone.
  EXPECT_NE(script.find("'" + key_ + "'"), std::string::npos);
  EXPECT_EQ(script.find("@HEARTHDOCK_BRIDGE_KEY@"), std::string::npos);
  EXPECT_NE(script.find("__hearthdock_ipc"), std::string::npos);
}

TEST_F(BridgeCoreTest, RefusesMessagesItCannotRead) {
  // `Send` adds a valid key, so these get past the key check and fail on content: neither a
  // command nor a poll, or one of the wrong type. That gives `kUnreadableCall`, not the refusal
  // for foreign callers.
  for (nlohmann::json message :
       {nlohmann::json::object(), nlohmann::json{{"command", 5}}, nlohmann::json{{"poll", "yes"}},
        nlohmann::json{{"command", nullptr}}}) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(Send(message), Refusal(kUnreadableCall));
  }
}

TEST_F(BridgeCoreTest, PassesOwnCommandsToTheDispatcher) {
  nlohmann::json product = Call("get_product");
  ASSERT_TRUE(product.contains("ok")) << product.dump();
  EXPECT_EQ(product["ok"]["product"]["name"], app_.product_name);
  // A name without a module prefix reaches the dispatcher, whose own "not found" text comes back.
  EXPECT_EQ(Call("no_such_command"), Refusal("command no_such_command not found"));
  nlohmann::json bad = Call("start_install", {{"game", 1}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_NE(bad["err"].get<std::string>().find("invalid args"), std::string::npos);
}

TEST_F(BridgeCoreTest, RunsOnlyGrantedFrameworkCommandsAndChecksTheirArguments) {
  // The refusals differ by cause: a command that is not granted, an argument that is missing or of
  // the wrong type, and a command this window does not offer. An empty event name and the
  // fractional id 1.5 count as the wrong type.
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
      {"updater:check", {}, Refusal("updater:check is not offered by this window")},
      {"updater:download_and_install",
       {},
       Refusal("updater:download_and_install is not offered by this window")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // `{}` in the table makes a null JSON value, not an empty object, so it is turned into one
    // here.
    EXPECT_EQ(Call(c.command, c.args.is_null() ? nlohmann::json::object() : c.args), c.answer);
  }
  // Arguments that are not an object count as none.
  EXPECT_EQ(Send({{"command", "event:listen"}, {"args", "x"}}),
            Refusal("invalid args `event` for command event:listen: missing or of the wrong type"));
}

TEST_F(BridgeCoreTest, DeliversEventsToEveryListenerThroughTheStandingPoll) {
  // Two listeners on one event must get separate ids, as the id is what `event:unlisten` takes and
  // what each delivery carries.
  nlohmann::json a = Call("event:listen", {{"event", "ping"}, {"handler", 11}});
  nlohmann::json b = Call("event:listen", {{"event", "ping"}, {"handler", 12}});
  Call("event:listen", {{"event", "other"}, {"handler", 13}});
  ASSERT_TRUE(a["ok"].is_number_integer() && b["ok"].is_number_integer());
  EXPECT_NE(a["ok"], b["ok"]);

  std::shared_ptr<Answered> poll = Poll();
  // With nothing queued, the poll is held open instead of being answered with an empty batch.
  EXPECT_TRUE(poll->answers.empty());
  // `Call` also runs posted work, so the standing poll has its answer by the time this returns.
  EXPECT_EQ(Call("event:emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  ASSERT_EQ(poll->answers.size(), 1u);
  // One emit gives one batch with an entry for each `ping` listener, in the order they were added.
  // The listener on `other` gets nothing.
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
  // Nothing ran the queue since `Poll`, so waiting deliveries are handed over at once. There are
  // two: `ping` for handler 11 alone, as 12 was removed, then `other` for 13.
  ASSERT_EQ(poll->answers.size(), 1u);
  nlohmann::json batch = poll->answers.front()["ok"];
  ASSERT_EQ(batch.size(), 2u) << batch.dump();
  EXPECT_EQ(batch[0]["handler"], 11);
  EXPECT_EQ(batch[0]["event"]["payload"], (nlohmann::json{{"n", 2}}));
  EXPECT_EQ(batch[1]["handler"], 13);
  // An emit without a payload is delivered with null, not with the field left out.
  EXPECT_TRUE(batch[1]["event"]["payload"].is_null());

  // A second poll releases the first with nothing.
  std::shared_ptr<Answered> first = Poll();
  std::shared_ptr<Answered> second = Poll();
  ASSERT_EQ(first->answers.size(), 1u);
  EXPECT_EQ(first->answers.front(), (nlohmann::json{{"ok", nlohmann::json::array()}}));
  EXPECT_TRUE(second->answers.empty());

  // A new document: the poll is dropped and nothing of the old page is delivered.
  bridge_.forget_page();
  // The dropped poll's answer may come through the queue, so it is run before looking.
  Drain();
  ASSERT_EQ(second->answers.size(), 1u);
  EXPECT_EQ(second->answers.front(), Refusal(kDroppedCall));
  bridge_.deliver_event("ping", {{"n", 3}});
  // No further key was asked for, so `key_` still holds after the page is forgotten; a refused
  // poll would have been answered and would fail the last check.
  poll = Poll();
  // Nobody listens to `wake`. The call runs the queue, so a `ping` kept for the old page's
  // listeners would show up in the poll.
  Call("event:emit", {{"event", "wake"}});
  EXPECT_TRUE(poll->answers.empty());
}

TEST_F(BridgeCoreTest, KeepsOnlyTheNewestUndeliveredEvents) {
  Call("event:listen", {{"event", "tick"}, {"handler", 1}});
  // Posts five more than the limit while no poll stands. With a limit of 100, n would run from 0
  // to 104, 0 to 4 would be lost, and the batch would go from 5 to 104.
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
  // JSON numbers compare by value, so the expected 2 matches whether the answer is written as an
  // integer or as 2.0.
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
      {"window:inner_position", {{"x", 110}, {"y", 80}}},
      {"window:outer_position", {{"x", 110}, {"y", 80}}},
  };
  // The fixture sets only one position, and both position queries answer with it here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Call(c.command), (nlohmann::json{{"ok", c.value}}));
  }
  EXPECT_TRUE(window_.calls_.empty());
  Call("window:toggle_maximize");
  EXPECT_EQ(Call("window:is_maximized"), (nlohmann::json{{"ok", true}}));
  Call("window:toggle_maximize");
  // The second toggle undoes the first because `maximize` also set the fact that the bridge reads.
  EXPECT_EQ(window_.calls_, (std::vector<std::string>{"maximize", "unmaximize"}));
}

TEST_F(BridgeCoreTest, AnswersThePickerOnceOrSaysTheCallWasDropped) {
  window_.answer_picker_ = shell::Answer::of("/home/player/Games");
  EXPECT_EQ(Call("dialog:open", {{"options", {{"directory", true}}}}),
            (nlohmann::json{{"ok", "/home/player/Games"}}));
  // The page's options reach the window unchanged.
  EXPECT_EQ(window_.calls_.back(), R"(picker {"directory":true})");
  window_.answer_picker_.reset();
  // The window lets its callback go without calling it, and the page still gets exactly one answer
  // instead of waiting forever.
  EXPECT_EQ(Call("dialog:open"), Refusal(kDroppedCall));
  // Missing options reach the window as an empty object, not as null.
  EXPECT_EQ(window_.calls_.back(), "picker {}");
}

TEST_F(BridgeCoreTest, OpensAddressesAndRestartsThroughTheShell) {
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://www.studio.test/"});
  opener_->on_open = [](const std::string&) { return Status(Error("no browser")); };
  // The opener's own error text is replaced by a sentence for the player.
  EXPECT_EQ(Call("opener:open_url", {{"url", "https://www.studio.test/"}}),
            Refusal("Couldn't open your web browser."));

  EXPECT_EQ(Call("process:restart"), (nlohmann::json{{"ok", nullptr}}));
  host_->on_restart = [] { return Status(Error("could not start /x")); };
  // A failed restart passes the host's text on as it is, unlike a failed open.
  EXPECT_EQ(Call("process:restart"), Refusal("could not start /x"));
  // The host logs the failed attempt as well, so both calls reached it.
  EXPECT_EQ(host_->window_calls(), (std::vector<std::string>{"restart", "restart"}));
}

}  // namespace
}  // namespace hd::window
