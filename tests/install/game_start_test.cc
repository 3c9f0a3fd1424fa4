/*
 * Checks how a game is started and how its prerequisites installer is run, partly with real shell
 * scripts and partly with a recording process runner. The script tests write a small game, start
 * it, wait for it to end and parse the file it leaves behind, so they check what a child process
 * truly receives. The recording runner starts nothing: it keeps each spec and returns a preset
 * result, which makes exit codes and start failures easy to produce. All fixture tests share one
 * game description and one install folder under a temporary folder, and change them before the
 * call under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "install/game_start.h"
#include "platform/process.h"
#include "support/fault_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

// What a script "game" saw: its working folder, arguments and environment.
struct Seen {
  std::string cwd;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

class GameStartTest : public ::testing::Test {
 protected:
  GameStartTest() {
    game_.id = "starfall";
    game_.name = "Star Fall";
    game_.folders.data = "Star Fall Data";
    game_.contract.envPrefix = "SF";
    // The order matters: with both files present, the one under bin is started.
    game_.build.executables = {"bin/game.sh", "game.sh"};
    std::filesystem::create_directories(folder_);
  }

  // A game that writes what it sees to a file and ends. No execute bit: installs have none.
  void WriteGame(const std::string& relative) {
    Path path = folder_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The output path is single-quoted for the shell. The redirection truncates the file, so a
    // second start in one test replaces what the first one saw.
    write_text(path,
               "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done;"
               " env | sed 's/^/env=/'; } > '" +
                   (temp_ / "seen").string() + "'\n");
  }

  // Starts the game for real and returns what it saw. A failed start is recorded as a test failure
  // and gives an empty Seen.
  Seen Start(const std::optional<std::string>& token = std::string("st-1")) {
    Result<std::unique_ptr<Process>> process =
        start_game(game_, folder_, Environment::Production, token, "beta");
    EXPECT_TRUE(process.ok()) << process.error().chain();
    if (!process.ok()) return {};
    EXPECT_GT((*process)->pid(), 0);
    // Waiting comes before reading: until the script has ended, its output file may be missing or
    // half written.
    EXPECT_EQ((*process)->wait().value(), 0);
    Seen seen;
    std::istringstream lines(read_text(temp_ / "seen"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("cwd=", 0) == 0) seen.cwd = line.substr(4);
      if (line.rfind("arg=", 0) == 0) seen.arguments.push_back(line.substr(4));
      if (line.rfind("env=", 0) == 0) {
        // The search begins at 4 to skip the equals sign of the "env=" prefix. For
        // "env=SF_CHANNEL=beta" it finds position 14, so the name is the 10 characters from 4 and
        // the value is "beta". Later equals signs stay in the value.
        std::size_t equals = line.find('=', 4);
        if (equals != std::string::npos)
          seen.environment[line.substr(4, equals - 4)] = line.substr(equals + 1);
      }
    }
    return seen;
  }

  testing::TempDir temp_;
  // Built from temp_, so it must be declared after it. The space in the name puts paths with
  // spaces through every test.
  Path folder_ = temp_ / "Star Fall";
  Game game_;
};

TEST_F(GameStartTest, StartsTheFirstListedExecutableInItsOwnFolder) {
  WriteGame("game.sh");
  EXPECT_EQ(find_executable(game_, folder_), folder_ / "game.sh");
  EXPECT_EQ(Start().cwd, folder_.string());

  // Both candidates exist from here on, so the earlier entry wins and the working folder moves to
  // bin with it.
  WriteGame("bin/game.sh");
  EXPECT_EQ(find_executable(game_, folder_), folder_ / "bin" / "game.sh");
  EXPECT_EQ(Start().cwd, (folder_ / "bin").string());
}

TEST_F(GameStartTest, SkipsFoldersAndFailsAsNotInstalledWhenNothingQualifies) {
  // A folder sits at the first candidate's path and the second candidate is missing, so neither
  // can be started.
  std::filesystem::create_directories(folder_ / "bin" / "game.sh");
  EXPECT_EQ(find_executable(game_, folder_), std::nullopt);
  Result<std::unique_ptr<Process>> process =
      start_game(game_, folder_, Environment::Production, std::nullopt, "live");
  ASSERT_FALSE(process.ok());
  ASSERT_TRUE(process.error().is<NotInstalled>());
  EXPECT_EQ(process.error().find<NotInstalled>()->name, "Star Fall");
  EXPECT_EQ(process.error().message(), "Star Fall isn't installed in this folder yet.");

  // With no executables listed, a game.sh in the folder is not picked up by itself.
  game_.build.executables.clear();
  WriteGame("game.sh");
  EXPECT_EQ(find_executable(game_, folder_), std::nullopt);
}

TEST_F(GameStartTest, GivesTheGameItsVariablesOnTopOfTheLaunchersOwn) {
  WriteGame("game.sh");
  ScopedEnv passed("HD_TEST_PASSED", "kept as it is");
  // The launcher already has a value under this name, so the game must get the new one in its
  // place.
  ScopedEnv stale_channel("SF_CHANNEL", "old");
  Seen seen = Start(std::string("st-1"));
  EXPECT_EQ(seen.environment["SF_API"], "http://api.studio.test");
  EXPECT_EQ(seen.environment["SF_CHANNEL"], "beta");
  EXPECT_EQ(seen.environment["SF_TOKEN"], "st-1");
  EXPECT_EQ(seen.environment["HD_TEST_PASSED"], "kept as it is");
  EXPECT_TRUE(seen.arguments.empty());
}

TEST_F(GameStartTest, SignedOutTheTokenVariableOfTheLaunchersEnvironmentDoesNotReachTheGame) {
  WriteGame("game.sh");
  ScopedEnv leaked("SF_TOKEN", "not for the game");
  Seen seen = Start(std::nullopt);
  // Uses count because operator[] would insert an empty entry and hide the difference between
  // unset and empty.
  EXPECT_EQ(seen.environment.count("SF_TOKEN"), 0u);
  EXPECT_EQ(seen.environment["SF_API"], "http://api.studio.test");
  // The launcher's own environment is left alone.
  EXPECT_STREQ(std::getenv("SF_TOKEN"), "not for the game");
  EXPECT_EQ(std::getenv("SF_API"), nullptr);
}

TEST_F(GameStartTest, PassesTheDataFolderArgumentAsOneArgument) {
  WriteGame("game.sh");
  ScopedEnv data("QMW_GAME_DATA_DIR", (temp_ / "with spaces").string());
  const std::string data_dir = (temp_ / "with spaces" / "Star Fall Data").string();
  struct Case {
    const char* argument;
    std::string expected;
  };
  // Each exact "{dataDir}" is replaced, even twice in one argument. A different case or a missing
  // closing brace is passed on literally. The spaces in the path and in the last pattern must not
  // split the argument.
  const Case cases[] = {
      {"--data-dir={dataDir}", "--data-dir=" + data_dir},
      {"{dataDir}|{dataDir}", data_dir + "|" + data_dir},
      {"{datadir} {dataDir", "{datadir} {dataDir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    game_.build.passDataDirArg = c.argument;
    EXPECT_EQ(Start().arguments, std::vector<std::string>{c.expected});
  }
}

class RecordingRunner : public ProcessRunner {
 public:
  struct FakeProcess : Process {
    explicit FakeProcess(Result<int> code) : exit_code(std::move(code)) {}
    int pid() const override { return 4242; }
    Result<int> wait() override { return exit_code; }
    Result<int> exit_code;
  };

  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override {
    // Recorded before the error check, so an attempt that fails to start is counted too.
    specs.push_back(spec);
    if (start_error) return *start_error;
    return std::unique_ptr<Process>(new FakeProcess(exit_code));
  }

  std::vector<ProcessSpec> specs;
  // A Result rather than a plain int, so a test can also make wait() fail.
  Result<int> exit_code = 0;
  std::optional<Error> start_error;
};

TEST_F(GameStartTest, RefusesVariableNamesTheCatalogueCannotMean) {
  WriteGame("game.sh");
  RecordingRunner runner;
  ScopedProcessRunner installed(runner);
  // The explicit length 3 keeps the embedded null character; without it the string would end after
  // "A". An equals sign in the prefix would move the end of the variable's name, since the first
  // one separates name from value.
  for (std::string prefix : {std::string("A=B"), std::string("A\0B", 3)}) {
    game_.contract.envPrefix = prefix;
    EXPECT_FALSE(start_game(game_, folder_, Environment::Production, std::nullopt, "live").ok());
  }
  EXPECT_TRUE(runner.specs.empty());
}

TEST_F(GameStartTest, AFailedStartNamesTheExecutable) {
  WriteGame("game.sh");
  RecordingRunner runner;
  runner.start_error = errno_error(EACCES);
  ScopedProcessRunner installed(runner);
  Result<std::unique_ptr<Process>> process =
      start_game(game_, folder_, Environment::Production, std::nullopt, "live");
  ASSERT_FALSE(process.ok());
  // The outer message names the path, while the system error code stays reachable through find.
  EXPECT_EQ(process.error().message(), "start " + (folder_ / "game.sh").string());
  ASSERT_TRUE(process.error().is<IoError>());
  EXPECT_EQ(process.error().find<IoError>()->code, EACCES);
}

class PrerequisitesTest : public GameStartTest {
 protected:
  PrerequisitesTest() {
    game_.build.prerequisites = "redist/setup.exe";
    std::filesystem::create_directories(folder_ / "redist");
    write_text(folder_ / "redist" / "setup.exe", "installer");
  }
  RecordingRunner runner_;
  // Refers to runner_, so it is declared after it and destroyed before it.
  ScopedProcessRunner installed_{runner_};
};

TEST_F(PrerequisitesTest, ReadsTheInstallersExitCode) {
  struct Case {
    int exit_code;
    bool done;
  };
  const Case cases[] = {{0, true},  {1638, true},  {3010, true},
                        {1, false}, {1603, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    // Removes the marker left by the previous case; otherwise a finished case would stop the next
    // one from running.
    std::filesystem::remove_all(folder_ / ".launcher");
    runner_.specs.clear();
    runner_.exit_code = c.exit_code;
    // True means the installer was run, not that it succeeded: the failing exit codes return true
    // as well, but leave no marker.
    EXPECT_EQ(run_prerequisites(game_, folder_).value(), true);
    ASSERT_EQ(runner_.specs.size(), 1u);
    EXPECT_EQ(runner_.specs[0].program, folder_ / "redist" / "setup.exe");
    EXPECT_EQ(runner_.specs[0].arguments, (std::vector<std::string>{"/quiet", "/norestart"}));
    EXPECT_EQ(runner_.specs[0].working_folder, std::nullopt);
    EXPECT_EQ(runner_.specs[0].environment, std::nullopt);
    EXPECT_EQ(std::filesystem::exists(prerequisites_marker(folder_)), c.done);
    if (c.done) {
      EXPECT_EQ(read_text(prerequisites_marker(folder_)), "ok");
    }

    // Done once means done for this folder; a failure runs again next time.
    EXPECT_EQ(run_prerequisites(game_, folder_).value(), !c.done);
    EXPECT_EQ(runner_.specs.size(), c.done ? 1u : 2u);
  }
}

TEST_F(PrerequisitesTest, RunsNothingWhenThereIsNothingToRun) {
  std::filesystem::create_directories(prerequisites_marker(folder_));
  EXPECT_EQ(run_prerequisites(game_, folder_).value(), false) << "a folder at the marker counts";
  // Clears the marker so that the next calls return false for their own reasons.
  std::filesystem::remove_all(folder_ / ".launcher");

  std::filesystem::remove(folder_ / "redist" / "setup.exe");
  // A folder at the installer's path is treated as no installer.
  std::filesystem::create_directories(folder_ / "redist" / "setup.exe");
  EXPECT_EQ(run_prerequisites(game_, folder_).value(), false);

  game_.build.prerequisites.reset();
  EXPECT_EQ(run_prerequisites(game_, folder_).value(), false);
  EXPECT_TRUE(runner_.specs.empty());
}

TEST_F(PrerequisitesTest, FailuresToRunOrToMarkAreErrors) {
  runner_.start_error = errno_error(ENOEXEC);
  Result<bool> not_started = run_prerequisites(game_, folder_);
  ASSERT_FALSE(not_started.ok());
  EXPECT_EQ(not_started.error().find<IoError>()->code, ENOEXEC);

  runner_.start_error.reset();
  // Here the installer starts but waiting for it fails, so no exit code is known and the result is
  // an error.
  runner_.exit_code = errno_error(ECHILD);
  EXPECT_FALSE(run_prerequisites(game_, folder_).ok());

  runner_.exit_code = 0;
  testing::FaultFileSystem faults;
  faults.fail_all(testing::FsOp::OpenWrite, ENOSPC);
  {
    // The faults apply only inside this block, so the last run below can write its marker.
    ScopedFileSystem failing(faults);
    Result<bool> unmarked = run_prerequisites(game_, folder_);
    ASSERT_FALSE(unmarked.ok());
    EXPECT_EQ(unmarked.error().find<IoError>()->code, ENOSPC);
  }
  EXPECT_FALSE(std::filesystem::exists(prerequisites_marker(folder_)));
  EXPECT_EQ(run_prerequisites(game_, folder_).value(), true) << "it runs again";
}

// Uses no recording runner, so the script really runs, although it was written without an execute
// bit. Its echo joins the two arguments with a space, giving the single line checked below.
TEST(Prerequisites, ARealInstallerGetsItsArgumentsAndTheExecuteBit) {
  testing::TempDir temp;
  Game game;
  game.build.prerequisites = "setup.sh";
  write_text(temp / "setup.sh",
             "#!/bin/sh\necho \"$@\" > '" + (temp / "args").string() + "'\nexit 0\n");
  EXPECT_EQ(run_prerequisites(game, temp.path()).value(), true);
  EXPECT_EQ(read_text(temp / "args"), "/quiet /norestart\n");
  EXPECT_EQ(read_text(prerequisites_marker(temp.path())), "ok");
}

}  // namespace
}  // namespace hd
