// The start-up recovery over the saved catalogue's games, without a window.
#include "install_recovery.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap_journal.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace hd::testing {
namespace {

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class InstallRecovery : public AppFixture {
 protected:
  // Leaves `folder` as an install killed in its swap: build b1 installed, the new files of
  // build b2 staged, and the journal that names them written.
  static void LeavePendingSwap(const Path& folder) {
    write_text(folder / "bin" / "game.sh", "#!/bin/sh\necho b1\n");
    Journal journal;
    journal.build = "b2";
    journal.index.build = "b2";
    Manifest manifest;
    manifest.format = "fable-manifest";
    manifest.v = 1;
    manifest.build = "b2";
    for (const auto& [path, content] : std::map<std::string, std::string>{
             {"bin/game.sh", "#!/bin/sh\necho b2\n"}, {"data/1.pak", "part 1"}}) {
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

TEST_F(InstallRecovery, FinishesEachGamesSwapPastAFolderThatCannotBePutRight) {
  // The catalogue's first game has a journal that cannot be read; the ones after it were
  // killed in their swaps.
  Path broken = home_ / "games" / "Alpha";
  Path bravo = home_ / "games" / "Bravo";
  Path charlie = home_ / "games" / "Charlie";
  write_text(swap_journal_path(broken), "{not a journal");
  LeavePendingSwap(bravo);
  LeavePendingSwap(charlie);
  SaveCatalogue(MakeCatalogue({MakeGame("alpha"), MakeGame("bravo"), MakeGame("charlie")}));
  InstallInto({{"alpha", broken}, {"bravo", bravo}, {"charlie", charlie}});
  shell::AppState state(App::create());

  shell::recover_interrupted_installs(state);

  for (const Path& folder : {bravo, charlie}) {
    SCOPED_TRACE(folder.string());
    EXPECT_FALSE(std::filesystem::exists(swap_journal_path(folder)));
    EXPECT_FALSE(std::filesystem::exists(staging_dir(folder)));
    EXPECT_EQ(read_text(folder / "bin" / "game.sh"), "#!/bin/sh\necho b2\n");
    EXPECT_EQ(read_text(folder / "data" / "1.pak"), "part 1");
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
