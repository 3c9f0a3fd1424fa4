// The windowed program's start in the real window: the recovery of interrupted swaps that
// runs before the page can call anything, and a start whose configuration cannot be built.
#include "install/install_index.h"
#include "install/install_layout.h"
#include "support/pending_swap.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class StartUp : public WindowFixture {};

TEST_F(StartUp, FinishesInterruptedSwapsBeforeThePageCanCallAnything) {
  // Two games of the saved catalogue: one whose journal cannot be read, and one killed in
  // a swap large enough that finishing it takes longer than the page takes to load.
  Path broken = home_ / "games" / "Alpha";
  Path hollow = home_ / "games" / "Hollow";
  write_text(swap_journal_path(broken), "{not a journal");
  leave_pending_swap(hollow, "bin/hollow.sh", 20000);
  Game alpha = MakeGame("alpha");
  Game game = MakeGame(kGame);
  game.name = "Hollow";
  SaveCatalogue(MakeCatalogue({alpha, game}));
  save_install_folders({{"alpha", broken}, {kGame, hollow}});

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
