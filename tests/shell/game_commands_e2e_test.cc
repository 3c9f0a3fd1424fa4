// rollback, uninstall and check_update through the dispatcher, against the local studio.
#include <filesystem>

#include "errors/user_message.h"
#include "install/rollback.h"
#include "shell/game_fixture.h"

namespace hd {
namespace {

// Adds direct access to the settings record of the test game, so that a case can set up
// combinations of channel and build without going through an install.
class GameCommands : public testing::GameFixture {
 protected:
  // Installs b1, then b2 over it, so the folder keeps b1 as its previous build.
  void InstallTwoBuilds() {
    ASSERT_EQ(InstallAndWait().event, "install-done");
    // Both files differ from those of b1, so a rollback has to restore each of them to pass.
    Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"}, {"data/a.pak", "level two"}}, "live");
    ASSERT_EQ(InstallAndWait().event, "install-done");
  }

  // Changes the settings in memory only, under `core`; the guard is gone on return, so a Call that
  // follows can take the lock.
  void SetEntry(const GameSettings& entry) {
    auto core = State().core();
    core->app.settings.games[testing::kGame] = entry;
  }
  GameSettings Entry() {
    // The entry is copied into the result before the guard is released.
    auto core = State().core();
    return game_settings(core->app.settings, testing::kGame);
  }
};

TEST_F(GameCommands, UpdateCheckNeededRule) {
  // Gives b1 notes, so that the first answer has text there; b2 is published without any and must
  // answer null.
  ASSERT_TRUE(
      studio_->set_channel(testing::kGame, "live", {"b1", "first notes", std::nullopt}).ok());
  StartSignedIn();
  shell::Answer never = Call("check_update", {{"game", "hollow"}});
  ASSERT_TRUE(never.ok) << never.refusal;
  // The whole text is compared, which pins the key order and rules out extra keys. The size is
  // taken from the answer itself, so the line after checks it separately for being above zero.
  EXPECT_EQ(never.value.dump(),
            R"({"channel":"live","build":"b1","installed":null,"needed":true,)"
            R"("total_bytes":)" +
                std::to_string(never.value["total_bytes"].get<std::uint64_t>()) +
                R"(,"notes":"first notes"})");
  EXPECT_GT(never.value["total_bytes"].get<std::uint64_t>(), 0u);

  ASSERT_EQ(InstallAndWait().event, "install-done");
  GameSettings installed = Entry();
  struct Case {
    const char* name;
    std::optional<std::string> saved_channel;
    std::optional<std::string> installed_channel;
    bool needed;
  };
  // No update is needed only if both the build and the channel it was installed from match. A
  // saved channel that is not offered falls back to the default, here "live", so "gone" with
  // "live" recorded needs nothing. Channel names are compared exactly, so "Live" counts as another
  // channel.
  const Case cases[] = {
      {"same build, same channel", std::nullopt, "live", false},
      {"recorded for another channel", std::nullopt, "beta", true},
      {"no channel recorded", std::nullopt, std::nullopt, true},
      {"saved channel no longer offered, recorded for the default", "gone", "live", false},
      {"channel in other letter case", std::nullopt, "Live", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the real record, so the installed build stays b1 and only the two
    // channels vary.
    GameSettings entry = installed;
    entry.channel = c.saved_channel;
    entry.installed_channel = c.installed_channel;
    SetEntry(entry);
    shell::Answer answer = Call("check_update", {{"game", "hollow"}});
    ASSERT_TRUE(answer.ok) << answer.refusal;
    EXPECT_EQ(answer.value["installed"], "b1");
    EXPECT_EQ(answer.value["needed"], c.needed);
  }

  // With the matching record back in place, the new build is the only reason left for an update.
  SetEntry(installed);
  Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"}});
  shell::Answer newer = Call("check_update", {{"game", "hollow"}});
  EXPECT_EQ(newer.value["build"], "b2");
  EXPECT_EQ(newer.value["installed"], "b1");
  EXPECT_EQ(newer.value["needed"], true);
  EXPECT_TRUE(newer.value["notes"].is_null());
}

TEST_F(GameCommands, UpdateCheckRefusals) {
  StartSignedIn();
  shell::Answer unknown = Call("check_update", {{"game", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.refusal, "That game isn't in your library.");

  ApiError no_build = ApiError::api(404, "no_build", "There is no build on this channel yet.");
  // The studio answers with the same status, code and message as no_build, so the refusal must
  // equal the text that user_message makes of that error.
  studio_->add_fault(
      studio::ApiFault::error(404, "no_build", "There is no build on this channel yet.")
          .on("/launcher/games/"));
  shell::Answer failed = Call("check_update", {{"game", "hollow"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.refusal, user_message(api_error(no_build)));
}

TEST_F(GameCommands, RollbackPutsThePreviousBuildBack) {
  StartSignedIn();
  InstallTwoBuilds();
  Path folder = InstallFolder();
  // Confirms that b1 is on offer before the rollback, so that the false expected afterwards is a
  // change.
  EXPECT_EQ(GameView(Call("get_view").value)["canRollBack"], true);

  shell::Answer answer = Call("rollback", {{"game", "hollow"}});
  ASSERT_TRUE(answer.ok) << answer.refusal;
  nlohmann::ordered_json game = GameView(answer.value);
  EXPECT_EQ(game["installedBuild"], "b1");
  EXPECT_EQ(game["canRollBack"], false);
  EXPECT_EQ(game["installed"], true);
  EXPECT_EQ(testing::read_text(folder / "bin/hollow.sh"), "#!/bin/sh\necho b1\n");
  EXPECT_EQ(testing::read_text(folder / "data/a.pak"), "level one");
  EXPECT_EQ(Entry().installed_build, std::optional<std::string>("b1"));

  // The update check offers the newer build again.
  shell::Answer check = Call("check_update", {{"game", "hollow"}});
  EXPECT_EQ(check.value["installed"], "b1");
  EXPECT_EQ(check.value["build"], "b2");
  EXPECT_EQ(check.value["needed"], true);

  // Nothing earlier is kept now.
  shell::Answer again = Call("rollback", {{"game", "hollow"}});
  EXPECT_FALSE(again.ok);
  // Having no earlier build has no sentence of its own, so the general one is expected.
  EXPECT_EQ(again.refusal,
            "Something went wrong. Try again, and if it keeps happening, contact support from "
            "Settings.");
}

TEST_F(GameCommands, UninstallRemovesTheFilesAndTheRecord) {
  StartSignedIn();
  ASSERT_EQ(InstallAndWait().event, "install-done");
  Path folder = InstallFolder();
  shell::Answer answer = Call("uninstall", {{"game", "hollow"}});
  ASSERT_TRUE(answer.ok) << answer.refusal;
  nlohmann::ordered_json game = GameView(answer.value);
  EXPECT_TRUE(game["installedBuild"].is_null());
  EXPECT_EQ(game["installed"], false);
  EXPECT_FALSE(std::filesystem::exists(folder / "bin/hollow.sh"));
  // Read from disk, to show that the cleared record was saved and not just changed in memory. The
  // use of at() also requires that the game's entry itself remains; only its build and channel are
  // emptied.
  GameSettings entry = read_settings().games.at(testing::kGame);
  EXPECT_FALSE(entry.installed_build.has_value());
  EXPECT_FALSE(entry.installed_channel.has_value());
}

TEST_F(GameCommands, BusyRefusalsChangeNothing) {
  AddOtherGame();
  StartSignedIn();
  ASSERT_EQ(InstallAndWait().event, "install-done");
  Path folder = InstallFolder();
  // The unknown id is refused as missing, and where the game both runs and installs the running
  // sentence wins.
  const testing::BusyCase cases[] = {
      {"unknown", "nope", std::nullopt, std::nullopt, "That game isn't in your library."},
      {"runs", "hollow", "hollow", std::nullopt, "Close Hollow first."},
      {"runs and installs", "hollow", "hollow", "hollow", "Close Hollow first."},
      {"installs", "hollow", std::nullopt, "hollow",
       "Wait for the install to finish, or stop it first."},
  };
  // One install serves all the rows of both commands, since a refused command must leave the files
  // where they are.
  for (const char* command : {"rollback", "uninstall"}) {
    for (const testing::BusyCase& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      ExpectBusyRefusal(c, command);
      EXPECT_TRUE(std::filesystem::exists(folder / "bin/hollow.sh"));
    }
  }
  // Another game's run or install does not count.
  SetRunning(std::string(testing::kOtherGame));
  SetInstalling(std::string(testing::kOtherGame));
  // This one succeeds and removes the game, so it has to come after the refusals.
  EXPECT_TRUE(Call("uninstall", {{"game", "hollow"}}).ok);
  SetRunning(std::nullopt);
  SetInstalling(std::nullopt);
}

// The busy check is made again once `core` is held: a launch that claims the game after
// the first check must not have its files changed under it.
TEST_F(GameCommands, AGameStartedBetweenTheTwoHoldsIsLeftAlone) {
  StartSignedIn();
  InstallTwoBuilds();
  Path folder = InstallFolder();
  // Both rounds work on the same two builds, which holds only because the refused rollback leaves
  // b2 in place.
  for (const char* command : {"rollback", "uninstall"}) {
    SCOPED_TRACE(command);
    std::future<shell::Answer> answer;
    {
      // The command passes the `running` check, then waits for `installing`; the game
      // starts in that gap.
      testing::LockWaits waits(State());
      // Taken before the command starts, so that it is sure to stop between its two checks.
      auto installing = State().installing();
      {
        auto running = State().running();
        answer = CallAsync(command, {{"game", testing::kGame}});
        // Shows that the command has reached its first check. Leaving this inner block then frees
        // `running`, still empty, and the check passes.
        ASSERT_TRUE(waits.wait_for("running"));
      }
      ASSERT_TRUE(waits.wait_for("installing"));
      // The command has let go of `running` and now waits for `installing`, so the test can take
      // the lock and claim the game. When the block ends both guards go and the command moves on
      // to its second check, which has to see the claim.
      auto running = State().running();
      *running = testing::kGame;
    }
    ASSERT_TRUE(testing::Ready(answer, std::chrono::seconds(30)));
    shell::Answer refused = answer.get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.refusal, "Close Hollow first.");
    // The refusal alone would not show that nothing was touched, so the installed build and the
    // kept one are checked too.
    EXPECT_EQ(load_install_index(folder).build, std::optional<std::string>("b2"));
    EXPECT_TRUE(can_roll_back(folder));
    // Left set, it would make the next round's first check refuse, and the gap would not be
    // reached.
    SetRunning(std::nullopt);
  }
}

TEST_F(GameCommands, RollbackWhileAnotherGameInstallsWaitsThenRollsBack) {
  AddOtherGame();
  StartSignedIn();
  InstallTwoBuilds();
  // Set up before the install starts, so that the install cannot run past it.
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", testing::kOtherGame}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());

  auto rollback = CallAsync("rollback", {{"game", testing::kGame}});
  // The rollback must be waiting here: a busy refusal over the other game would be ready at once
  // and fail this line.
  EXPECT_FALSE(testing::Ready(rollback, std::chrono::milliseconds(300)));
  gate.open();
  ASSERT_TRUE(testing::Ready(rollback, std::chrono::seconds(30)));
  shell::Answer answer = rollback.get();
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(GameView(answer.value)["canRollBack"], false);
  // InstallTwoBuilds accounts for the first two ends, so the third belongs to the other game,
  // whose install must finish in spite of the rollback.
  EXPECT_EQ(WaitForEnd(3).event, "install-done");
}

}  // namespace
}  // namespace hd
