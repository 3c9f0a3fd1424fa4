// Going back a build after real installs: the update keeps the older build's index beside
// its files, a repair keeps both, and a rollback killed at any step ends as one build or
// the other, each with an index that matches its files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/folder_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/rollback.h"
#include "install/run_install.h"
#include "install/swap.h"
#include "install/uninstall.h"
#include "support/memory_content.h"
#include "support/step_faults.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::CrashOnlyFileSystem;
using testing::MemoryContent;
using testing::read_tree;
using testing::StepAction;
using testing::TempDir;
using testing::Tree;

// The second build changes, adds and drops files, turns the file `maps` into a folder
// and the folder `tex` into a file; `keep.txt` is the same in both.
const BuildFiles kOne = {{"game.bin", "old game"},         {"data/a.pak", "level one"},
                         {"data/old_only.pak", "dropped"}, {"maps", "old maps file"},
                         {"tex/a.png", "old texture"},     {"keep.txt", "same in both"}};
const BuildFiles kTwo = {
    {"game.bin", "new game"}, {"data/a.pak", "level one, remade"},   {"maps/m1.map", "map one"},
    {"tex", "texture pack"},  {"new_dir/deep/new.txt", "brand new"}, {"keep.txt", "same in both"}};

class RollbackBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    one_ = content_->publish("b1", kOne);
    two_ = content_->publish("b2", kTwo);
  }

  Path folder() const { return dir_.path() / "game"; }

  void Install(const Manifest& manifest, VerifyFiles verify = VerifyFiles::No) {
    auto result = run_install(folder(), content_, nullptr, manifest,
                              std::make_shared<InstallControl>(), verify);
    ASSERT_TRUE(result.ok()) << result.error().chain();
  }

  void InstallBothBuilds() {
    std::filesystem::remove_all(folder());
    Install(one_);
    Install(two_);
  }

  // The folder holds exactly `manifest`'s build, and its index names that build, its
  // manifest and every file but `unindexed` as it is on disk.
  void ExpectBuild(const Manifest& manifest, const BuildFiles& files,
                   const std::set<std::string>& unindexed = {}) {
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), Tree(files.begin(), files.end()));
    InstallIndex index = load_install_index(folder());
    EXPECT_EQ(index.build, manifest.build);
    EXPECT_EQ(index.manifest, manifest);
    EXPECT_EQ(installed_build(folder()), manifest.build);
    ASSERT_EQ(index.files.size(), files.size() - unindexed.size());
    for (const auto& [path, bytes] : files) {
      if (unindexed.count(path)) {
        EXPECT_EQ(index.files.count(path), 0u) << path;
        continue;
      }
      auto entry = index.files.find(path);
      ASSERT_NE(entry, index.files.end()) << path;
      Result<FileInfo> info = file_system().stat(folder() / path, FollowLinks::No);
      ASSERT_TRUE(info.ok()) << path;
      EXPECT_EQ(entry->second, (IndexedFile{bytes.size(), indexed_mtime(*info), sha256_hex(bytes)}))
          << path;
    }
    EXPECT_FALSE(std::filesystem::exists(swap_journal_path(folder())));
  }

  void ExpectNothingToGoBackTo() {
    EXPECT_FALSE(can_roll_back(folder()));
    EXPECT_FALSE(std::filesystem::exists(previous_dir(folder())));
    EXPECT_FALSE(std::filesystem::exists(previous_index_path(folder())));
  }

  TempDir dir_;
  std::shared_ptr<MemoryContent> content_ = std::make_shared<MemoryContent>();
  Manifest one_;
  Manifest two_;
};

TEST_F(RollbackBuild, GoesBackToTheOlderBuildWithItsIndexAndUninstallThenRemovesEverything) {
  InstallBothBuilds();
  ExpectBuild(two_, kTwo);
  EXPECT_EQ(load_previous_index(folder()).build, "b1");
  ASSERT_TRUE(can_roll_back(folder()));

  Status rolled = rollback_folder(folder());
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
  ExpectBuild(one_, kOne);
  ExpectNothingToGoBackTo();

  // An update that only adds a file can be undone too.
  BuildFiles three = kOne;
  three["extra/added.dat"] = "only in b3";
  Manifest m3 = content_->publish("b3", three);
  Install(m3);
  ASSERT_TRUE(can_roll_back(folder()));
  rolled = rollback_folder(folder());
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
  ExpectBuild(one_, kOne);

  EXPECT_EQ(rollback_folder(folder()).error().message(), "there is no earlier build to go back to");
  ASSERT_TRUE(uninstall_folder(folder()).ok());
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(RollbackBuild, ARepairKeepsTheWayBackAndDiscardsWhatItReplaces) {
  InstallBothBuilds();
  Tree previous = read_tree(previous_dir(folder()));
  std::string kept = testing::read_text(previous_index_path(folder()));
  testing::write_text(folder() / "data/a.pak", "level one, damaged");
  testing::write_text(folder() / "new_dir/deep/new.txt", "brand neX");
  std::filesystem::remove(folder() / "keep.txt");

  Install(two_, VerifyFiles::Yes);
  ExpectBuild(two_, kTwo);
  EXPECT_EQ(read_tree(previous_dir(folder())), previous);
  EXPECT_EQ(testing::read_text(previous_index_path(folder())), kept);

  // The repair rewrote keep.txt, which the older build has too: the next install checks it.
  Status rolled = rollback_folder(folder());
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
  ExpectBuild(one_, kOne, {"keep.txt"});
}

TEST_F(RollbackBuild, ThePlayersFilesStayOrStopTheRollbackBeforeAnythingMoves) {
  // Beside the newer build's files in a folder of its own: the file stays.
  InstallBothBuilds();
  testing::write_text(folder() / "new_dir/deep/notes.txt", "mine");
  Status rolled = rollback_folder(folder());
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
  BuildFiles with_notes = kOne;
  with_notes["new_dir/deep/notes.txt"] = "mine";
  EXPECT_EQ(read_tree(folder(), kLauncherDirName), Tree(with_notes.begin(), with_notes.end()));

  // In a folder of the newer build where the older build has a file: nothing changes.
  InstallBothBuilds();
  testing::write_text(folder() / "maps/save.dat", "my save");
  Tree before = read_tree(folder());
  rolled = rollback_folder(folder());
  ASSERT_FALSE(rolled.ok());
  EXPECT_EQ(rolled.error().message(), "not replacing the folder " + (folder() / "maps").string() +
                                          ": it holds files that are not the game's");
  EXPECT_EQ(read_tree(folder()), before);
  EXPECT_TRUE(can_roll_back(folder()));
}

// The way back is refused, changing nothing, when the older build's files are not all
// there to put back: a cut that lost a kept copy, say, must not end in the newer build's
// file under the older build's index.
TEST_F(RollbackBuild, AnOlderBuildThatIsNotWholeIsRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
  };
  const Case cases[] = {
      {"a replaced file's kept copy lost",
       [&] { std::filesystem::remove(previous_dir(folder()) / "data/a.pak"); }},
      {"a dropped file's kept copy lost",
       [&] { std::filesystem::remove(previous_dir(folder()) / "data/old_only.pak"); }},
      {"a kept copy not as indexed",
       [&] { testing::write_text(previous_dir(folder()) / "game.bin", "another game"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallBothBuilds();
    c.break_it();
    Tree before = read_tree(folder());
    Status rolled = rollback_folder(folder());
    ASSERT_FALSE(rolled.ok());
    EXPECT_EQ(rolled.error().message(), "there is no earlier build to go back to")
        << rolled.error().chain();
    EXPECT_EQ(read_tree(folder()), before);
    ExpectBuild(two_, kTwo);
  }
}

// The older build's folders come back as new folders of the install, its files moved into
// them one by one: a folder of the previous folder is never moved in whole.
TEST_F(RollbackBuild, BringsBackFilesNotThePreviousFoldersFolders) {
  InstallBothBuilds();
  // `tex` is a folder of the older build only; the newer build's file there goes first.
  Path kept = previous_dir(folder()) / "tex";
  ASSERT_TRUE(std::filesystem::is_directory(kept));
  struct stat before {};
  ASSERT_EQ(::lstat(kept.c_str(), &before), 0);

  Status rolled = rollback_folder(folder());
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
  ExpectBuild(one_, kOne);
  struct stat after {};
  ASSERT_EQ(::lstat((folder() / "tex").c_str(), &after), 0);
  EXPECT_FALSE(after.st_dev == before.st_dev && after.st_ino == before.st_ino)
      << "the previous folder's tex/ was moved in whole";
}

// In parts that take every `kParts`-th step, so that ctest can run the parts side by side.
// Slow by design (label matrix): every step installs both builds afresh, kills a child
// and recovers.
constexpr int kParts = 4;

class RollbackKilled : public RollbackBuild, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Parts, RollbackKilled, ::testing::Range(0, kParts),
                         [](const ::testing::TestParamInfo<int>& part) {
                           return "Part" + std::to_string(part.param + 1) + "Of" +
                                  std::to_string(kParts);
                         });

TEST_P(RollbackKilled, AtAnyStepRecoversAsOneBuildOrTheOther) {
  int older = 0;
  int newer = 0;
  for (int at = 1 + GetParam(); at < 1000; at += kParts) {
    SCOPED_TRACE("killed before step " + std::to_string(at));
    InstallBothBuilds();
    std::string kept = testing::read_text(previous_index_path(folder()));
    Tree previous = read_tree(previous_dir(folder()));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CrashOnlyFileSystem files;
      files.set_rule(testing::step_rule(StepAction::Kill, at, std::make_shared<int>(0)));
      ScopedFileSystem use(files);
      ::_exit(rollback_folder(folder()).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

    // What the next start of the launcher does.
    ASSERT_TRUE(recover_swap(folder()).ok());
    if (read_tree(folder(), kLauncherDirName) == Tree(kOne.begin(), kOne.end())) {
      ++older;
      ExpectBuild(one_, kOne);
      ExpectNothingToGoBackTo();
    } else {
      ++newer;
      ExpectBuild(two_, kTwo);
      EXPECT_TRUE(testing::read_text(previous_index_path(folder())) == kept);
      EXPECT_EQ(read_tree(previous_dir(folder())), previous);
      Status rolled = rollback_folder(folder());
      ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
      ExpectBuild(one_, kOne);
    }
    if (!killed) break;
  }
  // Both ends were reached in this part too: kills before the journal and after it (over
  // all parts, more than 3 and more than 10).
  EXPECT_GE(newer, 1);
  EXPECT_GE(older, 3);
}

}  // namespace
}  // namespace hd
