#include "install/swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "files/file_utils.h"
#include "install/folder_fixture.h"
#include "install/install_layout.h"
#include "install/rollback.h"
#include "install/uninstall.h"
#include "support/fault_file_system.h"
#include "support/step_faults.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::CrashOnlyFileSystem;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::read_tree;
using testing::StepAction;
using testing::TempDir;
using testing::Tree;
using testing::write_tree;

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An update that replaces, adds and removes files, turns the file `maps` into a folder
// and the folder `tex` into a file.
const Tree kOldBuild = {{"game.bin", "old game"},
                        {"data/level1.pak", "level one"},
                        {"data/level2.pak", "old level two"},
                        {"old_only.txt", "dropped"},
                        {"maps", "old maps file"},
                        {"tex/a.png", "old texture"}};
const Tree kStaged = {{"game.bin", "new game"},
                      {"data/level2.pak", "new level two"},
                      {"new_dir/deep/new.txt", "brand new"},
                      {"maps/m1.map", "map one"},
                      {"tex", "texture pack"}};
const Tree kNewBuild = {{"game.bin", "new game"},
                        {"data/level1.pak", "level one"},
                        {"data/level2.pak", "new level two"},
                        {"new_dir/deep/new.txt", "brand new"},
                        {"maps/m1.map", "map one"},
                        {"tex", "texture pack"}};
const Tree kReplacedOrRemoved = {{"game.bin", "old game"},
                                 {"data/level2.pak", "old level two"},
                                 {"old_only.txt", "dropped"},
                                 {"maps", "old maps file"},
                                 {"tex/a.png", "old texture"}};

Journal UpdateJournal() {
  Journal journal;
  journal.build = "b2";
  journal.replace = {"game.bin", "data/level2.pak", "new_dir/deep/new.txt", "maps/m1.map", "tex"};
  journal.remove = {"old_only.txt", "maps", "tex/a.png"};
  journal.index.build = "b2";
  Manifest manifest;
  manifest.format = "fable-manifest";
  manifest.v = 1;
  manifest.build = "b2";
  for (const auto& [path, content] : kNewBuild) {
    manifest.files.push_back({path, content.size(), kDigest, {{kDigest, content.size()}}, {}});
    journal.index.files[path] = {
        content.size(), 1700000000000000000 + static_cast<Int128>(content.size()), kDigest};
  }
  journal.index.manifest = manifest;
  return journal;
}

class Swap : public ::testing::Test {
 protected:
  void SetUp() override { PrepareUpdate(); }

  Path folder() const { return dir_.path(); }

  // The state the install pipeline leaves before the swap: old files in place, new ones
  // staged, the journal written.
  void PrepareUpdate() {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    write_tree(folder(), kOldBuild);
    write_tree(staging_dir(folder()), kStaged);
    testing::write_text(swap_journal_path(folder()), journal_json(journal_));
  }

  // Runs `body` with `action` at step `at`; returns the steps seen.
  int RunWithStep(StepAction action, int at, const std::function<void()>& body) {
    auto counter = std::make_shared<int>(0);
    files_.set_rule(testing::step_rule(action, at, counter));
    body();
    files_.set_rule(nullptr);
    return *counter;
  }

  // Runs the swap in a child process killed just before step `at`.
  void CommitKilledBeforeStep(int at) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunWithStep(StepAction::Kill, at, [&] { (void)commit_swap(folder(), journal_); });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }

  void ExpectSwapped() {
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), kNewBuild);
    EXPECT_EQ(read_tree(previous_dir(folder())), kReplacedOrRemoved);
    EXPECT_EQ(load_install_index(folder()), journal_.index);
    EXPECT_FALSE(std::filesystem::exists(swap_journal_path(folder())));
    // A failed removal of the emptied staging folder is left for the next install.
    EXPECT_EQ(read_tree(staging_dir(folder())), Tree{});
  }

  bool JournalOnDisk() const { return std::filesystem::exists(swap_journal_path(folder())); }

  TempDir dir_;
  Journal journal_ = UpdateJournal();
  CrashOnlyFileSystem files_;
  ScopedFileSystem use_files_{files_};
};

TEST_F(Swap, MovesEverythingAndKeepsTheOldFiles) {
  ASSERT_TRUE(commit_swap(folder(), journal_).ok());
  ExpectSwapped();
  EXPECT_FALSE(std::filesystem::exists(staging_dir(folder())));
}

TEST_F(Swap, TheIndexNamesTheNewBuildOnlyOnceEveryFileIsInPlaceOnTheDisk) {
  // Files of different folders move side by side and the index is written meanwhile; it
  // may replace install.json only after the last file is in and every folder is flushed.
  const std::string staging = staging_dir(folder()).string();
  const Path index_temp = atomic_temp_path(install_index_path(folder()), ::getpid());
  std::mutex mutex;
  int moved_in = 0;
  bool named_early = false;
  std::set<Path> synced;
  std::set<Path> unsynced_at_index;
  FaultFileSystem faults;
  faults.set_rule([&](FsOp op, const Path& path) {
    std::lock_guard lock(mutex);
    if (op == FsOp::SyncDirectory) synced.insert(path);
    if (op == FsOp::Rename && path.string().rfind(staging, 0) == 0) {
      ++moved_in;
      if (std::filesystem::exists(install_index_path(folder()))) named_early = true;
    }
    if (op == FsOp::Rename && path == index_temp) {
      // `new_dir` came in whole, its entries already flushed in staging.
      for (const Path& folder_of_new_files : {folder(), folder() / "data", folder() / "maps"}) {
        if (synced.count(folder_of_new_files) == 0) unsynced_at_index.insert(folder_of_new_files);
      }
    }
    return 0;
  });
  {
    ScopedFileSystem use(faults);
    ASSERT_TRUE(commit_swap(folder(), journal_).ok());
  }
  EXPECT_EQ(moved_in, 5);
  EXPECT_FALSE(named_early);
  EXPECT_TRUE(unsynced_at_index.empty()) << unsynced_at_index.begin()->string();
  ExpectSwapped();
}

// The tests that interrupt the swap at every step, each in parts that take every
// `kParts`-th step, so that ctest can run the parts side by side. Slow by design (label
// matrix): every step costs a fresh folder, a swap up to it and the recovery after it.
constexpr int kParts = 4;

class SwapAtEveryStep : public Swap, public ::testing::WithParamInterface<int> {
 protected:
  // The first step of this part; the next ones follow `kParts` apart.
  int First() const { return 1 + GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Parts, SwapAtEveryStep, ::testing::Range(0, kParts),
                         [](const ::testing::TestParamInfo<int>& part) {
                           return "Part" + std::to_string(part.param + 1) + "Of" +
                                  std::to_string(kParts);
                         });

TEST_P(SwapAtEveryStep, RecoveryCompletesAfterAFailureAtEveryStep) {
  int steps =
      RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(commit_swap(folder(), journal_).ok()); });
  ASSERT_GT(steps, 20);
  for (int at = First(); at <= steps; at += kParts) {
    SCOPED_TRACE("failing step " + std::to_string(at));
    PrepareUpdate();
    Status first = Status();
    RunWithStep(StepAction::Fail, at, [&] { first = commit_swap(folder(), journal_); });
    if (!first.ok()) {
      EXPECT_TRUE(JournalOnDisk()) << first.error().chain();
    }
    ASSERT_TRUE(recover_swap(folder()).ok());
    ExpectSwapped();
  }
}

TEST_P(SwapAtEveryStep, RecoveryCompletesAfterAKillAtEveryStep) {
  int steps =
      RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(commit_swap(folder(), journal_).ok()); });
  for (int at = First(); at <= steps; at += kParts) {
    SCOPED_TRACE("killed before step " + std::to_string(at));
    PrepareUpdate();
    CommitKilledBeforeStep(at);
    ASSERT_TRUE(recover_swap(folder()).ok());
    ExpectSwapped();
  }
}

TEST_P(SwapAtEveryStep, RecoveryInterruptedItselfIsCompletedByTheNextOne) {
  int steps =
      RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(commit_swap(folder(), journal_).ok()); });
  for (int first = First(); first <= steps; first += kParts) {
    // The steps the recovery of this interruption takes.
    PrepareUpdate();
    RunWithStep(StepAction::Fail, first, [&] { (void)commit_swap(folder(), journal_); });
    int recovery_steps =
        RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(recover_swap(folder()).ok()); });
    for (int second = 1; second <= recovery_steps; ++second) {
      SCOPED_TRACE("failing step " + std::to_string(first) + ", then recovery step " +
                   std::to_string(second));
      PrepareUpdate();
      RunWithStep(StepAction::Fail, first, [&] { (void)commit_swap(folder(), journal_); });
      RunWithStep(StepAction::Fail, second, [&] { (void)recover_swap(folder()); });
      ASSERT_TRUE(recover_swap(folder()).ok());
      ExpectSwapped();
    }
  }
}

// The old build's index, as install.json holds it while the update is prepared.
InstallIndex OldIndex() {
  InstallIndex index;
  index.build = "b1";
  index.manifest = Manifest{"fable-manifest", 1, "b1", "", "", 0, {}};
  for (const auto& [path, content] : kOldBuild) {
    index.manifest->files.push_back({path, content.size(), kDigest, {}, {}});
  }
  return index;
}

TEST_P(SwapAtEveryStep, RollbackAfterAnInterruptedSwapBringsBackTheOlderBuild) {
  int steps =
      RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(commit_swap(folder(), journal_).ok()); });
  Tree rolled_back = kOldBuild;
  rolled_back["new_dir/deep/new.txt"] = "brand new";  // added by the newer build, kept
  for (int at = First(); at <= steps; at += kParts) {
    SCOPED_TRACE("failing step " + std::to_string(at));
    PrepareUpdate();
    RunWithStep(StepAction::Fail, at, [&] { (void)commit_swap(folder(), journal_); });
    Status rolled = rollback_folder(folder());
    ASSERT_TRUE(rolled.ok()) << rolled.error().chain();
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), rolled_back);
    EXPECT_FALSE(JournalOnDisk());
    // What the next install does first changes nothing any more.
    ASSERT_TRUE(recover_swap(folder()).ok());
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), rolled_back);
  }
}

TEST_P(SwapAtEveryStep, UninstallAfterAnInterruptedSwapRemovesTheNewerBuild) {
  int steps =
      RunWithStep(StepAction::Count, 0, [&] { ASSERT_TRUE(commit_swap(folder(), journal_).ok()); });
  for (int at = First(); at <= steps; at += kParts) {
    SCOPED_TRACE("failing step " + std::to_string(at));
    PrepareUpdate();
    ASSERT_TRUE(save_install_index(folder(), OldIndex()).ok());
    RunWithStep(StepAction::Fail, at, [&] { (void)commit_swap(folder(), journal_); });
    ASSERT_TRUE(uninstall_folder(folder()).ok());
    EXPECT_EQ(read_tree(folder()), Tree{});
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
}

TEST_F(Swap, ClearingLeftoversRemovesOnlyTheTemporaryFilesOfAKilledWrite) {
  std::filesystem::remove(swap_journal_path(folder()));
  const Path leftovers[] = {atomic_temp_path(install_index_path(folder()), 4242),
                            atomic_temp_path(swap_journal_path(folder()), 7)};
  for (const Path& leftover : leftovers) testing::write_text(leftover, "{\"build\":");
  const Tree kept = {{"install.json.bak", "x"},
                     {"install.tmp", "x"},
                     {"install.tmp12a", "x"},
                     {"prereqs-done", "x"}};
  write_tree(launcher_dir(folder()), kept);
  std::filesystem::create_directories(launcher_dir(folder()) / "install.tmp9");

  clear_atomic_write_leftovers(folder());
  for (const Path& leftover : leftovers) EXPECT_FALSE(std::filesystem::exists(leftover));
  Tree expected = kept;
  for (const auto& [path, content] : kStaged) expected["staging/" + path] = content;
  EXPECT_EQ(read_tree(launcher_dir(folder())), expected);
  EXPECT_TRUE(std::filesystem::is_directory(launcher_dir(folder()) / "install.tmp9"));
  clear_atomic_write_leftovers(folder() / "nowhere");  // no folder is fine
}

TEST_F(Swap, PathsThatNeedNothing) {
  // A staged file that is missing leaves its path alone; a removed file already gone is
  // passed over.
  std::filesystem::remove(staging_dir(folder()) / "game.bin");
  std::filesystem::remove(folder() / "old_only.txt");
  ASSERT_TRUE(commit_swap(folder(), journal_).ok());
  Tree expected = kNewBuild;
  expected["game.bin"] = "old game";
  EXPECT_EQ(read_tree(folder(), kLauncherDirName), expected);
  Tree kept = kReplacedOrRemoved;
  kept.erase("game.bin");
  kept.erase("old_only.txt");
  EXPECT_EQ(read_tree(previous_dir(folder())), kept);
}

TEST_F(Swap, ANewFolderMovesInWholeOnlyWhenItHoldsJustTheJournalsFiles) {
  // One rename moves a folder the install lacks; a staged folder holding anything else
  // moves file by file, so nothing the journal does not name reaches the install.
  auto inode = [](const Path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const Path staged = staging_dir(folder()) / "new_dir";
  for (const bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "a stray file" : "only the journal's files");
    PrepareUpdate();
    if (stray) testing::write_text(staged / "deep/stray.txt", "not in the build");
    const ino_t staged_inode = inode(staged);
    ASSERT_TRUE(commit_swap(folder(), journal_).ok());
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), kNewBuild);
    EXPECT_EQ(inode(folder() / "new_dir") == staged_inode, !stray);
  }
}

TEST_F(Swap, ReplacesACopyAlreadyInThePreviousFolder) {
  write_tree(previous_dir(folder()), {{"game.bin", "older still"}});
  ASSERT_TRUE(commit_swap(folder(), journal_).ok());
  ExpectSwapped();
}

TEST_F(Swap, JournalWithAnUnsafePathIsRefusedBeforeAnythingMoves) {
  struct Case {
    const char* name;
    std::function<void(Journal&)> spoil;
    const char* message;
    const char* kind_on_disk = nullptr;  // written into the journal's text
  };
  const Case cases[] = {
      {"replace", [](Journal& j) { j.replace.push_back("../outside"); },
       "unsafe path in swap journal: ../outside"},
      {"remove", [](Journal& j) { j.remove.push_back("/etc/passwd"); },
       "unsafe path in swap journal: /etc/passwd"},
      {"index files", [](Journal& j) { j.index.files["a\\b"] = {}; },
       "unsafe path in swap journal: a\\b"},
      {"index manifest", [](Journal& j) { j.index.manifest->files[0].path = "C:/x"; },
       "unsafe path in swap journal: C:/x"},
      {"kind", [](Journal&) {}, "unknown kind of swap journal: downgrade", "downgrade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_ = UpdateJournal();
    c.spoil(journal_);
    PrepareUpdate();
    if (c.kind_on_disk) {
      std::string text = journal_json(journal_);
      text.insert(text.size() - 1, std::string(",\"kind\":\"") + c.kind_on_disk + "\"");
      testing::write_text(swap_journal_path(folder()), text);
    }
    Tree before = read_tree(folder());
    FaultFileSystem watch;
    ScopedFileSystem use(watch);
    Status status = recover_swap(folder());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_TRUE(watch.renames().empty());
    EXPECT_EQ(watch.count(FsOp::Remove) + watch.count(FsOp::RemoveAll), 0);
    EXPECT_EQ(read_tree(folder()), before);  // the journal included
  }
}

TEST_F(Swap, FailureToLookIsNotTakenForAbsence) {
  // A staged file that cannot be looked at is not "missing": skipping it would lose it.
  Path staged = staging_dir(folder()) / "game.bin";
  FaultFileSystem faults;
  faults.set_rule(
      [&](FsOp op, const Path& path) { return op == FsOp::Stat && path == staged ? EIO : 0; });
  {
    ScopedFileSystem use(faults);
    Status status = commit_swap(folder(), journal_);
    ASSERT_FALSE(status.ok());
    ASSERT_NE(status.error().find<IoError>(), nullptr);
    EXPECT_EQ(status.error().find<IoError>()->code, EIO);
  }
  EXPECT_TRUE(JournalOnDisk());
  // Other folders' files may have moved meanwhile; this one and its staged copy stay.
  EXPECT_EQ(read_tree(folder(), kLauncherDirName).at("game.bin"), "old game");
  EXPECT_EQ(read_tree(staging_dir(folder())).at("game.bin"), "new game");

  // Likewise a journal that cannot be looked at is not "no swap pending".
  Path journal = swap_journal_path(folder());
  faults.set_rule(
      [&](FsOp op, const Path& path) { return op == FsOp::Stat && path == journal ? EACCES : 0; });
  {
    ScopedFileSystem use(faults);
    Status status = recover_swap(folder());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().find<IoError>()->code, EACCES);
  }
  ASSERT_TRUE(recover_swap(folder()).ok());
  ExpectSwapped();
}

TEST_F(Swap, MoveMessagesNameTheTarget) {
  struct Case {
    Path failing_rename;  // its source: the old game.bin moved aside, or the new one moved in
    std::string message;
  };
  const Case cases[] = {
      {folder() / "game.bin", "move aside " + (folder() / "game.bin").string()},
      {staging_dir(folder()) / "game.bin", "move into place " + (folder() / "game.bin").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PrepareUpdate();
    FaultFileSystem faults;
    // By path, not by count: the files of different folders move side by side.
    faults.set_rule([&](FsOp op, const Path& path) {
      return op == FsOp::Rename && path == c.failing_rename ? EXDEV : 0;
    });
    ScopedFileSystem use(faults);
    Status status = commit_swap(folder(), journal_);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_EQ(status.error().find<IoError>()->code, EXDEV);
    EXPECT_TRUE(JournalOnDisk());
  }
}

TEST_F(Swap, RecoveryWithoutAJournalTouchesNothing) {
  std::filesystem::remove(swap_journal_path(folder()));
  write_tree(previous_dir(folder()), {{"kept", "x"}});
  Tree before = read_tree(folder());
  ASSERT_TRUE(recover_swap(folder()).ok());
  EXPECT_EQ(read_tree(folder()), before);

  TempDir bare;
  EXPECT_TRUE(recover_swap(bare.path()).ok());
  EXPECT_TRUE(std::filesystem::is_empty(bare.path()));
}

TEST_F(Swap, AnUnreadableJournalStaysAndFailsEveryTime) {
  testing::write_text(swap_journal_path(folder()), "{\"build\":\"b2\"");
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status status = recover_swap(folder());
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(JournalOnDisk());
  }
  EXPECT_EQ(read_tree(folder(), kLauncherDirName), kOldBuild);
}

TEST_F(Swap, ClearStagingRemovesWhatAnAbandonedRunLeft) {
  std::filesystem::remove(swap_journal_path(folder()));
  ASSERT_TRUE(clear_staging(folder()).ok());
  EXPECT_FALSE(std::filesystem::exists(staging_dir(folder())));
  EXPECT_TRUE(clear_staging(folder()).ok());  // nothing there is fine
  EXPECT_EQ(read_tree(folder(), kLauncherDirName), kOldBuild);
}

}  // namespace
}  // namespace hd
