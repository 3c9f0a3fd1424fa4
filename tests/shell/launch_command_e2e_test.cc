// launch and the game's exit watch through the dispatcher, with games that are small shell
// scripts.
#include <filesystem>

#include "shell/game_fixture.h"

namespace hd {
namespace {

// The game does what the file "mode" in its install folder says: exit with that code,
// "kill" itself with a signal, or "wait" until a file "quit" appears.
constexpr const char* kScriptedGame =
    "#!/bin/sh\n"
    "d=\"$(dirname \"$0\")/..\"\n"
    "mode=$(cat \"$d/mode\")\n"
    "case \"$mode\" in\n"
    "  kill) kill -KILL $$ ;;\n"
    "  wait) while [ ! -e \"$d/quit\" ]; do sleep 0.02; done ;;\n"
    "  *) exit \"$mode\" ;;\n"
    "esac\n";

// Runs a real install of the scripted game and then real launches of it. A test picks the ending
// by writing "mode" before the start, and follows the run through the game-exited events and the
// window calls that the fake host records.
class LaunchCommand : public testing::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    Publish("b2", {{"bin/hollow.sh", kScriptedGame}});
  }
  void TearDown() override {
    // A waiting game ends with the test, whatever it asserted.
    if (!folder_.empty()) testing::write_text(folder_ / "quit", "");
    // The exit events are counted, so this waits until each accepted launch has reported its end
    // before the base fixture takes the shell down. The result is dropped because a test that
    // already failed may never see them, and ten seconds bound that wait.
    if (launches_ > 0) (void)host_->wait_for("game-exited", launches_, std::chrono::seconds(10));
    GameFixture::TearDown();
  }

  // folder_ is set only after the install has ended well, so after a failed install it stays empty
  // and TearDown writes no "quit" file.
  void InstallScriptedGame() {
    StartSignedIn();
    ASSERT_EQ(InstallAndWait().event, "install-done");
    folder_ = InstallFolder();
  }

  // The script reads "mode" as it starts, so the file has to be written before the call. Only an
  // accepted launch is counted, since a refused one sends no exit event and TearDown would wait
  // for it in vain.
  shell::Answer Launch(const std::string& mode, const std::string& game = testing::kGame) {
    testing::write_text(folder_ / "mode", mode);
    shell::Answer answer = Call("launch", {{"game", game}});
    if (answer.ok) ++launches_;
    return answer;
  }

  Path folder_;
  std::size_t launches_ = 0;
};

TEST_F(LaunchCommand, ExitCodesReachTheEvent) {
  InstallScriptedGame();
  struct Case {
    const char* mode;
    nlohmann::ordered_json code;
  };
  // A game killed by a signal has no exit code, so its event carries null and not a number.
  const Case cases[] = {{"0", 0}, {"3", 3}, {"kill", nullptr}};
  std::size_t n = 0;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    shell::Answer answer = Launch(c.mode);
    ASSERT_TRUE(answer.ok) << answer.refusal;
    EXPECT_TRUE(answer.value.is_null());
    // Events pile up in the one host across the cases, so the third case has to wait for the third
    // event; a plain wait would be met by the first.
    auto exited = host_->wait_for("game-exited", ++n);
    ASSERT_TRUE(exited.has_value());
    // Comparing the dumped text also fixes the order of the keys, "code" before "game".
    EXPECT_EQ(exited->dump(),
              nlohmann::ordered_json({{"code", c.code}, {"game", "hollow"}}).dump());
    EXPECT_FALSE(Running().has_value());
    EXPECT_TRUE(Call("get_view").value["running"].is_null());
    // Every start minimizes the window; every exit, once it has said so, brings it back
    // and focuses it.
    expected.insert(expected.end(), {"minimize", "unminimize", "focus"});
    // Three more calls are expected after each case: 3, 6, then 9. The last two follow the event,
    // so they are waited for and not read at once.
    EXPECT_EQ(host_->wait_for_window_calls(expected.size()), expected);
  }
  EXPECT_EQ(read_settings().last_game, std::optional<std::string>(testing::kGame));
}

TEST_F(LaunchCommand, RefusalsWhileAGameRuns) {
  AddOtherGame();
  InstallScriptedGame();
  ASSERT_TRUE(Launch("wait").ok);
  EXPECT_EQ(Running(), std::optional<std::string>(testing::kGame));
  EXPECT_EQ(Call("get_view").value["running"], "hollow");

  struct Case {
    const char* command;
    const char* game;
    const char* sentence;
  };
  // The game runs through the whole table. Launching it again and launching another game are
  // refused with different sentences.
  const Case cases[] = {
      {"launch", "hollow", "Hollow is already running."},
      {"launch", "ember", "Another game is running. Close it first."},
      {"start_install", "hollow", "Close Hollow before updating it."},
      {"rollback", "hollow", "Close Hollow first."},
      {"uninstall", "hollow", "Close Hollow first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.game);
    nlohmann::json args = {{"game", c.game}};
    if (std::string(c.command) == "start_install") args["verify"] = false;
    shell::Answer answer = Call(c.command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
  }
  EXPECT_TRUE(std::filesystem::exists(folder_ / "bin/hollow.sh"));

  // Ends the script's wait loop; the script then runs off its end, which gives the exit code 0
  // checked below.
  testing::write_text(folder_ / "quit", "");
  ASSERT_TRUE(host_->wait_for("game-exited").has_value());
  EXPECT_EQ(host_->payloads("game-exited")[0]["code"], 0);
  // The slot is free again: the same game starts once more.
  EXPECT_TRUE(Launch("0").ok);
}

TEST_F(LaunchCommand, AFailedStartFreesTheSlotAndLeavesTheWindow) {
  StartSignedIn();
  struct Case {
    const char* game;
    const char* sentence;
  };
  const Case cases[] = {
      {"hollow", "Hollow isn't installed in this folder yet."},
      {"nope", "That game isn't in your library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    shell::Answer answer = Call("launch", {{"game", c.game}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
    EXPECT_FALSE(Running().has_value());
  }
  // Not even "minimize" was called, so the window is touched only once a game has really started.
  EXPECT_TRUE(host_->window_calls().empty());
}

TEST_F(LaunchCommand, ALaunchDuringAnotherGamesInstallAnswersAfterIt) {
  AddOtherGame();
  InstallScriptedGame();
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", testing::kOtherGame}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());

  // Launch() would block here until the gate opens, so the mode is written and the call made by
  // hand; launches_ is raised below for the same reason.
  testing::write_text(folder_ / "mode", "0");
  auto launched = CallAsync("launch", {{"game", testing::kGame}});
  EXPECT_FALSE(testing::Ready(launched, std::chrono::milliseconds(300)));
  EXPECT_TRUE(host_->payloads("game-exited").empty());
  gate.open();
  ASSERT_TRUE(testing::Ready(launched, std::chrono::seconds(30)));
  shell::Answer answer = launched.get();
  ASSERT_TRUE(answer.ok) << answer.refusal;
  ++launches_;
  // The second end is the other game's install; the first was the one in InstallScriptedGame.
  EXPECT_EQ(WaitForEnd(2).event, "install-done");
  EXPECT_TRUE(host_->wait_for("game-exited").has_value());
}

TEST_F(LaunchCommand, TheWatcherFreesTheSlotWhileAnInstallHoldsCore) {
  AddOtherGame();
  InstallScriptedGame();
  // The game has to be started before the gate closes, since a launch made during the install
  // would itself wait for it.
  ASSERT_TRUE(Launch("wait").ok);
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", testing::kOtherGame}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());
  testing::write_text(folder_ / "quit", "");
  auto exited = host_->wait_for("game-exited");
  ASSERT_TRUE(exited.has_value());
  EXPECT_FALSE(Running().has_value());
  // Only the first install, of the game itself, has ended.
  EXPECT_EQ(Ends(), 1u);
}

}  // namespace
}  // namespace hd
