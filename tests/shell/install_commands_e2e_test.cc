// start_install, pause_install and cancel_install through the dispatcher, and the install
// task's events, against the local studio.
#include <filesystem>
#include <stdexcept>

#include "errors/user_message.h"
#include "install_task.h"
#include "shell/game_fixture.h"
#include "support/fault_file_system.h"
#include "support/pause_waits.h"

namespace hd {
namespace {

using testing::RecordedEvent;

// Drives the install commands as the page does and checks the answers, the events sent, the
// `installing` slot, the settings file and the studio's traffic. A start claims the slot and puts
// a new InstallControl in place, then the task runs under `core` and reports through the host
// until one install-done or install-error. Pause and stop act on the current control and never
// need `core`, which lets the tests send them while an install is held. Hooks on the host must be
// set before the start, and faults are scoped to the install they are meant for.
constexpr const char* kGeneralSentence =
    "Something went wrong. Try again, and if it keeps happening, contact support from Settings.";

std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class InstallCommands : public testing::GameFixture {
 protected:
  // Written the way the studio counts its traffic: the method, a space, then the path. An install
  // asks this for the build on live, so a count of zero shows that a start never got that far.
  std::string ChannelPath() const { return "GET /v1/launcher/games/hollow/channels/live"; }

  // Waits until the studio has seen the request.
  bool WaitForRequest(const std::string& method_and_path) {
    // Up to 3000 looks 10 ms apart, so about 30 seconds. Earlier requests count too: the caller
    // must know that none was made before the step it waits for.
    for (int i = 0; i < 3000; ++i) {
      if (studio_->traffic().api_requests(method_and_path) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts an install that pauses itself at its first report, the way a page reacts to it,
  // and waits for that report.
  void StartPausedOnFirstReport() {
    // The pause is sent from inside the report, before the run can go on to its next step.
    // `paused` makes it happen once; otherwise the next report after an unpause would pause the
    // install again.
    host_->on_event = [this, paused = false](const RecordedEvent& event) mutable {
      if (event.event != "install-progress" || paused) return;
      paused = true;
      EXPECT_TRUE(Call("pause_install", {{"paused", true}}).ok);
    };
    ASSERT_TRUE(Call("start_install", {{"game", "hollow"}, {"verify", false}}).ok);
    // This shows only that the report was sent. The run may not have reached a pause wait yet, so
    // the tests wait for that separately with `wait_held_waits`.
    ASSERT_TRUE(host_->wait_for("install-progress").has_value());
  }
};

TEST_F(InstallCommands, InstallsWithEveryProgressReportAndEndsWithDone) {
  StartSignedIn();
  // A get_view made on receipt of install-done must see the end of the install.
  std::optional<nlohmann::ordered_json> view_on_done;
  // The view is asked for while install-done is being delivered. `core` has to be released and the
  // slot cleared before the event goes out, or this call would wait for the install or show it as
  // busy.
  host_->on_event = [&](const RecordedEvent& event) {
    if (event.event == "install-done") view_on_done = Call("get_view").value;
  };

  RecordedEvent end = InstallAndWait();

  ASSERT_EQ(end.event, "install-done") << end.payload.dump();
  EXPECT_EQ(Keys(end.payload),
            (std::vector<std::string>{"build", "changedFiles", "downloadedBytes", "game", "repair",
                                      "reusedBytes", "seconds"}));
  EXPECT_EQ(end.payload["game"], "hollow");
  EXPECT_EQ(end.payload["build"], "b1");
  EXPECT_EQ(end.payload["changedFiles"], 2);
  EXPECT_GT(end.payload["downloadedBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(end.payload["repair"], false);
  EXPECT_TRUE(end.payload["seconds"].is_number_float());

  auto progress = host_->payloads("install-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(Keys(progress.front()), (std::vector<std::string>{"game", "progress"}));
  EXPECT_EQ(
      Keys(progress.front()["progress"]),
      (std::vector<std::string>{"build", "bytes_per_second", "done_bytes", "downloaded_bytes",
                                "files_done", "files_total", "message", "phase", "total_bytes"}));
  EXPECT_EQ(progress.front()["progress"]["phase"], "checking");
  // A report without a message still has the key, with null, as the key list above requires.
  EXPECT_TRUE(progress.front()["progress"]["message"].is_null());
  EXPECT_EQ(progress.back()["progress"]["phase"], "finishing");

  ASSERT_TRUE(view_on_done.has_value());
  EXPECT_TRUE((*view_on_done)["busy"].is_null());
  EXPECT_EQ(GameView(*view_on_done)["installedBuild"], "b1");
  EXPECT_FALSE(Installing().has_value());
  // Read from the file, not from the App, so the installed build must have been saved and not just
  // kept in memory.
  EXPECT_EQ(read_settings().games.at(testing::kGame).installed_build,
            std::optional<std::string>("b1"));
}

TEST_F(InstallCommands, RefusalsInOrderChangeNothing) {
  // The second game has to exist before the sign-in fetches the catalogue, or "ember" would be as
  // unknown as "nope".
  AddOtherGame();
  StartSignedIn();
  // The cases fix the order of the checks. With hollow in both slots the sentence is about the
  // running game, so `running` is looked at before `installing`. With ember in both slots the
  // sentence is about the install, because another game that merely runs is no reason to refuse.
  const testing::BusyCase cases[] = {
      {"unknown game", "nope", std::nullopt, std::nullopt, "That game isn't in your library."},
      {"other letter case", "Hollow", std::nullopt, std::nullopt,
       "That game isn't in your library."},
      {"this game runs", "hollow", "hollow", std::nullopt, "Close Hollow before updating it."},
      {"runs and installs", "hollow", "hollow", "hollow", "Close Hollow before updating it."},
      {"this game installs", "hollow", std::nullopt, "hollow", "An install is already running."},
      {"another game installs", "hollow", "ember", "ember",
       "Another game is installing. Wait for it to finish, or stop it first."},
  };
  for (const testing::BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the pointer, so the comparison below is of identity: after a refusal the very same
    // control must be in place, not a fresh one in the same state.
    std::shared_ptr<InstallControl> control_before = *State().control();
    ExpectBusyRefusal(c, "start_install", {{"verify", false}});
    EXPECT_EQ(Installing(), c.installing);
    EXPECT_EQ(*State().control(), control_before);
  }
  SetRunning(std::nullopt);
  SetInstalling(std::nullopt);
  EXPECT_TRUE(host_->payloads("install-progress").empty());
  // Only the channel request is counted, because signing in and fetching the catalogue have
  // already made requests of their own.
  EXPECT_EQ(studio_->traffic().api_requests(ChannelPath()), 0u);
}

// `installing` shuts out every other game, while `running` blocks only an install of the game that
// runs.
TEST_F(InstallCommands, AnotherGameRunningDoesNotRefuse) {
  AddOtherGame();
  StartSignedIn();
  SetRunning(std::string(testing::kOtherGame));
  EXPECT_EQ(InstallAndWait().event, "install-done");
}

// A missing `verify`, a string where a boolean belongs and a missing `paused` are all refused. The
// empty slot at the end shows that the faulty starts claimed nothing.
TEST_F(InstallCommands, ArgumentsAreCheckedBeforeAnyStep) {
  StartSignedIn();
  EXPECT_FALSE(Call("start_install", {{"game", "hollow"}}).ok);
  EXPECT_FALSE(Call("start_install", {{"game", "hollow"}, {"verify", "yes"}}).ok);
  EXPECT_FALSE(Call("pause_install", nlohmann::json::object()).ok);
  EXPECT_FALSE(Installing().has_value());
}

TEST_F(InstallCommands, StopWhileTheChannelRequestIsHeld) {
  StartSignedIn();
  // Added after the sign-in so that the catalogue fetch isn't slowed. The 1.5 seconds leave room
  // for the stop to arrive while the studio still holds its reply.
  studio_->add_fault(
      studio::ApiFault::delayed(std::chrono::milliseconds(1500)).on("/launcher/games/"));
  ASSERT_TRUE(Call("start_install", {{"game", "hollow"}, {"verify", false}}).ok);
  // Without this wait the stop could come before the request is made and the test would reach a
  // different point of the run.
  ASSERT_TRUE(WaitForRequest(ChannelPath()));
  EXPECT_TRUE(Call("cancel_install").ok);

  RecordedEvent end = WaitForEnd(1);
  ASSERT_EQ(end.event, "install-error");
  EXPECT_EQ(Keys(end.payload), (std::vector<std::string>{"cancelled", "game", "message"}));
  EXPECT_EQ(end.payload["cancelled"], true);
  EXPECT_EQ(end.payload["message"], user_message(cancelled()));
  // The stop took effect before the download began, so no content was asked for.
  EXPECT_EQ(studio_->traffic().chunks.requests, 0u);
  EXPECT_FALSE(Installing().has_value());
}

TEST_F(InstallCommands, PauseHoldsProgressAndAStopEndsThePause) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  StartSignedIn();
  StartPausedOnFirstReport();
  // A copy of the pointer, so every count below is of this run's own control.
  std::shared_ptr<InstallControl> control = *State().control();
  // Once the run sits in a pause wait, the number of reports is settled and can be used as the
  // baseline. Taking it earlier could miss a report still on its way.
  ASSERT_TRUE(testing::wait_held_waits(*control, 1, std::chrono::seconds(30)));
  std::size_t held = host_->payloads("install-progress").size();
  // Three more pause waits of the run, and not one report among them.
  ASSERT_TRUE(testing::wait_held_waits(*control, testing::held_waits(*control) + 3,
                                       std::chrono::seconds(30)));
  EXPECT_EQ(host_->payloads("install-progress").size(), held);
  EXPECT_EQ(Ends(), 0u);
  EXPECT_EQ(studio_->traffic().chunks.requests, 0u);

  EXPECT_TRUE(Call("cancel_install").ok);
  RecordedEvent end = WaitForEnd(1);
  // The stop wakes the held wait (PauseSignal's tests) and ends the run there.
  EXPECT_EQ(host_->payloads("install-progress").size(), held);
  EXPECT_EQ(studio_->traffic().chunks.requests, 0u);
  ASSERT_EQ(end.event, "install-error");
  EXPECT_EQ(end.payload["cancelled"], true);
  // A stop leaves nothing paused: the control that is still in place no longer reads as paused.
  EXPECT_FALSE((*State().control())->paused());
}

TEST_F(InstallCommands, UnpauseGoesOnFromWhereItHeld) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  StartSignedIn();
  StartPausedOnFirstReport();
  // Two held waits, so the run has gone round its pause loop at least once before it is let go.
  ASSERT_TRUE(testing::wait_held_waits(**State().control(), 2, std::chrono::seconds(30)));
  EXPECT_EQ(Ends(), 0u);
  EXPECT_TRUE(Call("pause_install", {{"paused", false}}).ok);
  EXPECT_EQ(WaitForEnd(1).event, "install-done");
}

// The pause and the stop land on the control that was there before the start. If the start reused
// it, the install would hang or end as cancelled; install-done shows that it got a new one.
TEST_F(InstallCommands, ANewInstallStartsUnpausedAndUnstopped) {
  StartSignedIn();
  EXPECT_TRUE(Call("pause_install", {{"paused", true}}).ok);
  EXPECT_TRUE(Call("cancel_install").ok);
  EXPECT_EQ(InstallAndWait().event, "install-done");
  // After the end a stop changes a control nothing reads.
  EXPECT_TRUE(Call("cancel_install").ok);
  EXPECT_TRUE((*State().control())->cancelled());
  // The late stop sends no second end event.
  EXPECT_EQ(Ends(), 1u);
}

TEST_F(InstallCommands, PauseAndStopAnswerWhileAnInstallHoldsCore) {
  StartSignedIn();
  // The gate takes the host's one event hook, so it has to come before the start, and a test that
  // uses it can't set a hook of its own.
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", "hollow"}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());
  // Asked for asynchronously because it needs `core`, which the held install has; a plain call
  // would block this thread before it could open the gate.
  auto view = CallAsync("get_view");
  EXPECT_TRUE(Call("pause_install", {{"paused", true}}).ok);
  // The stop also ends the pause just set, so once the gate opens the run can finish as cancelled
  // instead of waiting.
  EXPECT_TRUE(Call("cancel_install").ok);
  // Shows that `core` really was held while the two commands answered. A longer wait would only
  // slow the test, as the view can't come before the gate opens.
  EXPECT_FALSE(testing::Ready(view, std::chrono::milliseconds(200)));
  gate.open();
  EXPECT_EQ(WaitForEnd(1).payload["cancelled"], true);
  // The held view may be built between the release of core and the clearing of
  // `installing`, so only a view asked for after the end must show nothing busy.
  ASSERT_TRUE(testing::Ready(view, std::chrono::seconds(30)));
  EXPECT_TRUE(view.get().ok);
  shell::Answer after = Call("get_view");
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.value["busy"].is_null());
}

// A start that waits for `core` behind a slow call (the game's details, say) has put its
// control in place already: a pause sent after it holds that install from its start, and
// a stop ends it with nothing fetched. A start refused after its claim gives the slot and
// the previous control back.
TEST_F(InstallCommands, APauseSentAfterAStartWaitingForCoreHoldsThatInstall) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  StartSignedIn();
  std::shared_ptr<InstallControl> before = *State().control();
  std::future<shell::Answer> started;
  {
    // The test itself plays the slow call: while this guard lives the start can't get `core`, and
    // the end of the block lets it go on.
    auto core = State().core();
    started = CallAsync("start_install", {{"game", "hollow"}, {"verify", false}});
    EXPECT_TRUE(Call("pause_install", {{"paused", true}}).ok);
    // The pause must reach the control of the waiting start, not the one that was in place before
    // it.
    EXPECT_FALSE(before->paused());
    EXPECT_EQ(Installing(), "hollow");
  }
  ASSERT_TRUE(testing::Ready(started, std::chrono::seconds(30)));
  EXPECT_TRUE(started.get().ok);
  // Read again now that the start has answered: it must still be the control that took the pause,
  // not another one made once `core` was free.
  std::shared_ptr<InstallControl> control = *State().control();
  EXPECT_TRUE(control->paused());
  ASSERT_TRUE(testing::wait_held_waits(*control, 3, std::chrono::seconds(30)));
  EXPECT_EQ(studio_->traffic().chunks.requests, 0u);
  EXPECT_TRUE(Call("cancel_install").ok);
  RecordedEvent end = WaitForEnd(1);
  EXPECT_EQ(end.payload["cancelled"], true);
  EXPECT_EQ(studio_->traffic().chunks.requests, 0u);

  // The control of the install that was just stopped. The refused start below has to put exactly
  // this one back.
  std::shared_ptr<InstallControl> last = *State().control();
  {
    auto core = State().core();
    // The unknown id is refused only after the wait for `core`, so by then the start has a claim
    // to undo.
    started = CallAsync("start_install", {{"game", "nowhere"}, {"verify", false}});
  }
  ASSERT_TRUE(testing::Ready(started, std::chrono::seconds(30)));
  EXPECT_EQ(started.get().refusal, "That game isn't in your library.");
  EXPECT_FALSE(Installing().has_value());
  EXPECT_EQ(*State().control(), last);
}

// The task owns what it uses: it finishes after the window and the dispatcher are gone.
TEST_F(InstallCommands, TheTaskOutlivesEverythingThatStartedIt) {
  StartSignedIn();
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", "hollow"}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());
  // The install is held in its pipeline here, so both objects go away in the middle of a run.
  // `WaitForEnd` reads only the host, so it still works afterwards.
  dispatcher_.reset();
  context_.reset();
  gate.open();
  EXPECT_EQ(WaitForEnd(1).event, "install-done");
}

// The right is taken away in the App's copy of the catalogue only. The start is still accepted,
// and the refusal comes as the install's end event with the general sentence.
TEST_F(InstallCommands, NoInstallRightMakesNoRequest) {
  StartSignedIn();
  {
    auto core = State().core();
    for (Game& game : core->app.catalogue->games) game.you.install = false;
  }
  std::string settings_before = SettingsFileText();
  // Clears what the sign-in and the catalogue fetch left behind, so that the empty list below
  // speaks for the install alone.
  studio_->reset_traffic();

  RecordedEvent end = InstallAndWait();

  ASSERT_EQ(end.event, "install-error");
  EXPECT_EQ(end.payload["message"], kGeneralSentence);
  EXPECT_EQ(end.payload["cancelled"], false);
  EXPECT_TRUE(studio_->traffic().api.empty());
  EXPECT_EQ(SettingsFileText(), settings_before);
  EXPECT_FALSE(Installing().has_value());
}

// The game's build names a prerequisites installer, redist/setup.sh.
class InstallWithPrerequisites : public InstallCommands {
 protected:
  studio::GameSpec Spec() override {
    studio::GameSpec game = InstallCommands::Spec();
    game.build.prerequisites = "redist/setup.sh";
    return game;
  }
};

TEST_F(InstallWithPrerequisites, AFailedSettingsSaveSkipsPrerequisitesAndKeepsTheRecord) {
  // The script finds its own folder from `$0` and goes up one level, so it leaves `prereqs-ran` in
  // the install folder. The file's absence then shows that it never ran.
  Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\n"},
                 {"redist/setup.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../prereqs-ran\"\n"}});
  StartSignedIn();
  Path folder = InstallFolder();
  testing::FaultFileSystem faults;
  faults.set_rule(RefuseSettingsWrite);
  RecordedEvent end;
  {
    // The fault covers the install alone; the save at the end of the test has to succeed. The rule
    // lets the other file operations through, so the content itself is installed.
    ScopedFileSystem use(faults);
    end = InstallAndWait();
  }
  ASSERT_EQ(end.event, "install-error");
  EXPECT_EQ(end.payload["cancelled"], false);
  EXPECT_NE(end.payload["message"], "");
  // The files are in place and their index says b2, although the install ended with an error: the
  // failure came after the content, at the saving of the settings.
  EXPECT_EQ(load_install_index(folder).build, std::optional<std::string>("b2"));
  EXPECT_FALSE(std::filesystem::exists(folder / "prereqs-ran"));
  EXPECT_EQ(read_settings().games.count(testing::kGame), 0u);

  // The next save of the settings writes the recorded build.
  ASSERT_TRUE(Call("save_settings").ok);
  EXPECT_EQ(read_settings().games.at(testing::kGame).installed_build,
            std::optional<std::string>("b2"));
}

TEST_F(InstallWithPrerequisites, FailingPrerequisitesStillEndWithDone) {
  struct Case {
    const char* name;
    std::string installer;
  };
  const Case cases[] = {
      {"exits with 1", "#!/bin/sh\nexit 1\n"},
      {"cannot start", "not a program"},
  };
  StartSignedIn();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives p1 and then p2. The build's name is also echoed in the game's script, so each round
    // has a changed file to install.
    std::string build = "p" + std::to_string(++n);
    Publish(build, {{"bin/hollow.sh", "#!/bin/sh\necho " + build + "\n"},
                    {"redist/setup.sh", c.installer}});
    // A failed installer writes no marker, so the next build's runs too.
    RecordedEvent end = InstallAndWait();
    EXPECT_EQ(end.event, "install-done") << end.payload.dump();
    EXPECT_EQ(end.payload["build"], build);
  }
}

TEST_F(InstallCommands, VerifyOfAnIntactInstallChangesAndDownloadsNothing) {
  StartSignedIn();
  ASSERT_EQ(InstallAndWait().event, "install-done");
  // `verify` comes back as `repair` in the end event, even when there was nothing to repair.
  RecordedEvent end = InstallAndWait(testing::kGame, /*verify=*/true);
  ASSERT_EQ(end.event, "install-done");
  EXPECT_EQ(end.payload["repair"], true);
  EXPECT_EQ(end.payload["changedFiles"], 0);
  EXPECT_EQ(end.payload["downloadedBytes"], 0);
}

TEST_F(InstallCommands, TooLittleFreeSpaceShowsTheRoutinesOwnMessage) {
  StartSignedIn();
  // A volume with nothing free.
  struct FullVolume : testing::FaultFileSystem {
    // Overrides this one question; the rest of the file system behaves as usual.
    Result<std::uint64_t> free_space(const Path&) override { return std::uint64_t{0}; }
  } faults;
  Path folder = InstallFolder();
  RecordedEvent end;
  {
    ScopedFileSystem use(faults);
    end = InstallAndWait();
  }
  ASSERT_EQ(end.event, "install-error");
  std::string message = end.payload["message"];
  // Only the start of the message is fixed. It names the install folder, so the routine's own text
  // reached the page instead of the general sentence.
  EXPECT_EQ(message.rfind("not enough free space on " + folder.string(), 0), 0u) << message;
}

// The task checks `running` once it holds `core`: a launch that got `core` first has
// started the game, and its files must stay as they are.
TEST_F(InstallCommands, TheTaskRefusesAGameThatStartedBeforeItGotCore) {
  StartSignedIn();
  // The slots are set by hand and the task is called directly, because `start_install` would
  // refuse a running game before any task began.
  SetInstalling(std::string(testing::kGame));
  SetRunning(std::string(testing::kGame));
  studio_->reset_traffic();
  // Runs on this thread, so the end event is there as soon as the call returns. `FindGame` gives
  // `core` back before it returns, so the task can take it.
  shell::install_task(
      {context_->state, host_, FindGame(), std::make_shared<InstallControl>(), false});
  auto errors = host_->payloads("install-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "Close Hollow before updating it.");
  EXPECT_EQ(errors[0]["cancelled"], false);
  // The task clears the slot even when it refuses, although the claim was made before it ran.
  EXPECT_FALSE(Installing().has_value());
  EXPECT_TRUE(studio_->traffic().api.empty());
  EXPECT_FALSE(std::filesystem::exists(InstallFolder()));
}

// An exception inside the install still ends it: `core` released, the slot cleared and
// install-error sent, so the game is not busy for ever.
TEST_F(InstallCommands, AnUnexpectedFailureStillRunsTheEndSteps) {
  StartSignedIn();
  testing::FaultFileSystem faults;
  faults.set_rule([](testing::FsOp op, const Path&) -> int {
    // Throws where a rule would normally return an error number, so the failure leaves the install
    // as an exception and not as an error result.
    if (op == testing::FsOp::CreateDirectories) throw std::runtime_error("boom");
    return 0;
  });
  RecordedEvent end;
  {
    ScopedFileSystem use(faults);
    end = InstallAndWait();
  }
  ASSERT_EQ(end.event, "install-error");
  EXPECT_EQ(end.payload["message"], kGeneralSentence);
  EXPECT_EQ(end.payload["cancelled"], false);
  EXPECT_FALSE(Installing().has_value());
  // The view needs `core`, so its answer also shows that the lock was released as the exception
  // passed.
  shell::Answer view = Call("get_view");
  EXPECT_TRUE(view.value["busy"].is_null());
  // With the fault gone the same game installs normally, so the failed run left nothing that
  // blocks the next one.
  EXPECT_EQ(InstallAndWait().event, "install-done");
}

// The library writes such numbers as null only when it makes text; the value itself would still be
// a number. `is_null` on the value therefore checks that the payload itself holds null.
TEST(InstallPayloads, SecondsThatAreNotFiniteAreNull) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double seconds : cases) {
    SCOPED_TRACE(seconds);
    InstallSummary summary{"b1", 1, 2, 3, seconds};
    EXPECT_TRUE(shell::install_done_payload("g", summary, false)["seconds"].is_null());
  }
  // The figures 1, 2 and 3 differ so that a mix-up would show: changed files, downloaded bytes,
  // reused bytes. The whole number of seconds must be written as 2.0 and not as 2.
  InstallSummary whole{"b1", 1, 2, 3, 2.0};
  EXPECT_EQ(shell::install_done_payload("g", whole, true).dump(),
            R"({"build":"b1","changedFiles":1,"downloadedBytes":2,"game":"g","repair":true,)"
            R"("reusedBytes":3,"seconds":2.0})");
}

}  // namespace
}  // namespace hd
