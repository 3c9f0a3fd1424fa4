// The game install routine and the game start on an App, against the local studio.
#include <gtest/gtest.h>

#include "app/catalogue_refresh.h"
#include "app/game_install.h"
#include "app/game_launch.h"
#include "app/studio_app_fixture.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "support/fault_file_system.h"

namespace hd {
namespace {

class GameInstall : public testing::StudioAppFixture {
 protected:
  // Adds a setup program to the base game, so that the tests can tell from a marker file whether
  // it ran.
  studio::GameSpec Spec() override {
    studio::GameSpec game = StudioAppFixture::Spec();
    game.build.prerequisites = "redist/setup.sh";
    return game;
  }

  // The order matters: App::create reads the stored token, so the sign-in has to come first, and
  // the refresh then fetches the catalogue with the account's install right.
  App SignedInApp() {
    SignIn();
    App app = App::create();
    auto refreshed = refresh_catalogue(app);
    EXPECT_TRUE(refreshed.ok()) << refreshed.error().chain();
    return app;
  }

  // The first star opens the Result and the second follows the pointer inside it, so the App must
  // already hold a catalogue that lists kGame.
  const Game& TheGame(const App& app) { return **find_game(app, testing::kGame); }

  // Without a build the channel's current one is installed; with a build exactly that one is asked
  // for. No progress callback is passed.
  Result<InstallSummary> Install(App& app, const std::optional<std::string>& build = std::nullopt) {
    return install_game(app, TheGame(app), nullptr, std::make_shared<InstallControl>(),
                        VerifyFiles::No, build);
  }
};

TEST_F(GameInstall, InstallsRecordsAndStartsTheGame) {
  // Both scripts write their marker relative to $0, one level above their own folder, which is the
  // install folder whatever the working folder is. The setup script ends with a code other than
  // zero, and the install must still succeed.
  Publish(
      "b2",
      {{"bin/hollow.sh",
        "#!/bin/sh\necho \"$HOLLOW_CHANNEL $HOLLOW_TOKEN\" > \"$(dirname \"$0\")/../ran\"\n"},
       {"redist/setup.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../prereqs-ran\"\nexit 3010\n"}});
  App app = SignedInApp();
  auto summary = Install(app);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_EQ(summary->build, "b2");
  GameSettings entry = game_settings(app.settings, testing::kGame);
  EXPECT_EQ(entry.installed_build, std::optional<std::string>("b2"));
  EXPECT_EQ(entry.installed_channel, std::optional<std::string>("live"));
  Path folder = game_install_dir(app.settings, TheGame(app));
  EXPECT_EQ(entry.install_dir, std::optional<std::string>(folder.string()));
  EXPECT_EQ(read_settings().games.at(testing::kGame).installed_build,
            std::optional<std::string>("b2"));
  EXPECT_TRUE(std::filesystem::exists(folder / "prereqs-ran"));

  auto process = launch_game(app, TheGame(app));
  ASSERT_TRUE(process.ok()) << process.error().chain();
  // The script writes the file that is read next, so the test has to wait for it to end. The two
  // inner stars open the Result and reach the process; the outer one opens the exit code.
  EXPECT_EQ(*(*process)->wait(), 0);
  // The script echoes its environment, which proves that the launch handed over the installed
  // channel and the account's token.
  EXPECT_EQ(testing::read_text(folder / "ran"), "live " + studio_->sign_in_token() + "\n");
  EXPECT_EQ(read_settings().last_game, std::optional<std::string>(testing::kGame));
}

TEST_F(GameInstall, ExplicitBuildAndItsRefusals) {
  Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"}});
  App app = SignedInApp();
  // b2 is the newer build, so getting b1 shows that the request wins over the channel's current
  // build. The unknown b9 then fails and must leave the saved b1 alone.
  auto older = Install(app, std::string("b1"));
  ASSERT_TRUE(older.ok()) << older.error().chain();
  EXPECT_EQ(older->build, "b1");
  auto missing = Install(app, std::string("b9"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(read_settings().games.at(testing::kGame).installed_build,
            std::optional<std::string>("b1"));
}

TEST_F(GameInstall, NoInstallRightFailsBeforeAnyRequest) {
  App app = SignedInApp();
  // A copy, so that the right can be taken away without touching the App's catalogue. The traffic
  // is reset afterwards because signing in and refreshing already sent requests.
  Game game = TheGame(app);
  game.you.install = false;
  studio_->reset_traffic();
  auto result =
      install_game(app, game, nullptr, std::make_shared<InstallControl>(), VerifyFiles::No);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Hollow can't be installed or updated on this account right now.");
  EXPECT_TRUE(studio_->traffic().api.empty());
}

TEST_F(GameInstall, FailedSettingsSaveFailsTheRunButKeepsTheRecordInMemory) {
  App app = SignedInApp();
  testing::FaultFileSystem faults;
  // Matches on the start of the file name, so a temporary name beside the settings file is covered
  // too. Other renames, such as those of game files, go through.
  faults.set_rule([](testing::FsOp op, const Path& path) {
    return op == testing::FsOp::Rename &&
                   path.filename().string().rfind("launcher-settings", 0) == 0
               ? EACCES
               : 0;
  });
  Result<InstallSummary> result = [&] {
    ScopedFileSystem use(faults);
    return Install(app);
  }();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("replace ", 0), 0u) << result.error().chain();
  // The files are in place by the time the save fails, so the memory and the folder's index both
  // say b1 and only the settings file lags behind. The run stops there, and no trace of the setup
  // program is expected.
  EXPECT_EQ(game_settings(app.settings, testing::kGame).installed_build,
            std::optional<std::string>("b1"));
  Path folder = game_install_dir(app.settings, TheGame(app));
  EXPECT_EQ(load_install_index(folder).build, std::optional<std::string>("b1"));
  EXPECT_FALSE(std::filesystem::exists(folder / "prereqs-ran"));
}

// The player's report of a refused folder must say which one.
TEST_F(GameInstall, AFailedInstallNamesTheFolder) {
  App app = SignedInApp();
  // Worked out before the install, since the rule needs the folder in advance and nothing has been
  // recorded for it yet.
  const std::string folder = game_install_dir(app.settings, TheGame(app)).string();
  testing::FaultFileSystem faults;
  faults.set_rule([&](testing::FsOp op, const Path& path) {
    return op == testing::FsOp::CreateDirectories && path.string().rfind(folder, 0) == 0 ? EACCES
                                                                                         : 0;
  });
  Result<InstallSummary> result = [&] {
    ScopedFileSystem use(faults);
    return Install(app);
  }();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().chain().find(folder), std::string::npos) << result.error().chain();
  EXPECT_EQ(result.error().find<IoError>()->code, EACCES);
}

TEST_F(GameInstall, LaunchingAGameThatIsNotInstalled) {
  App app = SignedInApp();
  auto process = launch_game(app, TheGame(app));
  ASSERT_FALSE(process.ok());
  EXPECT_EQ(process.error().message(), "Hollow isn't installed in this folder yet.");
  // A start that is refused must not become the last game played.
  EXPECT_FALSE(read_settings().last_game.has_value());
}

}  // namespace
}  // namespace hd
