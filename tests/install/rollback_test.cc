/*
 * Builds small install folders on disk, runs rollback, uninstall or pruning on them, and compares
 * the resulting trees with what should be left. A test writes a tree first, adds an index where
 * the operation must know which files belong to the build, makes the call and reads the folder
 * back. Both test groups share one fixture, whose second folder lies beside the install folder and
 * holds files under matching names. The link tests point into that second folder, so following a
 * link would damage it visibly.
 */
#include "install/rollback.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "install/folder_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap.h"
#include "install/uninstall.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::read_tree;
using testing::TempDir;
using testing::Tree;
using testing::write_tree;

// Stands for the digest of every listed file, whatever bytes were written, and the listed size is
// 1 throughout ("newer b" has 7 bytes). These tests depend on the listed paths, not on matching
// contents.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kNoEarlierBuild = "there is no earlier build to go back to";

// An install folder beside a folder that belongs to someone else.
class FolderOps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(game());
    write_tree(outside(), kOutside);
    // The nested empty folders are what pruning would remove if it went through a link. They have
    // no entry in `kOutside`, so `ExpectOutsideUntouched` looks for them separately.
    std::filesystem::create_directories(outside() / "empty/inner");
  }

  Path game() const { return root_ / "game"; }
  Path outside() const { return root_ / "outside"; }

  // Each path goes into both the manifest and the `files` map, as in an index of a finished
  // install. The ASSERT returns from this helper alone, so after a failed save the calling test
  // still runs on.
  void WriteIndexListing(const std::vector<std::string>& paths) {
    InstallIndex index;
    index.build = "b1";
    index.manifest = Manifest{"fable-manifest", 1, "b1", "", "", 0, {}};
    for (const std::string& path : paths) {
      index.manifest->files.push_back({path, 1, kDigest, {{kDigest, 1}}, {}});
      index.files[path] = {1, 0, kDigest};
    }
    ASSERT_TRUE(save_install_index(game(), index).ok());
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(read_tree(outside()), kOutside);
    EXPECT_TRUE(std::filesystem::is_directory(outside() / "empty/inner"));
  }

  // The names repeat those used in the install folder, so a followed link reaches a real file.
  // With `.launcher` linked to this folder, `.launcher/previous/c.dat` would resolve to
  // `previous/c.dat` here and look like an older build.
  const Tree kOutside = {
      {"data/x.pak", "theirs"}, {"c.dat", "theirs too"}, {"previous/c.dat", "not an older build"}};
  TempDir root_;
};

using Rollback = FolderOps;

TEST_F(Rollback, WithoutAPreviousFolderNothingChanges) {
  write_tree(game(), {{"a.dat", "new"}});
  WriteIndexListing({"a.dat"});
  // Taken after the index is written, so that write is not mistaken for a change made by the
  // rollback.
  Tree before = read_tree(game());
  Status status = rollback_folder(game());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), kNoEarlierBuild);
  EXPECT_EQ(read_tree(game()), before);
  EXPECT_FALSE(can_roll_back(game()));
}

TEST_F(Rollback, PutsTheOlderFilesBackAndKeepsAddedOnes) {
  write_tree(game(), {{"a/b.dat", "newer b"},
                      {"c.dat", "newer c"},
                      {"d.dat", "added"},
                      {".launcher/previous/a/b.dat", "older b"},
                      {".launcher/previous/c.dat", "older c"},
                      {".launcher/previous/gone/deep/e.dat", "removed by the update"}});
  // `d.dat` is listed but has no older copy, so it stays; `gone/deep/e.dat` has only an older
  // copy, so its folders must be made again.
  WriteIndexListing({"a/b.dat", "c.dat", "d.dat"});
  EXPECT_TRUE(can_roll_back(game()));
  ASSERT_TRUE(rollback_folder(game()).ok());
  EXPECT_EQ(read_tree(game()), (Tree{{"a/b.dat", "older b"},
                                     {"c.dat", "older c"},
                                     {"d.dat", "added"},
                                     {"gone/deep/e.dat", "removed by the update"}}));
  EXPECT_FALSE(std::filesystem::exists(previous_dir(game())));
  // The index described the newer files, so it must not outlast them.
  EXPECT_FALSE(std::filesystem::exists(install_index_path(game())));
  EXPECT_FALSE(can_roll_back(game()));
}

TEST_F(Rollback, APreviousThatIsAFileFailsWithTheListingError) {
  write_tree(game(), {{".launcher/previous", "not a folder"}});
  EXPECT_FALSE(can_roll_back(game()));
  Status status = rollback_folder(game());
  ASSERT_FALSE(status.ok());
  ASSERT_NE(status.error().find<IoError>(), nullptr);
  // A plain file in that place is an error of its own kind: the errno of the failed listing has to
  // reach the caller.
  EXPECT_EQ(status.error().find<IoError>()->code, ENOTDIR);
}

TEST_F(Rollback, UndoesAnUpdateThatTurnedFilesIntoFoldersAndBack) {
  const Tree old_build = {
      {"game.bin", "old game"}, {"maps", "old maps file"}, {"tex/a.png", "old texture"}};
  write_tree(game(), old_build);
  write_tree(staging_dir(game()),
             {{"game.bin", "new game"}, {"maps/m1.map", "map one"}, {"tex", "texture pack"}});
  // `maps` turns from a file into a folder and `tex` from a folder into a file. The first list
  // names what comes in from staging and the second what leaves: `maps` has to go before
  // `maps/m1.map` can be placed.
  Journal journal{"b2", {"game.bin", "maps/m1.map", "tex"}, {"maps", "tex/a.png"}, {}, {}};
  journal.index.build = "b2";
  journal.index.manifest = Manifest{"fable-manifest", 1, "b2", "", "", 0, {}};
  // The index's `files` map stays empty here, so the newer build's paths are named by its manifest
  // alone.
  for (const char* path : {"game.bin", "maps/m1.map", "tex"}) {
    journal.index.manifest->files.push_back({path, 1, kDigest, {}, {}});
  }
  ASSERT_TRUE(save_swap_journal(game(), journal).ok());
  Status swapped = commit_swap(game(), journal);
  ASSERT_TRUE(swapped.ok()) << swapped.error().chain();

  ASSERT_TRUE(rollback_folder(game()).ok());
  EXPECT_EQ(read_tree(game()), old_build);
}

TEST_F(Rollback, AFolderHoldingSomethingElseIsNotDeletedToMakeRoom) {
  // The older build had a file `maps`; the newer build's folder there also holds a save.
  write_tree(game(), {{"maps/m1.map", "map one"},
                      {"maps/my.sav", "a save"},
                      {".launcher/previous/maps", "old maps file"}});
  // `maps/my.sav` is left out of the index, which marks it as no part of the build.
  WriteIndexListing({"maps/m1.map"});
  EXPECT_FALSE(rollback_folder(game()).ok());
  EXPECT_EQ(testing::read_text(game() / "maps/my.sav"), "a save");
  EXPECT_EQ(testing::read_text(previous_dir(game()) / "maps"), "old maps file");
}

TEST_F(Rollback, NeverFollowsALinkOutOfTheFolder) {
  struct Case {
    const char* name;
    Tree tree;            // the install folder before
    const char* message;  // empty: succeeds
    Tree after;           // the install folder after, when it succeeds
  };
  // A tree entry whose content begins with "-> " stands for a symbolic link to the path that
  // follows.
  const std::string out = outside().string();
  const Case cases[] = {
      {"a link inside previous is moved back as a link",
       {{".launcher/previous/data", "-> " + out + "/data"}, {".launcher/install.json", "{}"}},
       "",
       {{"data", "-> " + out + "/data"}}},
      {"a link at the file's own place is replaced, its target kept",
       {{"c.dat", "-> " + out + "/c.dat"}, {".launcher/previous/c.dat", "older c"}},
       "",
       {{"c.dat", "older c"}}},
      {"a link on the way to the file",
       {{"data", "-> " + out + "/data"}, {".launcher/previous/data/x.pak", "older x"}},
       "not following the symbolic link ",
       {}},
      {"previous is a link",
       {{".launcher/previous", "-> " + out + "/previous"}},
       kNoEarlierBuild,
       {}},
      {".launcher is a link", {{".launcher", "-> " + out}}, kNoEarlierBuild, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `remove_all` deletes links without following them, so clearing up after a case leaves the
    // outside folder alone.
    std::filesystem::remove_all(game());
    write_tree(game(), c.tree);
    Status status = rollback_folder(game());
    if (std::string(c.message).empty()) {
      ASSERT_TRUE(status.ok()) << status.error().chain();
      EXPECT_EQ(read_tree(game(), kLauncherDirName), c.after);
    } else {
      ASSERT_FALSE(status.ok());
      // Compares the beginning only, since the refusal of a link goes on after the fixed words.
      EXPECT_EQ(status.error().message().rfind(c.message, 0), 0u) << status.error().message();
      // `can_roll_back` must say no where there is no earlier build; for a link on the way to a
      // file either answer is accepted.
      EXPECT_FALSE(can_roll_back(game()) && std::string(c.message) == kNoEarlierBuild);
    }
    ExpectOutsideUntouched();
  }
}

using Uninstall = FolderOps;

TEST_F(Uninstall, RemovesTheManifestFilesAndKeepsTheRest) {
  write_tree(game(), {{"game.exe", "g"},
                      {"data/x.pak", "x"},
                      {"saves/first.sav", "mine"},
                      {".launcher/chunks/k", "c"},
                      {".launcher/swap-journal.json", "{"}});
  WriteIndexListing({"game.exe", "data/x.pak"});
  // The journal holds just "{", so an unreadable one must not stop the uninstall.
  ASSERT_TRUE(uninstall_folder(game()).ok());
  EXPECT_EQ(read_tree(game()), (Tree{{"saves/first.sav", "mine"}}));
  EXPECT_FALSE(std::filesystem::exists(game() / "data"));
  EXPECT_FALSE(std::filesystem::exists(launcher_dir(game())));
}

TEST_F(Uninstall, AFolderOfManifestFilesOnlyGoesAway) {
  write_tree(game(), {{"game.exe", "g"}, {"data/x.pak", "x"}});
  WriteIndexListing({"game.exe", "data/x.pak"});
  ASSERT_TRUE(uninstall_folder(game()).ok());
  EXPECT_FALSE(std::filesystem::exists(game()));
}

TEST_F(Uninstall, WithoutAnIndexOnlyTheLauncherFolderAndEmptyFoldersGo) {
  write_tree(game(), {{"game.exe", "g"}, {".launcher/staging/a", "s"}});
  std::filesystem::create_directories(game() / "empty/deeper");
  // With no index nothing tells that `game.exe` belongs to the build, so it stays.
  ASSERT_TRUE(uninstall_folder(game()).ok());
  EXPECT_EQ(read_tree(game()), (Tree{{"game.exe", "g"}}));
  EXPECT_FALSE(std::filesystem::exists(game() / "empty"));
}

TEST_F(Uninstall, NeverFollowsALinkOutOfTheFolder) {
  const std::string out = outside().string();
  write_tree(game(), {{"data", "-> " + out + "/data"},
                      {"c.dat", "-> " + out + "/c.dat"},
                      {"hollow", "-> " + out + "/empty"},
                      {"game.exe", "g"}});
  // "data/x.pak" is reached through a link; "c.dat" is a link the manifest names.
  WriteIndexListing({"game.exe", "data/x.pak", "c.dat"});
  // Deleting `data/x.pak` by its path would remove the other folder's file, and pruning through
  // `hollow` would remove `empty/inner`. The link `c.dat` is itself a listed path, so the link
  // goes and its target stays.
  ASSERT_TRUE(uninstall_folder(game()).ok());
  ExpectOutsideUntouched();
  EXPECT_EQ(read_tree(game()),
            (Tree{{"data", "-> " + out + "/data"}, {"hollow", "-> " + out + "/empty"}}));

  // An index naming paths outside the folder is not used at all.
  std::filesystem::remove_all(game());
  write_tree(game(), {{"game.exe", "g"}});
  WriteIndexListing({"game.exe", "../outside/c.dat"});
  // `game.exe` is listed properly, yet it stays too: one path leading outside discards the whole
  // list.
  ASSERT_TRUE(uninstall_folder(game()).ok());
  ExpectOutsideUntouched();
  EXPECT_EQ(read_tree(game()), (Tree{{"game.exe", "g"}}));

  // A `.launcher` that is a link goes as a link.
  std::filesystem::remove_all(game());
  write_tree(game(), {{".launcher", "-> " + out}});
  ASSERT_TRUE(uninstall_folder(game()).ok());
  ExpectOutsideUntouched();
}

TEST_F(Uninstall, PruningStaysInsideAnInstallFolderThatIsALink) {
  Path real = root_ / "real";
  std::filesystem::create_directories(real / "a/b");
  std::filesystem::create_symlink(real, root_ / "linked");
  // The starting folder is reached through the link, but links are not removed: `a/b` and then `a`
  // go, while `real` itself and the link to it remain.
  prune_empty_dirs(root_ / "linked");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "linked"));
  EXPECT_TRUE(std::filesystem::is_empty(real));
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace hd
