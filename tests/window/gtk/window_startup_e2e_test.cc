// The windowed program's start in the real window: the recovery of interrupted swaps that
// runs before the page can call anything, and a start whose configuration cannot be built.
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap_journal.h"
#include "state/settings.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class StartUp : public WindowFixture {
 protected:
  // Leaves `folder` as an install killed in its swap: build b1 installed, `files` new
  // files of build b2 staged, and the journal that names them written.
  static void LeavePendingSwap(const Path& folder, int files) {
    write_text(folder / "bin" / "hollow.sh", "#!/bin/sh\necho b1\n");
    Journal journal;
    journal.build = "b2";
    journal.index.build = "b2";
    Manifest manifest;
    manifest.format = "fable-manifest";
    manifest.v = 1;
    manifest.build = "b2";
    for (int i = 0; i < files; ++i) {
      std::string path = i == 0
                             ? "bin/hollow.sh"
                             : "data/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".pak";
      std::string content = i == 0 ? "#!/bin/sh\necho b2\n" : "part " + std::to_string(i);
      write_text(staging_dir(folder) / path, content);
      journal.replace.push_back(path);
      manifest.files.push_back({path, content.size(), kDigest, {{kDigest, content.size()}}, {}});
      journal.index.files[path] = {content.size(), 1700000000000000000, kDigest};
    }
    journal.index.manifest = std::move(manifest);
    Status saved = save_swap_journal(folder, journal);
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
  }

  static void InstallInto(const std::map<std::string, Path>& folders) {
    Settings settings;
    for (const auto& [game, folder] : folders) settings.games[game].install_dir = folder.string();
    ASSERT_TRUE(write_settings(settings).ok());
  }
};

TEST_F(StartUp, FinishesInterruptedSwapsBeforeThePageCanCallAnything) {
  // Two games of the saved catalogue: one whose journal cannot be read, and one killed in
  // a swap large enough that finishing it takes longer than the page takes to load.
  Path broken = home_ / "games" / "Alpha";
  Path hollow = home_ / "games" / "Hollow";
  write_text(swap_journal_path(broken), "{not a journal");
  LeavePendingSwap(hollow, 20000);
  Game alpha = MakeGame("alpha");
  Game game = MakeGame(kGame);
  game.name = "Hollow";
  SaveCatalogue(MakeCatalogue({alpha, game}));
  InstallInto({{"alpha", broken}, {kGame, hollow}});

  auto driver = WebDriver::start(ChildEnvironment(), home_ / "driver.log");
  ASSERT_TRUE(driver) << "WebKitWebDriver did not start";
  ASSERT_TRUE(driver->new_session(HEARTHDOCK_WINDOW_PROGRAM,
                                  {"--automation", "--token-file", token_file_.string()}))
      << driver->last_error << "\n"
      << Log("driver.log");
  // From the first moment the page could call, the swap is done.
  ASSERT_TRUE(
      driver->wait_until("typeof window.__hearthdock_ipc === 'object'", std::chrono::seconds(60)));
  EXPECT_FALSE(std::filesystem::exists(swap_journal_path(hollow)));
  EXPECT_FALSE(std::filesystem::exists(staging_dir(hollow)));
  EXPECT_EQ(read_text(hollow / "bin" / "hollow.sh"), "#!/bin/sh\necho b2\n");
  EXPECT_EQ(read_text(hollow / "data" / "99" / "19999.pak"), "part 19999");
  EXPECT_EQ(installed_build(hollow), "b2");
  // The folder that could not be put right stays as it was, and the window runs.
  EXPECT_EQ(read_text(swap_journal_path(broken)), "{not a journal");
  EXPECT_EQ(FindWindows().size(), 1u);
}

TEST_F(StartUp, AConfigurationThatCannotBeBuiltEndsTheProgramWith101) {
  std::vector<std::string> environment = ChildEnvironment();
  set_environment_entry(environment, "HEARTHDOCK_TEST_FAIL_CONTEXT", "1");
  auto window =
      ChildProcess::start({HEARTHDOCK_WINDOW_PROGRAM, "--token-file", token_file_.string()},
                          environment, home_ / "window.log");
  ASSERT_TRUE(window);
  std::optional<int> code = window->wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the program still runs";
  EXPECT_EQ(*code, 101) << Log("window.log");
  EXPECT_NE(Log("window.log").find("the application's configuration could not be built"),
            std::string::npos)
      << Log("window.log");
  EXPECT_TRUE(FindWindows(std::chrono::milliseconds(0)).empty());
}

}  // namespace
}  // namespace hd::testing
