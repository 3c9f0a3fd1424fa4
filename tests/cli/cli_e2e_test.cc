// The console tool run as its own process against the local studio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "app/studio_app_fixture.h"
#include "cli/cli_runner.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "json/json_node.h"
#include "platform/process_environment.h"
#include "support/keyring_session.h"

namespace hd::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Matched against a whole line, so extra text before or after it fails. The space counts are
// ranges because the padding shrinks as the numbers grow; the exact widths are tested with
// progress_line.
const std::regex kProgressLine(
    R"((checking|indexing|patching|downloading|assembling|finishing) {0,12} {1,8}\d+\.\d / {1,8}\d+\.\d MB  downloaded {1,8}\d+\.\d MB  {1,6}\d+\.\d MB/s)");

// A final newline adds no empty entry, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". ErrorReportListsTheCauses relies on that blank entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test starts one or more child processes that share home_, so what one run saves is there
// for the next. Run starts the tool, Document checks and parses a successful JSON answer, and
// Install joins both for the commands that also report progress.
class CliTest : public StudioAppFixture {
 protected:
  // The base set-up comes first, as the token written here is taken from studio_.
  void SetUp() override {
    StudioAppFixture::SetUp();
    token_file_ = home_ / "token";
    write_text(token_file_, studio_->sign_in_token() + "\n");
  }

  // The map is taken by value, so the entries added here don't reach the caller's copy.
  CliRun Run(const std::vector<std::string>& arguments,
             std::map<std::string, std::optional<std::string>> extra = {},
             const std::optional<Path>& working_folder = std::nullopt) {
    // emplace leaves an existing key alone, so a test that passes its own value for one of these
    // variables keeps it, even when that value is none and removes the variable.
    extra.emplace("QMW_TOKEN_FILE", token_file_.string());
    // No credential store in the child: it fails at once instead of looking for a bus.
    extra.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    return run_cli(arguments, home_.path(), extra, working_folder);
  }

  // The document on standard output; its text must be the byte-ordered, indented form.
  nlohmann::json Document(const CliRun& run) {
    // These are EXPECT checks because ASSERT can't be used in a function that returns a value.
    // After a failure the test goes on, with a JSON null if the output couldn't be parsed.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto value = parse_json_value(run.out);
    EXPECT_TRUE(value.ok()) << run.out;
    if (!value.ok()) return nullptr;
    // Writing the parsed value out again and comparing bytes fixes key order, indentation and the
    // single newline at the end, and fails if anything else was printed.
    EXPECT_EQ(run.out, dump_json(value.value(), JsonStyle::Pretty) + "\n");
    return value.value();
  }

  Path InstallDir() { return home_ / "games" / "hollow"; }

  // Runs install, or another command with the same output such as verify, and returns its summary.
  // Progress belongs on standard error and the summary on standard output, which lets Document
  // demand pure JSON there.
  nlohmann::json Install(const std::string& command = "install") {
    CliRun run = Run({command, "--dir", InstallDir().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> progress = lines(run.err);
    EXPECT_FALSE(progress.empty());
    // Each line on standard error has to be a progress line, so even a harmless warning fails the
    // test.
    for (const std::string& line : progress) {
      EXPECT_TRUE(std::regex_match(line, kProgressLine)) << line;
    }
    // The EXPECT above doesn't stop the function, and back() on an empty vector is undefined. The
    // expected start is the nine letters of the phase, padded to 12, and one separating space.
    if (!progress.empty()) {
      EXPECT_THAT(progress.back(), StartsWith("finishing    "));
    }
    return Document(run);
  }

  // The child gets this file's path through QMW_TOKEN_FILE, so a test can change the sign-in
  // between runs by rewriting the file.
  Path token_file_;
};

TEST_F(CliTest, GamesListsTheLibrary) {
  nlohmann::json document = Document(Run({"games"}));
  ASSERT_EQ(document["games"].size(), 1u);
  const nlohmann::json& game = document["games"][0];
  EXPECT_EQ(game["id"], "hollow");
  EXPECT_EQ(game["name"], "Hollow");
  // Nothing is installed yet, so this is the default folder, named after the game and different
  // from InstallDir().
  EXPECT_TRUE(game["installDir"].get<std::string>().ends_with("/Hollow"));
  EXPECT_EQ(game["you"]["channels"], nlohmann::json::array({"live"}));
  EXPECT_TRUE(game["you"].contains("install"));
  EXPECT_EQ(document["signedIn"], true);
  // The count fixes the top level of the document: a further key beside games and signedIn has to
  // be added here too.
  EXPECT_EQ(document.size(), 2u);
}

TEST_F(CliTest, StatusReportsTheAccountAndSurvivesAServerFault) {
  // No arguments at all gives the same report as the status command.
  nlohmann::json document = Document(Run({}));
  EXPECT_EQ(document["game"], "hollow");
  EXPECT_EQ(document["signedIn"], true);
  ASSERT_TRUE(document["server"].is_object()) << document.dump();
  EXPECT_TRUE(document["server"]["account"].contains("email"));

  // The fault costs only the server part of the report: Document still demands exit code 0, and
  // server becomes null.
  studio_->add_fault(studio::ApiFault::error(500, "boom", "broken").on("/launcher/games"));
  document = Document(Run({"status"}));
  EXPECT_TRUE(document["server"].is_null());
}

// One install goes through its whole life, and each step starts from the state the last one left.
// Moving or removing a step changes what the later ones should find.
TEST_F(CliTest, InstallCheckUpdateVerifyRollbackLaunchAndUninstall) {
  nlohmann::json summary = Install();
  EXPECT_EQ(summary["build"], "b1");
  EXPECT_EQ(summary["changedFiles"], 2);
  // A first install has no earlier files to draw on, so bytes are downloaded and none are reused.
  EXPECT_GT(summary["downloadedBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(summary["reusedBytes"], 0);
  EXPECT_TRUE(summary["seconds"].is_number_float());
  EXPECT_EQ(read_text(InstallDir() / "data/a.pak"), "level one");

  nlohmann::json check = Document(Run({"check"}));
  // The total size is read from the answer and put back into the expected text, so that number may
  // vary while every other key and value is fixed.
  EXPECT_EQ(check,
            nlohmann::json::parse(R"({"build":"b1","channel":"live","installed":"b1",
      "needed":false,"notes":null,"total_bytes":)" +
                                  std::to_string(check["total_bytes"].get<std::uint64_t>()) + "}"));

  // The damaged text has the same nine characters in length as "level one", so a comparison of
  // sizes wouldn't notice it. One changed file in the summary shows that the intact file was left
  // as it was.
  write_text(InstallDir() / "data/a.pak", "level onX");
  summary = Install("verify");
  EXPECT_EQ(summary["changedFiles"], 1);
  EXPECT_EQ(read_text(InstallDir() / "data/a.pak"), "level one");
  // With the repair done, another verify finds nothing to fetch.
  EXPECT_EQ(Install("verify")["downloadedBytes"], 0);

  Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"}, {"data/a.pak", "level two"}});
  // check only reports: it names b2 as the build on offer while b1 stays installed until the next
  // install.
  check = Document(Run({"check"}));
  EXPECT_EQ(check["build"], "b2");
  EXPECT_EQ(check["installed"], "b1");
  EXPECT_EQ(check["needed"], true);
  EXPECT_EQ(Install()["build"], "b2");
  EXPECT_EQ(read_text(InstallDir() / "data/a.pak"), "level two");

  CliRun run = Run({"launch"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The game shares the console's standard output and may write to it too.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)Started pid [0-9]+\n"))) << run.out;

  run = Run({"rollback"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_text(InstallDir() / "data/a.pak"), "level one");
  // b1 was the first build installed here, so after one step back there is nothing earlier and the
  // second rollback fails.
  run = Run({"rollback"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: there is no earlier build to go back to\n");

  run = Run({"uninstall"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));
  run = Run({"launch"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("Error: Hollow isn't installed in this folder yet."));
  // Only an install makes a folder: a verify of the uninstalled game brings nothing back.
  run = Run({"verify"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, StartsWith("Error: Hollow isn't installed in this folder yet."));
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));
}

// The player's way through an update and back, twice, the second time after a repair.
TEST_F(CliTest, RollbackGoesBackToTheEarlierBuildEvenAfterARepair) {
  EXPECT_EQ(Install()["build"], "b1");
  // The snapshot is read from disk before the update, so the rollbacks are compared with what b1
  // really installed. The size check keeps an empty tree from making that comparison meaningless.
  const Tree b1 = read_tree(InstallDir(), ".launcher");
  ASSERT_EQ(b1.size(), 2u);
  // b2 drops data/a.pak and adds a file two folders deep. A rollback must therefore bring a file
  // back and remove new ones, and comparing whole trees catches a leftover as well as a loss.
  const Tree b2 = {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"},
                   {"data/b.pak", "level two"},
                   {"extra/deep/c.pak", "bonus level"}};
  Publish("b2", b2);

  // Each pass ends on b1, which is where the next one has to start for its install to be an update
  // to b2.
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "after a repair" : "straight after the update");
    EXPECT_EQ(Install()["build"], "b2");
    EXPECT_EQ(read_tree(InstallDir(), ".launcher"), b2);
    if (repair) {
      // The length stays the same here too, so only the content gives the damage away. The repair
      // must not replace b1 as the build to go back to.
      write_text(InstallDir() / "data/b.pak", "level twX");
      EXPECT_EQ(Install("verify")["changedFiles"], 1);
      EXPECT_EQ(read_text(InstallDir() / "data/b.pak"), "level two");
    }
    CliRun run = Run({"rollback"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_tree(InstallDir(), ".launcher"), b1);
    nlohmann::json check = Document(Run({"check"}));
    EXPECT_EQ(check["installed"], "b1");
    // Going back doesn't hide the newer build: check still offers b2, and the next pass installs
    // it again.
    EXPECT_EQ(check["build"], "b2");
    EXPECT_EQ(check["needed"], true);
  }

  CliRun run = Run({"uninstall"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The folder itself goes because nothing but the installed game was in it.
  // UninstallWithDirAloneNeedsNoServer covers a folder that holds a player's file.
  EXPECT_FALSE(std::filesystem::exists(InstallDir()));
}

TEST_F(CliTest, RelativeDirIsSavedAbsolute) {
  Path work = home_ / "work";
  std::filesystem::create_directories(work);
  // The child starts in work, so the relative path has to be resolved there. The later runs pass
  // no working folder, and a path saved in relative form would lead them elsewhere.
  CliRun run = Run({"install", "--dir", "rel/hollow"}, {}, work);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(work / "rel/hollow/data/a.pak"));
  // A run from another folder finds the same install.
  nlohmann::json check = Document(Run({"check"}));
  EXPECT_EQ(check["installed"], "b1");
  nlohmann::json games = Document(Run({"games"}));
  EXPECT_EQ(games["games"][0]["installDir"], (work / "rel/hollow").string());
}

TEST_F(CliTest, FailuresGoToTheErrorReport) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"bogus"}, "Error: unknown command bogus\n"},
      // The second flag is the command word, reported after the game choice.
      {{"--staging", "--staging", "status"}, "Error: unknown command --staging\n"},
      {{"status", "--game", "nope"}, "Error: That game isn't in your library.\n"},
      {{"--game"}, ""},  // a name without value is dropped: status of the first game
  };
  // An empty err marks a case that should succeed. The loop runs it without checking it, and the
  // run after the loop checks its exit code and document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    CliRun run = Run(c.arguments);
    if (c.err.empty()) continue;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  CliRun run = Run({"--game"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Document(run)["game"], "hollow");
  // Without server or token, and with a new data folder that holds no library saved by the runs
  // above, there are no games to choose from. The same word "bogus" now gives the empty-library
  // error, which shows that the game is chosen before the command is looked at.
  studio_->stop();
  write_text(token_file_, "");
  run = Run({"bogus"},
            {{"http_proxy", "http://127.0.0.1:1"}, {"XDG_DATA_HOME", (home_ / "fresh").string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: the library is empty (sign in, or check the connection)\n");
}

TEST_F(CliTest, ServerDownKeepsTheSavedLibrary) {
  // This run has a purpose beyond its check: it saves the library that the later runs fall back on
  // once the studio has stopped.
  ASSERT_EQ(Document(Run({"games"}))["games"].size(), 1u);
  studio_->stop();
  nlohmann::json games = Document(Run({"games"}));
  ASSERT_EQ(games["games"].size(), 1u);
  EXPECT_EQ(games["games"][0]["id"], "hollow");
  EXPECT_TRUE(Document(Run({"status"}))["server"].is_null());
  // games and status can answer from saved data, but check has to ask for the current build, so it
  // fails and prints no document.
  CliRun run = Run({"check"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, StartsWith("Error: "));
  EXPECT_EQ(run.out, "");
}

TEST_F(CliTest, ExpiredDownloadTokenMidInstallIsRenewed) {
  // With so short a lifetime a download token can run out while the install is under way, and the
  // install must still end with b1.
  studio_->set_download_token_lifetime(1);
  EXPECT_EQ(Install()["build"], "b1");
}

TEST_F(CliTest, UninstallWithDirAloneNeedsNoServer) {
  Install();
  // This file belongs to no build, so uninstall must keep it, and with it the folder, while the
  // game's files and .launcher go.
  write_text(InstallDir() / "mine.txt", "kept");
  studio_->stop();
  CliRun run =
      Run({"uninstall", "--dir", InstallDir().string()}, {{"http_proxy", "http://127.0.0.1:1"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / ".launcher"));
  EXPECT_EQ(read_text(InstallDir() / "mine.txt"), "kept");
}

TEST_F(CliTest, AFolderAnotherProgramIsChangingIsLeftAlone) {
  Install();
  {
    // This test process stands for the windowed program in the middle of an install.
    Result<FolderLock> held = lock_install_folder(InstallDir(), LauncherFolder::IfPresent);
    // Both conditions matter: the result can be ok without the lock being held, and then the
    // commands below would meet no obstacle.
    ASSERT_TRUE(held.ok() && held->held());
    const std::string refusal =
        "The install folder " + InstallDir().string() +
        " is being changed by another program. Try again when it has finished.";
    // uninstall-games gets no folder and must find this one through the saved install. The refusal
    // is looked for inside the report, which leaves each command free to put its own words around
    // it.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"verify", "--dir", InstallDir().string()},
          {"uninstall", "--dir", InstallDir().string()},
          {"uninstall-games"}}) {
      SCOPED_TRACE(command.front());
      CliRun run = Run(command);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.err, HasSubstr(refusal));
      EXPECT_TRUE(std::filesystem::exists(InstallDir() / "data/a.pak"));
    }
  }
  // The lock was released at the end of the block above. The uninstall that was refused now
  // succeeds, so the refusals left the install in a usable state.
  CliRun run = Run({"uninstall", "--dir", InstallDir().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / ".launcher"));
}

TEST_F(CliTest, UninstallGamesAndForgetGameData) {
  Install();
  Path data = home_ / "local-share" / "Hollow";
  write_text(data / "launcher-settings.json", "{}");
  write_text(data / "saves/slot1", "save");
  Path outside = home_ / "outside";
  write_text(outside / "keep.txt", "keep");
  // The link leads out of the data folder. Removing the data must delete the link itself and not
  // follow it, or keep.txt would be lost.
  std::filesystem::create_symlink(outside, data / "link");

  CliRun run = Run({"uninstall-games"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));

  run = Run({"forget-game-data"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
}

TEST_F(CliTest, SignOutForgetsTheSignIn) {
  CliRun run = Run({"signout"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Removing the local sign-in isn't enough: the server must be told, and exactly once.
  EXPECT_EQ(studio_->traffic().api_requests("POST /v1/auth/signout"), 1u);
}

TEST_F(CliTest, ErrorReportListsTheCauses) {
  CliRun run = Run({"install", "--dir", InstallDir().string(), "--build", "b9"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> report = lines(run.err);
  ASSERT_FALSE(report.empty());
  EXPECT_THAT(report[0], StartsWith("Error: "));
  // The report is either one line or at least four: the error, a blank line, the heading and one
  // or more causes.
  if (report.size() > 1) {
    ASSERT_GE(report.size(), 4u) << run.err;
    EXPECT_EQ(report[1], "");
    EXPECT_EQ(report[2], "Caused by:");
    // Four lines mean a single cause, which is indented but not numbered, as in "    inner". With
    // five or more the causes carry numbers, as in "    0: middle".
    std::regex cause(report.size() == 4 ? "    \\S.*" : " {4}[0-9]: \\S.*");
    for (std::size_t i = 3; i < report.size(); ++i) {
      EXPECT_TRUE(std::regex_match(report[i], cause)) << report[i];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));
}

TEST_F(CliTest, InstallFailuresPrintNoSummaryAndSaveNothing) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string first_line;
  };
  // The lambdas only describe the faults. Each is added when the loop calls it, so building the
  // table changes nothing in the studio.
  const Case cases[] = {
      {"manifest bytes changed",
       [&] { studio_->add_fault(studio::ContentFault::corrupt("manifests/b1.json")); },
       "Error: the build manifest did not match what the server announced"},
      {"channel refused",
       [&] {
         studio_->add_fault(studio::ApiFault::error(404, "no_build", "No build yet.")
                                .on("/launcher/games/hollow/channels"));
       },
       "Error: No build yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the corrupt manifest of the first case would still be in force during the
    // second.
    studio_->clear_faults();
    c.fault();
    CliRun run = Run({"install", "--dir", InstallDir().string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // The error has to be the very first line, so no progress was printed before it. at(0) throws
    // on an empty report, where [0] would be undefined.
    EXPECT_EQ(lines(run.err).at(0), c.first_line) << run.err;
    EXPECT_FALSE(std::filesystem::exists(InstallDir() / "data/a.pak"));
  }
  studio_->clear_faults();
  // The failed runs saved no folder: the library still shows the default one.
  nlohmann::json games = Document(Run({"games"}));
  EXPECT_NE(games["games"][0]["installDir"], InstallDir().string());
}

// The browser is a stub that follows the address with curl, as a browser would, and
// chatters on both of its outputs, as real openers do; none of that reaches ours.
TEST_F(CliTest, SignInThroughTheBrowserThenSignOut) {
  // Outside a keyring session the test hands over to one and returns, so the steps below run only
  // where credentials can be stored.
  if (!inside_keyring_session()) return run_in_keyring_session();
  Path bin = home_ / "bin";
  write_text(bin / "xdg-open",
             "#!/bin/sh\necho opening in the browser\necho 'Gtk-Message: no theme' >&2\n"
             "exec curl -s -L -o /dev/null \"$1\"\n");
  // The stub has to be executable, or the search through PATH would pass over it.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The stub's folder comes first in PATH so that it is found before a real opener. The token
  // variable is removed so that the sign-in can only come from the store. These runs call run_cli
  // directly, because Run would add a bus address that doesn't work.
  std::map<std::string, std::optional<std::string>> browser{
      {"PATH", bin.string() + ":" + environment_variable("PATH").value_or("/usr/bin:/bin")},
      {"QMW_TOKEN_FILE", std::nullopt}};

  EXPECT_EQ(Document(run_cli({"games"}, home_.path(), browser))["signedIn"], false);
  CliRun run = run_cli({"signin"}, home_.path(), browser);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> out = lines(run.out);
  // Exactly two lines: the stub's own message would make a third.
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_THAT(out[0], StartsWith("SIGNIN_URL http://www.studio.test/launcher/signin?challenge="));
  // The redirect address is percent-encoded, with %3A%2F%2F for "://". The match stops before the
  // port.
  EXPECT_THAT(out[0], HasSubstr("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_EQ(out[1], "Signed in.");
  EXPECT_EQ(run.err, "");
  // This is a new process, so the sign-in must have been stored and not just held in memory by the
  // one that made it. The last check shows the reverse for signout.
  EXPECT_EQ(Document(run_cli({"games"}, home_.path(), browser))["signedIn"], true);

  run = run_cli({"signout"}, home_.path(), browser);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Document(run_cli({"games"}, home_.path(), browser))["signedIn"], false);
}

}  // namespace
}  // namespace hd::testing
