// save_settings and save_game_settings through the dispatcher.
#include "shell/game_fixture.h"
#include "support/fault_file_system.h"

namespace hd {
namespace {

class SettingsCommands : public testing::GameFixture {
 protected:
  // Returns a copy, so the hold on the core ends with this function and a later Call in the test
  // does not have to wait for it.
  Settings InMemory() {
    auto core = State().core();
    return core->app.settings;
  }
};

TEST_F(SettingsCommands, SaveSettingsWritesTheFileAndTheCurrentControl) {
  StartSignedIn();
  // Without arguments nothing changes, yet the file is expected to match the settings in memory.
  shell::Answer unchanged = Call("save_settings");
  ASSERT_TRUE(unchanged.ok) << unchanged.refusal;
  EXPECT_EQ(read_settings(), InMemory());
  EXPECT_EQ(unchanged.value["bandwidthLimit"], 0);

  shell::Answer limited =
      Call("save_settings", {{"bandwidthLimit", 2000000}, {"autoUpdate", false}});
  ASSERT_TRUE(limited.ok) << limited.refusal;
  EXPECT_EQ(limited.value["bandwidthLimit"], 2000000);
  EXPECT_EQ(limited.value["autoUpdate"], false);
  EXPECT_EQ(read_settings().bandwidth_limit, 2000000u);
  EXPECT_FALSE(read_settings().auto_update);
  // The limit is also put into the control that a download reads while it runs, not just into the
  // settings.
  EXPECT_EQ((*State().control())->limit.load(), 2000000u);

  // The next install copies the limit from the settings into its own control.
  ASSERT_EQ(InstallAndWait().event, "install-done");
  EXPECT_EQ((*State().control())->limit.load(), 2000000u);

  EXPECT_TRUE(Call("save_settings", {{"bandwidthLimit", 0}}).ok);
  EXPECT_EQ(read_settings().bandwidth_limit, 0u);
  // autoUpdate was not named in the last call, so it keeps the false saved earlier: keys left out
  // stay as they are.
  EXPECT_FALSE(read_settings().auto_update);
}

// The limit reaches the running download at once, while the answer has to wait until the install
// lets go of the core.
TEST_F(SettingsCommands, ALimitSetDuringAnInstallAppliesToItAndTheAnswerFollowsIt) {
  StartSignedIn();
  // Holds the install part-way, so that the save surely overlaps it however fast the machine is.
  testing::InstallGate gate(*host_);
  ASSERT_TRUE(Call("start_install", {{"game", "hollow"}, {"verify", false}}).ok);
  ASSERT_TRUE(gate.wait_until_held());
  testing::LockWaits waits(State());
  auto saved = CallAsync("save_settings", {{"bandwidthLimit", 5}});
  // By the time the call waits for the install's hold, the running download has the limit.
  ASSERT_TRUE(waits.wait_for("core"));
  EXPECT_EQ((*State().control())->limit.load(), 5u);
  // The gate is still shut, so the save cannot have finished; 300 ms gives a premature answer time
  // to show up.
  EXPECT_FALSE(testing::Ready(saved, std::chrono::milliseconds(300)));
  gate.open();
  ASSERT_TRUE(testing::Ready(saved, std::chrono::seconds(30)));
  EXPECT_TRUE(saved.get().ok);
  EXPECT_EQ(WaitForEnd(1).event, "install-done");
}

// The change is made in memory first and then saved. When the save fails, the page gets a refusal,
// but the new limit of 7 stays in force for this run.
TEST_F(SettingsCommands, AFailedSaveKeepsTheValuesInMemory) {
  StartSignedIn();
  testing::FaultFileSystem faults;
  faults.set_rule(RefuseSettingsWrite);
  shell::Answer answer;
  {
    ScopedFileSystem use(faults);
    answer = Call("save_settings", {{"bandwidthLimit", 7}});
  }
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.refusal, "");
  EXPECT_EQ(InMemory().bandwidth_limit, 7u);
  EXPECT_EQ((*State().control())->limit.load(), 7u);
  // Read after the scope has ended, so this sees the real file, which still gives the default of
  // 0.
  EXPECT_EQ(read_settings().bandwidth_limit, 0u);
}

TEST_F(SettingsCommands, GameSettingsKeys) {
  StartSignedIn();
  Path custom = home_ / "Games" / "Hollow here";
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* refusal;  // null: accepted
    // The channel expected in memory after the call, checked for refused calls too. The folder
    // below is checked for accepted ones only.
    std::optional<std::string> channel;
    std::optional<std::string> install_dir;
  };
  // The cases build on each other, so their order matters. "beta" from the second case is still
  // there after "Live" is refused in the third, and "live" from the fourth carries through both
  // folder cases.
  const Case cases[] = {
      {"unknown game",
       {{"game", "nope"}, {"channel", "beta"}},
       "That game isn't in your library.",
       std::nullopt,
       std::nullopt},
      {"offered channel the account may not use",
       {{"game", "hollow"}, {"channel", "beta"}},
       nullptr,
       "beta",
       std::nullopt},
      {"channel in other letter case",
       {{"game", "hollow"}, {"channel", "Live"}},
       "That channel isn't offered for this game.",
       "beta",
       std::nullopt},
      {"offered channel", {{"game", "hollow"}, {"channel", "live"}}, nullptr, "live", std::nullopt},
      {"folder of a game not installed",
       {{"game", "hollow"}, {"installDir", custom.string()}},
       nullptr,
       "live",
       custom.string()},
      {"empty folder is the default",
       {{"game", "hollow"}, {"installDir", ""}},
       nullptr,
       "live",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::Answer answer = Call("save_game_settings", c.args);
    if (c.refusal != nullptr) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.refusal, c.refusal);
    } else {
      ASSERT_TRUE(answer.ok) << answer.refusal;
      nlohmann::ordered_json game = GameView(answer.value);
      // Each accepted case names a channel, which is what allows the dereference; a new accepted
      // case must do so too.
      EXPECT_EQ(game["channel"], *c.channel);
      EXPECT_EQ(game["customFolder"], c.install_dir.has_value());
      // For the default folder only customFolder is checked, since the path itself depends on the
      // home of the test.
      if (c.install_dir) {
        EXPECT_EQ(game["installDir"], *c.install_dir);
      }
      GameSettings saved = read_settings().games.at(testing::kGame);
      EXPECT_EQ(saved.channel, c.channel);
      EXPECT_EQ(saved.install_dir, c.install_dir);
    }
    // Stands outside both branches because a refused call must leave the channel as it was.
    EXPECT_EQ(game_settings(InMemory(), testing::kGame).channel, c.channel);
  }
}

TEST_F(SettingsCommands, TheFolderOfAnInstalledGameStays) {
  StartSignedIn();
  ASSERT_EQ(InstallAndWait().event, "install-done");
  Path folder = InstallFolder();
  Settings before = InMemory();
  // The folder the game is already in, another one, and the empty text that otherwise means the
  // default: once the game is installed, giving a folder at all is refused.
  for (const std::string& dir : {folder.string(), (home_ / "elsewhere").string(), std::string()}) {
    SCOPED_TRACE(dir);
    // A channel given in the same call is refused with it: nothing changes.
    shell::Answer answer =
        Call("save_game_settings", {{"game", "hollow"}, {"channel", "beta"}, {"installDir", dir}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, "Uninstall Hollow first to move it.");
    EXPECT_EQ(InMemory(), before);
  }
}

TEST_F(SettingsCommands, LastGame) {
  StartSignedIn();
  // Clearing a last game that was not set is accepted and still leaves a settings file behind.
  ASSERT_TRUE(Call("save_game_settings", {{"game", "hollow"}, {"last", false}}).ok);
  EXPECT_FALSE(read_settings().last_game.has_value());
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  shell::Answer answer = Call("save_game_settings", {{"game", "hollow"}, {"last", true}});
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["lastGame"], "hollow");
  EXPECT_EQ(read_settings().last_game, std::optional<std::string>("hollow"));
}

TEST_F(SettingsCommands, AFailedGameSettingsSaveKeepsTheChangeInMemory) {
  StartSignedIn();
  testing::FaultFileSystem faults;
  faults.set_rule(RefuseSettingsWrite);
  shell::Answer answer;
  {
    ScopedFileSystem use(faults);
    answer = Call("save_game_settings", {{"game", "hollow"}, {"channel", "beta"}});
  }
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(game_settings(InMemory(), testing::kGame).channel, std::optional<std::string>("beta"));
  // The file has no entry for the game at all, while the channel "beta" is held in memory, as with
  // a failed save_settings.
  EXPECT_EQ(read_settings().games.count(testing::kGame), 0u);
}

}  // namespace
}  // namespace hd
