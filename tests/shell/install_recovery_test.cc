// The start-up recovery over the saved catalogue's games, without a window.
#include "install_recovery.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "support/pending_swap.h"
#include "support/temp_dir.h"

namespace hd::testing {
namespace {

class InstallRecovery : public AppFixture {};

TEST_F(InstallRecovery, FinishesEachGamesSwapPastAFolderThatCannotBePutRight) {
  // The catalogue's first game has a journal that cannot be read; the ones after it were
  // killed in their swaps.
  Path broken = home_ / "games" / "Alpha";
  Path bravo = home_ / "games" / "Bravo";
  Path charlie = home_ / "games" / "Charlie";
  write_text(swap_journal_path(broken), "{not a journal");
  leave_pending_swap(bravo, "bin/game.sh", 2);
  leave_pending_swap(charlie, "bin/game.sh", 2);
  SaveCatalogue(MakeCatalogue({MakeGame("alpha"), MakeGame("bravo"), MakeGame("charlie")}));
  save_install_folders({{"alpha", broken}, {"bravo", bravo}, {"charlie", charlie}});
  shell::AppState state(App::create());

  shell::recover_interrupted_installs(state);

  for (const Path& folder : {bravo, charlie}) {
    SCOPED_TRACE(folder.string());
    EXPECT_FALSE(std::filesystem::exists(swap_journal_path(folder)));
    EXPECT_FALSE(std::filesystem::exists(staging_dir(folder)));
    EXPECT_EQ(read_text(folder / "bin" / "game.sh"), "#!/bin/sh\necho b2\n");
    EXPECT_EQ(read_text(folder / "data" / "1" / "1.pak"), "part 1");
    EXPECT_EQ(installed_build(folder), "b2");
  }
  EXPECT_EQ(read_text(swap_journal_path(broken)), "{not a journal");
}

TEST_F(InstallRecovery, AStartWithoutACatalogueHasNothingToRecover) {
  shell::AppState state(DetachedApp(std::nullopt));
  shell::recover_interrupted_installs(state);
  EXPECT_FALSE(state.core()->app.catalogue.has_value());
}

}  // namespace
}  // namespace hd::testing
