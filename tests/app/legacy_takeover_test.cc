/*
 * Checks how installs of an earlier launcher are adopted and how that launcher's own uninstaller
 * is found and run. The adoption tests place files in a game's data folder, run
 * import_legacy_installs on an App with a catalogue, and compare the settings in memory or on
 * disk. The uninstaller tests put a command text in the fake registry and let the code read it
 * back. A scripted process runner stands in for real programs except in the last test, which
 * starts a shell script.
 */
#include "app/legacy_takeover.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_fixture.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "platform/process.h"

namespace hd {
namespace {

using testing::read_text;
using testing::registry_sz_bytes;
using testing::write_text;

constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{C4D2A8F1-3B6E-4D9A-A5C7-6E2F1B8D0C93}_is1";

class ScriptedProcess : public Process {
 public:
  // Takes a whole Result, so a test can script a failing wait as well as an exit code. wait()
  // returns a copy and can be called again with the same answer.
  explicit ScriptedProcess(Result<int> exit) : exit_(std::move(exit)) {}
  int pid() const override { return 4242; }
  Result<int> wait() override { return exit_; }

 private:
  Result<int> exit_;
};

// Records what it was asked to start and answers with a scripted outcome.
class FakeProcessRunner : public ProcessRunner {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override {
    // Recorded before the error check, so a refused start is counted too. The exit value is copied
    // into the process, which means a later change to `exit` affects only later starts.
    started.push_back(spec);
    if (start_error) return *start_error;
    return std::unique_ptr<Process>(std::make_unique<ScriptedProcess>(exit));
  }

  std::vector<ProcessSpec> started;
  std::optional<Error> start_error;
  Result<int> exit = 0;
};

class LegacyInstalls : public testing::AppFixture {
 protected:
  // The value is kept as JSON because the catalogue allows true as well as an object with details.
  // Passing nullptr gives JSON null, which counts as not legacy.
  Game LegacyGame(const std::string& id, nlohmann::json legacy = true) {
    Game game = MakeGame(id);
    game.legacy = std::move(legacy);
    return game;
  }

  Path DataDir(const Game& game) { return game_data_dir(game); }
  Path DefaultFolder(const Game& game) { return DataDir(game) / "Game"; }
  // Writes the game's first listed executable, whose presence as a file makes a folder count as an
  // install.
  void PutExecutable(const Path& folder, const Game& game) {
    write_text(folder / game.build.executables.at(0), "#!/bin/sh\n");
  }
  void PutIndexBuild(const Path& folder, const std::string& build) {
    InstallIndex index;
    index.build = build;
    ASSERT_TRUE(save_install_index(folder, index).ok());
  }
};

TEST_F(LegacyInstalls, ReadsTheEarlierSettingsFileTheLegacyValueNames) {
  struct Case {
    const char* name;
    nlohmann::json legacy;
    const char* file;
  };
  // The file name comes from settingsFile only if that member is a text. For true, for a number
  // such as 7 and for an empty object the usual name is used.
  const Case cases[] = {
      {"legacy true", true, "launcher-settings.json"},
      {"settingsFile not a text", {{"settingsFile", 7}}, "launcher-settings.json"},
      {"settingsFile named", {{"settingsFile", "state.json"}}, "state.json"},
      {"empty object", nlohmann::json::object(), "launcher-settings.json"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id in each row gives each game its own data folder, "Data g1", "Data g2" and so on, so
    // a file from one row can't be picked up by the next.
    Game game = LegacyGame("g" + std::to_string(++n), c.legacy);
    Path earlier = home_ / ("earlier-" + game.id);
    // The earlier folder gets an install index but no executable; the index alone is enough for it
    // to be adopted.
    PutIndexBuild(earlier, "old-7");
    write_text(DataDir(game) / c.file, nlohmann::json{{"install_dir", earlier.string()},
                                                      {"channel", "beta"},
                                                      {"installed_build", "old-7"},
                                                      {"installed_channel", "beta"},
                                                      {"other", 1}}
                                           .dump());
    App app = DetachedApp(MakeCatalogue({game}));

    import_legacy_installs(app);

    ASSERT_EQ(app.settings.games.count(game.id), 1u);
    GameSettings entry = game_settings(app.settings, game.id);
    EXPECT_EQ(entry.install_dir, earlier.string());
    EXPECT_EQ(entry.channel, "beta");
    EXPECT_EQ(entry.installed_build, "old-7");
    EXPECT_EQ(entry.installed_channel, "beta");
    // The earlier file has no such member, so the setting stays unset instead of getting a made-up
    // value. The member "other" is ignored.
    EXPECT_FALSE(entry.auto_update.has_value());
    EXPECT_EQ(game_settings(read_settings(), game.id), entry);
  }
}

TEST_F(LegacyInstalls, AnEarlierSettingsFileFarTooLargeIsNotRead) {
  Game game = LegacyGame("g");
  Path earlier = home_ / "earlier";
  PutIndexBuild(earlier, "old-7");
  // The JSON is valid, since spaces may follow it, but 1 << 20 = 1,048,576 of them push the file
  // over the limit. Size is then the only reason for its values not to be used.
  write_text(DataDir(game) / "launcher-settings.json",
             nlohmann::json{{"install_dir", earlier.string()}, {"channel", "beta"}}.dump() +
                 std::string(1 << 20, ' '));
  App app = DetachedApp(MakeCatalogue({game}));
  import_legacy_installs(app);
  EXPECT_NE(game_settings(app.settings, game.id).install_dir, earlier.string());
  EXPECT_NE(game_settings(app.settings, game.id).channel, "beta");
}

TEST_F(LegacyInstalls, FallsBackToTheDefaultFolderAndTakesTextMembersOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier_settings;
  };
  // Each row makes the earlier settings useless in another way: absent, members of the wrong type,
  // text that doesn't parse, and an array instead of an object. All of them must lead to the
  // default folder, not to an error.
  const Case cases[] = {
      {"no earlier settings", std::nullopt},
      {"install_dir not a text", R"({"install_dir": 42, "channel": 5, "installed_build": null})"},
      {"not JSON", "{install_dir"},
      {"not an object", R"(["/elsewhere"])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game game = LegacyGame("d" + std::to_string(++n));
    if (c.earlier_settings)
      write_text(DataDir(game) / "launcher-settings.json", *c.earlier_settings);
    PutExecutable(DefaultFolder(game), game);
    App app = DetachedApp(MakeCatalogue({game}));

    import_legacy_installs(app);

    // Only the folder is expected. Without an earlier record or an index the installed build stays
    // unknown, although the executable is there.
    GameSettings expected;
    expected.install_dir = DefaultFolder(game).string();
    EXPECT_EQ(game_settings(app.settings, game.id), expected);
  }
}

TEST_F(LegacyInstalls, LeavesAloneWhatIsNotAnEarlierInstall) {
  Game known = LegacyGame("known");
  PutExecutable(DefaultFolder(known), known);
  Game not_legacy = MakeGame("plain");
  PutExecutable(DefaultFolder(not_legacy), not_legacy);
  Game null_legacy = LegacyGame("nulled", nullptr);
  PutExecutable(DefaultFolder(null_legacy), null_legacy);
  Game empty_folder = LegacyGame("empty");
  std::filesystem::create_directories(DefaultFolder(empty_folder));
  // A folder bearing the executable's name, to show that mere existence of the path isn't enough.
  Game folder_program = LegacyGame("folder");
  std::filesystem::create_directories(DefaultFolder(folder_program) / "bin/folder.sh");

  App app =
      DetachedApp(MakeCatalogue({known, not_legacy, null_legacy, empty_folder, folder_program}));
  // One saved choice is enough to make the game known. Its entry must not gain a folder, even
  // though its executable lies in the default place.
  game_settings_mut(app.settings, "known").channel = "beta";
  const Settings before = app.settings;

  import_legacy_installs(app);

  EXPECT_EQ(app.settings, before);
  // Nothing was adopted, so no settings file may be written either.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(LegacyInstalls, TheFirstGameAdoptedBecomesTheLastGame) {
  Game first = LegacyGame("first");
  Game second = LegacyGame("second");
  Game index_only = LegacyGame("index-only");
  PutExecutable(DefaultFolder(first), first);
  PutExecutable(DefaultFolder(second), second);
  PutIndexBuild(DefaultFolder(index_only), "b9");
  // The catalogue's order decides which game is "first". All three are adopted, the last one on
  // the strength of its index alone.
  App app = DetachedApp(MakeCatalogue({first, second, index_only}));

  import_legacy_installs(app);

  Settings saved = read_settings();
  EXPECT_EQ(saved.last_game, "first");
  EXPECT_EQ(saved.games.size(), 3u);

  // This App starts with empty settings in memory, so `second` is adopted again, but a last game
  // that is already set isn't replaced.
  App already = DetachedApp(MakeCatalogue({second}));
  already.settings.last_game = "mine";
  import_legacy_installs(already);
  EXPECT_EQ(already.settings.last_game, "mine");
}

TEST_F(LegacyInstalls, NoCatalogueMeansNothingToDo) {
  App app = DetachedApp(std::nullopt);
  import_legacy_installs(app);
  EXPECT_TRUE(app.settings.games.empty());
}

TEST_F(LegacyInstalls, AppCreateAdoptsFromTheSavedCatalogueOnEveryStart) {
  Game game = LegacyGame("hollow");
  SaveCatalogue(MakeCatalogue({game}));

  // This start has the catalogue but finds no install. It also completes the one-time sign-in
  // takeover, so the adoption below shows that looking for installs isn't tied to that flag.
  App before = App::create();
  EXPECT_TRUE(before.settings.games.empty());

  PutExecutable(DefaultFolder(game), game);
  App after = App::create();
  EXPECT_EQ(game_settings(after.settings, "hollow").install_dir, DefaultFolder(game).string());
  EXPECT_EQ(read_settings().last_game, "hollow");
}

class LegacyUninstaller : public testing::AppFixture {
 protected:
  // Stores the text in the registry's own byte form, so the code under test has to decode it as it
  // would a real value.
  void SetUninstallString(const std::string& text) {
    registry_.set_value(kUninstallKey, "UninstallString", {kRegSz, registry_sz_bytes(text)});
  }

  // The folder name contains a space, so the tests notice if the path is split there.
  Path uninstaller_ = home_ / "Old Launcher" / "unins000.exe";
};

TEST_F(LegacyUninstaller, FindsTheUninstallerTheEntryNames) {
  write_text(uninstaller_, "MZ");
  const std::string path = uninstaller_.string();
  struct Case {
    const char* name;
    std::string value;
    bool found;
  };
  // Spaces and quotation marks are stripped from both ends, and all that remains must be the path
  // of a file. With arguments only the leading mark goes: path" /SILENT names no file and gives
  // nothing. A folder is refused although it exists.
  const Case cases[] = {
      {"plain path", path, true},
      {"quoted with spaces around", "  \"" + path + "\"  ", true},
      {"doubled quotation marks", "\"\"" + path + "\"\"", true},
      {"quoted path with arguments", "\"" + path + "\" /SILENT", false},
      {"a folder", home_.path().string(), false},
      {"no such file", path + ".missing", false},
      {"empty", "  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUninstallString(c.value);
    std::optional<Path> found = legacy_uninstaller();
    EXPECT_EQ(found.has_value(), c.found);
    if (found && c.found) {
      EXPECT_EQ(*found, uninstaller_);
    }
  }
  // Counts the keys still open after all rows, so a path that returns early without closing its
  // key is caught.
  EXPECT_EQ(registry_.open_keys(), 0);
}

TEST_F(LegacyUninstaller, NoEntryOrAnUnreadableValueMeansNone) {
  // The steps build on each other: no key, a key without the value, a value that isn't text, and a
  // value that can't be read. Each gives none and not an error.
  EXPECT_FALSE(legacy_uninstaller().has_value());
  registry_.add_key(kUninstallKey);
  EXPECT_FALSE(legacy_uninstaller().has_value());
  registry_.set_value(kUninstallKey, "UninstallString", {kRegDword, std::string(4, '\0')});
  EXPECT_FALSE(legacy_uninstaller().has_value());
  registry_.fail_value(kUninstallKey, "UninstallString", kErrorAccessDenied);
  EXPECT_FALSE(legacy_uninstaller().has_value());
  EXPECT_EQ(registry_.open_keys(), 0);
}

TEST_F(LegacyUninstaller, RunsItSilentlyKeepingTheGamesAndJudgesTheExitCode) {
  FakeProcessRunner runner;
  ScopedProcessRunner scoped(runner);

  // No entry exists yet, so the call must fail with its own message and start nothing.
  Status gone = run_legacy_uninstaller();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "the old launcher is already gone");
  EXPECT_TRUE(runner.started.empty());

  write_text(uninstaller_, "MZ");
  SetUninstallString("\"" + uninstaller_.string() + "\"");
  ASSERT_TRUE(run_legacy_uninstaller().ok());
  ASSERT_EQ(runner.started.size(), 1u);
  const ProcessSpec& spec = runner.started[0];
  EXPECT_EQ(spec.program, uninstaller_);
  // The order is part of the check, as the vector is compared whole. The last argument is the one
  // that asks for the games to be kept.
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                      "/NORESTART", "/KEEPGAME"}));
  EXPECT_FALSE(spec.working_folder.has_value());
  EXPECT_FALSE(spec.environment.has_value());

  // The program did start here, so the message has to carry its exit code. Only 0 passes in these
  // tests.
  runner.exit = 2;
  Status failed = run_legacy_uninstaller();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "the old launcher's uninstaller stopped with code 2");

  // Now the wait itself fails and there is no exit code to judge; the errno has to reach the
  // caller.
  runner.exit = io_error(EINTR, "wait");
  EXPECT_EQ(run_legacy_uninstaller().error().find<IoError>()->code, EINTR);

  // The start error is returned before `exit` is looked at, which still holds the failed wait. The
  // whole chain is compared, so no further text may be added around it.
  runner.start_error = io_error(EACCES, "Permission denied");
  Status refused = run_legacy_uninstaller();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "Permission denied");
}

TEST_F(LegacyUninstaller, RunsARealProgram) {
  // The script succeeds only if its fourth argument is /KEEPGAME, which shows that the arguments
  // arrive separately and in order. Any other call ends with 3 and would be reported as a failure.
  write_text(uninstaller_, "#!/bin/sh\n[ \"$4\" = /KEEPGAME ] && exit 0\nexit 3\n");
  // A newly written text file usually can't be executed, so the owner needs the right before the
  // start.
  std::filesystem::permissions(uninstaller_, std::filesystem::perms::owner_all);
  SetUninstallString(uninstaller_.string());
  Status ran = run_legacy_uninstaller();
  EXPECT_TRUE(ran.ok()) << ran.error().chain();
}

}  // namespace
}  // namespace hd
