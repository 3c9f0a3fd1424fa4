/*
 * Drives the dispatcher, which takes a command name, a JSON argument value and a reply callback,
 * and may answer after invoke has returned. Call turns that into a blocking wait, while
 * InvokeViews leaves calls pending so that a test can hold `core` and see what still gets through.
 * The dispatcher and the tests share one context, so the locks and flags a test touches through
 * context_->state are the ones the handlers meet. The host and the openers in that context are
 * fakes, and the app starts without a catalogue.
 */
#include "dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "launcher_update.h"
#include "state/settings.h"
#include "support/fake_host.h"

namespace hd::shell {
namespace {

// Kept by hand: a command added to the dispatcher is covered by EveryCommandOfTheTableAnswersOnce
// only once its name stands here too.
constexpr const char* kTable[] = {
    "get_product",
    "get_view",
    "refresh",
    "sign_in",
    "cancel_sign_in",
    "sign_out",
    "server_status",
    "news",
    "save_settings",
    "save_game_settings",
    "check_update",
    "start_install",
    "pause_install",
    "cancel_install",
    "rollback",
    "uninstall",
    "launch",
    "open_site",
    "answer_legacy",
    "open_folder",
    "check_launcher_update",
    "install_launcher_update",
};

class DispatcherTest : public testing::AppFixture {
 protected:
  // Blocks the test's own thread, so while a test holds a lock it may use this only for commands
  // that answer without that lock; another would run into the 30 s limit.
  Answer Call(std::string_view name, const nlohmann::json& args) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(
        dispatcher_.invoke(name, args, [&](Answer a) { answered.set_value(std::move(a)); }));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return Answer::refuse("no answer");
    }
    return answer.get();
  }
  // Invokes `get_view` `count` times without waiting; `views` receive the answers.
  void InvokeViews(std::size_t count, std::vector<std::future<Answer>>& views) {
    for (std::size_t i = 0; i < count; ++i) {
      // The callback owns the promise together with this loop, because the function returns before
      // the answers come.
      auto answered = std::make_shared<std::promise<Answer>>();
      views.push_back(answered->get_future());
      ASSERT_TRUE(dispatcher_.invoke("get_view", nlohmann::json::object(),
                                     [answered](Answer a) { answered->set_value(std::move(a)); }));
    }
  }
  // A handler can refuse as well, so a refusal alone proves nothing; the words "invalid args" mark
  // the ones made over the arguments.
  static bool IsArgumentError(const Answer& answer) {
    return !answer.ok && answer.refusal.find("invalid args") != std::string::npos;
  }

  // Declared before dispatcher_, because members are initialised in the order of declaration and
  // the dispatcher is built from this pointer.
  std::shared_ptr<ShellContext> context_ = [] {
    auto context = std::make_shared<ShellContext>();
    context->state = std::make_shared<AppState>(DetachedApp(std::nullopt));
    context->host = std::make_shared<testing::FakeHost>();
    context->url_opener = std::make_shared<testing::FakeUrlOpener>();
    context->folder_opener = std::make_shared<testing::FakeFolderOpener>();
    return context;
  }();
  Dispatcher dispatcher_{context_};
};

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotTaken) {
  // For a name it does not take, invoke returns false and must leave the reply uncalled. Names
  // match byte for byte, so letter case, a trailing space or a newline is enough to miss.
  bool replied = false;
  for (const char* name :
       {"Get_View", "get_view ", "getView", "", "event:listen", "get_product\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(
        dispatcher_.invoke(name, nlohmann::json::object(), [&](Answer) { replied = true; }));
  }
  EXPECT_FALSE(replied);
}

// Sets `gone` when the last copy of the reply that holds it is dropped.
struct ReleaseSignal {
  std::promise<void> gone;
  ~ReleaseSignal() { gone.set_value(); }
};

// Every name of the table is taken and answered once; an argument value that is not an
// object stops every command but get_product before its handler.
TEST_F(DispatcherTest, EveryCommandOfTheTableAnswersOnce) {
  for (const char* name : kTable) {
    SCOPED_TRACE(name);
    // Atomic, because the reply may run on another thread than the one that reads the count.
    std::atomic<int> answers = 0;
    std::promise<Answer> first;
    auto answer = first.get_future();
    // Once every copy of the reply is gone, no later answer can come.
    auto released = std::make_shared<ReleaseSignal>();
    auto reply_gone = released->gone.get_future();
    // The move leaves the test without a reference of its own. Were `released` copied instead, the
    // signal could not fire while this loop body still held it, and the wait for reply_gone would
    // run out.
    ASSERT_TRUE(dispatcher_.invoke(name, nlohmann::json("not an object"),
                                   [&, released = std::move(released)](Answer a) {
                                     // A second set_value on the promise would throw, so later
                                     // answers are only counted, and the count is compared at the
                                     // end.
                                     if (answers.fetch_add(1) == 0) first.set_value(std::move(a));
                                   }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Answer got = answer.get();
    // get_product answers whatever its argument value is, so here it must succeed.
    if (std::string_view(name) == "get_product") {
      EXPECT_TRUE(got.ok);
    } else {
      EXPECT_TRUE(IsArgumentError(got)) << got.refusal;
    }
    ASSERT_EQ(reply_gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answers.load(), 1);
  }
}

TEST_F(DispatcherTest, IllTypedArgumentsAreRefusedBeforeTheHandler) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
  };
  // The arguments are parsed from text so that numbers arrive as the parser types them. 2.0 and
  // 1e3 become floating point although they are whole, and so does 18446744073709551616, which is
  // one more than 64 unsigned bits can hold; all three must be refused, not rounded or converted.
  const Case cases[] = {
      {"negative", "save_settings", R"({"bandwidthLimit": -1})"},
      {"fraction", "save_settings", R"({"bandwidthLimit": 1.5})"},
      {"two point zero", "save_settings", R"({"bandwidthLimit": 2.0})"},
      {"exponent", "save_settings", R"({"bandwidthLimit": 1e3})"},
      {"over 2^64-1", "save_settings", R"({"bandwidthLimit": 18446744073709551616})"},
      {"string for number", "save_settings", R"({"bandwidthLimit": "5"})"},
      {"bool for number", "save_settings", R"({"bandwidthLimit": true})"},
      {"string for optional bool", "save_settings", R"({"autoUpdate": "false"})"},
      {"string for bool", "start_install", R"({"game": "hollow", "verify": "true"})"},
      {"number for bool", "pause_install", R"({"paused": 1})"},
      {"missing verify", "start_install", R"({"game": "hollow"})"},
      {"missing game", "launch", R"({})"},
      {"null required", "launch", R"({"game": null})"},
      {"number for text", "rollback", R"({"game": 7})"},
      {"object for optional text", "save_game_settings", R"({"game": "hollow", "channel": {}})"},
      {"missing required beside optional", "open_site", R"({"game": "hollow"})"},
      {"not an object", "launch", R"([])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Call(c.command, nlohmann::json::parse(c.args));
    EXPECT_TRUE(IsArgumentError(answer)) << answer.refusal;
  }
  // A save_settings handler that ran would have left this file behind, and the pause flag below
  // does the same duty for the pause_install row.
  EXPECT_FALSE(std::filesystem::exists(settings_path())) << "no handler ran";
  EXPECT_FALSE((*context_->state->control())->paused());
}

TEST_F(DispatcherTest, WellTypedArgumentsReachTheHandler) {
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json args;
  };
  // The parser stores 0 and 18446744073709551615 as unsigned, while the literal 5 in the
  // initialiser list is stored as signed. Both kinds must be accepted as long as the value is not
  // negative.
  const Case cases[] = {
      {"zero", "save_settings", nlohmann::json::parse(R"({"bandwidthLimit": 0})")},
      {"2^64-1", "save_settings",
       nlohmann::json::parse(R"({"bandwidthLimit": 18446744073709551615})")},
      {"a signed integer that is not negative", "save_settings",
       nlohmann::json{{"bandwidthLimit", 5}}},
      {"optional keys null", "save_settings",
       nlohmann::json::parse(R"({"bandwidthLimit": null, "autoUpdate": null})")},
      {"optional keys missing, extra keys ignored", "save_settings",
       nlohmann::json::parse(R"({"colour": "red"})")},
      {"required and optional", "open_site",
       nlohmann::json::parse(R"({"link": "help", "game": null, "slug": null})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Call(c.command, c.args);
    // Only a refusal over the arguments is ruled out; how the handler itself fares with this bare
    // state is not judged.
    EXPECT_FALSE(IsArgumentError(answer)) << answer.refusal;
  }
}

// Every call waiting for `core` (as while an install holds it) takes a thread of the
// bounded pool and the rest queue; pause and stop still answer at once, and every queued
// call answers once `core` is free.
TEST_F(DispatcherTest, PauseAndStopAnswerWhileEveryThreadWaitsForCore) {
  std::vector<std::future<Answer>> views;
  {
    // Held to the end of this block and no longer: the waits after it need `core` free for the
    // views to answer.
    auto held = context_->state->core();
    // An ASSERT inside the helper leaves only the helper, so this wrapper is what stops the test
    // when a call is not taken.
    ASSERT_NO_FATAL_FAILURE(InvokeViews(Dispatcher::kWaitingThreads * 2, views));
    Answer paused = Call("pause_install", {{"paused", true}});
    EXPECT_TRUE(paused.ok) << paused.refusal;
    EXPECT_TRUE((*context_->state->control())->paused());
    Answer stopped = Call("cancel_install", nlohmann::json::object());
    EXPECT_TRUE(stopped.ok) << stopped.refusal;
    EXPECT_TRUE((*context_->state->control())->cancelled());
    for (auto& view : views) {
      // A wait of zero only polls. A view that had already answered would mean that the threads
      // were not all held while pause and stop went through.
      EXPECT_EQ(view.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
  }
  for (auto& view : views) {
    ASSERT_EQ(view.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(view.get().ok);
  }
}

// With every thread of the larger pool waiting for `core` and more calls queued behind
// them, a call that needs no lock and a launcher update refused as busy are answered while
// the held calls are still held.
TEST_F(DispatcherTest, LockFreeCallsAndBusyRefusalsDoNotQueueBehindCore) {
  std::vector<std::future<Answer>> views;
  {
    auto held = context_->state->core();
    ASSERT_NO_FATAL_FAILURE(InvokeViews(Dispatcher::kWaitingThreads * 2, views));
    *context_->state->installing() = "hollow";
    // `core` is still held by this test, so the refusal can come in time only if the busy flags
    // are looked at before any wait for `core`.
    Answer update = Call("install_launcher_update", nlohmann::json::object());
    EXPECT_FALSE(update.ok);
    EXPECT_EQ(update.refusal, kLauncherUpdateBusy);
    // Cleared so that the next refusal can come from `running` alone.
    context_->state->installing()->reset();
    *context_->state->running() = "hollow";
    update = Call("install_launcher_update", nlohmann::json::object());
    EXPECT_EQ(update.refusal, kLauncherUpdateBusy);
    context_->state->running()->reset();

    // Sent with the busy flags cleared and `core` still held, so a wait for that lock would show
    // as a missing answer.
    Answer folder = Call("open_folder", {{"which", "data"}});
    EXPECT_TRUE(folder.ok) << folder.refusal;
    for (auto& view : views) {
      EXPECT_EQ(view.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
  }
  for (auto& view : views) {
    ASSERT_EQ(view.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(view.get().ok);
  }
}

}  // namespace
}  // namespace hd::shell
