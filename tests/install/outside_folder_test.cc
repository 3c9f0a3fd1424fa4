// Nothing an install folder holds (a link, a planted journal or lock file, a path too
// long to make, a huge record) leads the engine to touch, keep or read what lies outside
// it, and an uninstall never takes away what a run that started after it has made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "errors/user_message.h"
#include "files/file_utils.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/outside_moves.h"
#include "install/rollback.h"
#include "install/run_install.h"
#include "install/swap.h"
#include "install/uninstall.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "support/fault_file_system.h"
#include "support/memory_content.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::MemoryContent;
using testing::read_tree;
using testing::TempDir;
using testing::Tree;
using testing::write_text;
using testing::write_tree;

const BuildFiles kOne = {{"game.bin", "old game"},
                         {"data/a.pak", "level one"},
                         {"data/old_only.pak", "dropped"},
                         {"keep.txt", "same in both"}};
const BuildFiles kTwo = {{"game.bin", "new game"},
                         {"data/a.pak", "level one, remade"},
                         {"extra/deep/new.txt", "brand new"},
                         {"keep.txt", "same in both"}};

class OutsideFolder : public ::testing::Test {
 protected:
  Path folder() const { return dir_ / "game"; }
  Path outside() const { return dir_ / "elsewhere"; }

  Result<InstallSummary> Install(const Manifest& manifest, VerifyFiles verify = VerifyFiles::No) {
    return run_install(folder(), content_, nullptr, manifest, std::make_shared<InstallControl>(),
                       verify);
  }
  // The run's outcome alone, for tables of runs.
  Status Ran(const Manifest& manifest, VerifyFiles verify) {
    Result<InstallSummary> ran = Install(manifest, verify);
    if (!ran.ok()) return std::move(ran).error();
    return {};
  }

  void InstallBoth() {
    ASSERT_TRUE(Install(one_).ok());
    ASSERT_TRUE(Install(two_).ok());
  }

  // Moves the install folder's `relative` folder to `outside()` and leaves a link to it,
  // as a game that moved its data does.
  void MoveOut(const std::string& relative) {
    std::filesystem::create_directories(outside());
    std::filesystem::rename(folder() / relative, outside() / relative);
    std::filesystem::create_directory_symlink(outside() / relative, folder() / relative);
  }

  TempDir dir_;
  std::shared_ptr<MemoryContent> content_ = std::make_shared<MemoryContent>();
  Manifest one_ = content_->publish("b1", kOne);
  Manifest two_ = content_->publish("b2", kTwo);
};

// The kept older index and the previous folder name files below a linked folder: one the
// rollback would put back through the link, or one of the newer build's it would delete.
TEST_F(OutsideFolder, RollbackRefusesAPathThroughAFolderLink) {
  for (const std::string linked : {"data", "extra"}) {
    SCOPED_TRACE(linked);
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(outside());
    InstallBoth();
    MoveOut(linked);
    Tree before = read_tree(outside());
    Tree inside = read_tree(folder());

    Status rolled_back = rollback_folder(folder());
    ASSERT_FALSE(rolled_back.ok());
    EXPECT_NE(rolled_back.error().chain().find("not following the symbolic link"),
              std::string::npos)
        << rolled_back.error().chain();
    EXPECT_EQ(read_tree(outside()), before);
    EXPECT_EQ(read_tree(folder()), inside);
    EXPECT_EQ(load_install_index(folder()).build, "b2");
    EXPECT_TRUE(recover_install_folder(folder()).ok()) << "no journal is left to refuse";
  }
}

// A planted journal of a kind that discards files, with a path through a link: no
// command that runs recovery deletes or replaces anything outside.
TEST_F(OutsideFolder, DiscardingJournalThroughALinkIsRefusedWhole) {
  struct Case {
    const char* name;
    SwapKind kind;
    std::vector<std::string> replace;
    std::vector<std::string> remove;
    bool uninstall;
  };
  const Case cases[] = {
      {"repair replaces through the link", SwapKind::Repair, {"keep.txt", "data/a.pak"}, {}, false},
      {"repair removes through the link", SwapKind::Repair, {}, {"keep.txt", "data/a.pak"}, false},
      {"repair removes a folder through the link", SwapKind::Repair, {}, {"data/sub"}, false},
      {"rollback replaces through the link", SwapKind::Rollback, {"data/a.pak"}, {}, false},
      {"rollback removes through the link", SwapKind::Rollback, {}, {"data/sub/x.pak"}, false},
      {"uninstall runs no such repair", SwapKind::Repair, {}, {"data/a.pak", "data/sub"}, true},
      {"uninstall runs no such rollback", SwapKind::Rollback, {"data/a.pak"}, {"data/sub"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(outside());
    ASSERT_TRUE(Install(one_).ok());
    write_tree(folder(), {{"data/sub/x.pak", "outside folder's file"}});
    MoveOut("data");
    Path waiting = c.kind == SwapKind::Rollback ? previous_dir(folder()) : staging_dir(folder());
    for (const std::string& path : c.replace) write_tree(waiting, {{path, "planted"}});
    Journal journal;
    journal.kind = c.kind;
    journal.build = "b1";
    journal.replace = c.replace;
    journal.remove = c.remove;
    journal.index = load_install_index(folder());
    ASSERT_TRUE(save_swap_journal(folder(), journal).ok());
    Tree before = read_tree(outside());
    std::string keep = testing::read_text(folder() / "keep.txt");

    if (c.uninstall) {
      EXPECT_TRUE(uninstall_folder(folder()).ok());
    } else {
      Status recovered = recover_install_folder(folder());
      ASSERT_FALSE(recovered.ok());
      EXPECT_NE(recovered.error().chain().find("not following the symbolic link"),
                std::string::npos)
          << recovered.error().chain();
      EXPECT_EQ(testing::read_text(folder() / "keep.txt"), keep) << "nothing moved";
    }
    EXPECT_EQ(read_tree(outside()), before);
  }
}

// A run that takes the lock the moment the uninstall lets go keeps what it made.
TEST_F(OutsideFolder, UninstallKeepsWhatARunStartedAfterItMade) {
  ASSERT_TRUE(Install(one_).ok());
  FaultFileSystem faults;
  bool raced = false;
  Status raced_install;
  faults.set_rule([&](FsOp op, const Path&) {
    if (raced || (op != FsOp::Remove && op != FsOp::RemoveAll)) return 0;
    {
      Result<std::unique_ptr<FileLock>> free = lock_file(folder_lock_path(folder()));
      if (!free.ok()) return 0;
    }
    raced = true;
    ScopedFileSystem real(real_file_system());
    Result<InstallSummary> installed = Install(two_);
    if (!installed.ok()) raced_install = installed.error();
    return 0;
  });
  {
    ScopedFileSystem use(faults);
    ASSERT_TRUE(uninstall_folder(folder()).ok());
  }
  ASSERT_TRUE(raced) << "the uninstall made no change after letting go of the lock";
  ASSERT_TRUE(raced_install.ok()) << raced_install.error().chain();
  EXPECT_EQ(read_tree(folder(), kLauncherDirName), Tree(kTwo.begin(), kTwo.end()));
  EXPECT_EQ(load_install_index(folder()).build, "b2");
}

// `folder.lock` is a second name of a lock file another program holds (a restore made it
// share the file): every run replaces the name with a fresh file and leaves theirs as it
// is, still held. Only the note of a live run of ours keeps the runs out.
TEST_F(OutsideFolder, LockFileSharedWithAnotherProgramsHeldLockIsReplaced) {
  // The note a launcher run writes into the lock file it holds, as the lock file shows it.
  auto note_of_a_run = [&](const Path& at, bool killed) {
    std::filesystem::create_directories(at);
    if (!killed) {
      Result<FolderLock> held = lock_install_folder(at, LauncherFolder::Create);
      EXPECT_TRUE(held.ok());
      return testing::read_text(folder_lock_path(at));
    }
    // A run that ends without letting go leaves its lock file, and its note, behind.
    pid_t child = ::fork();
    if (child == 0) {
      Result<FolderLock> held = lock_install_folder(at, LauncherFolder::Create);
      ::_exit(held.ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return testing::read_text(folder_lock_path(at));
  };
  const std::string live_note = note_of_a_run(dir_ / "live", false);
  const std::string killed_note = note_of_a_run(dir_ / "killed", true);
  ASSERT_NE(live_note, killed_note);
  struct Kind {
    const char* name;
    std::function<Status()> run;
  };
  const Kind kinds[] = {
      {"install", [&] { return Ran(two_, VerifyFiles::No); }},
      {"verify", [&] { return Ran(two_, VerifyFiles::Yes); }},
      {"recovery", [&] { return recover_install_folder(folder()); }},
      {"rollback", [&] { return rollback_folder(folder()); }},
      {"uninstall", [&] { return uninstall_folder(folder()); }},
  };
  const std::pair<const char*, std::string> notes[] = {
      {"their own note", "theirs"},
      {"the note of a run that was killed", killed_note},
      {"the note of a live run", live_note},
  };
  for (const Kind& kind : kinds) {
    for (const auto& [what, note] : notes) {
      SCOPED_TRACE(std::string(kind.name) + ", " + what);
      bool refused = note == live_note;
      std::filesystem::remove_all(folder());
      InstallBoth();
      Path theirs = dir_ / "their.lock";
      std::filesystem::remove(theirs);
      write_text(theirs, note);
      // Their program locks its file as any does, and keeps the file when it lets go.
      int held = ::open(theirs.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      std::filesystem::create_hard_link(theirs, folder_lock_path(folder()));
      Tree before = read_tree(folder());

      Status status = kind.run();
      if (refused) {
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.error().message().find(kChangedElsewhere), std::string::npos)
            << status.error().chain();
        EXPECT_EQ(read_tree(folder()), before);
      } else {
        EXPECT_TRUE(status.ok()) << status.error().chain();
        EXPECT_EQ(std::filesystem::hard_link_count(theirs), 1u);
      }
      EXPECT_EQ(testing::read_text(theirs), note);
      // Still theirs to hold.
      int other = ::open(theirs.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(other, 0);
      EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
      ::close(held);
      if (refused) {
        // Once they let go, the shared file goes and a fresh one takes its name.
        Status after = kind.run();
        EXPECT_TRUE(after.ok()) << after.error().chain();
        EXPECT_EQ(testing::read_text(theirs), note);
        EXPECT_EQ(std::filesystem::hard_link_count(theirs), 1u);
      }
    }
  }
}

// Every entry below `root` that is a link or a file with a second name.
std::vector<std::string> shared_entries(const Path& root) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root))) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || (it->is_regular_file() && it->hard_link_count() > 1)) {
      out.push_back(it->path().lexically_relative(root).generic_string());
    }
  }
  return out;
}

// A first install killed before its first move leaves an update journal and its staged
// tree; the staging folder is then tampered with: links to outside folders and files with
// the right bytes, and hard links to outside files. The recovery moves none of them in
// and nothing outside changes; the next install fetches what was passed over.
TEST_F(OutsideFolder, UpdateJournalMovesInNoLinkPlantedInStaging) {
  const BuildFiles build = {{"game.bin", "the game"},
                            {"data/a.pak", "level one"},
                            {"data/sub/x.pak", "nested"},
                            {"data/sub/y.pak", "nested too"}};
  Manifest manifest = content_->publish("b1", build);
  // Replaces the staged `relative` with a link to (or second name of) a copy outside.
  auto to_outside = [&](const std::string& relative, bool hard) {
    Path staged = staging_dir(folder()) / relative;
    Path copy = outside() / relative;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy(staged, copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(staged);
    if (hard) {
      std::filesystem::create_hard_link(copy, staged);
    } else {
      std::filesystem::create_symlink(copy, staged);
    }
  };
  struct Case {
    const char* name;
    std::function<void()> tamper;
  };
  const Case cases[] = {
      {"a staged folder is a link, moved in whole", [&] { to_outside("data/sub", false); }},
      {"a staged folder is a link, moved file by file",
       [&] {
         to_outside("data/sub", false);
         write_text(staging_dir(folder()) / "data/stray.tmp", "left over");
       }},
      {"the staged top folder is a link", [&] { to_outside("data", false); }},
      {"a staged file is a link", [&] { to_outside("game.bin", false); }},
      {"a staged file in a folder is a link", [&] { to_outside("data/sub/x.pak", false); }},
      {"a staged file is a second name", [&] { to_outside("game.bin", true); }},
      {"a staged file in a folder is a second name", [&] { to_outside("data/sub/y.pak", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(outside());
    {
      // Killed before its first move: every move out of staging fails.
      FaultFileSystem faults;
      faults.set_rule([&](FsOp op, const Path& from) {
        std::string staging = staging_dir(folder()).string() + "/";
        return op == FsOp::Rename && from.string().starts_with(staging) ? EIO : 0;
      });
      ScopedFileSystem use(faults);
      ASSERT_FALSE(Install(manifest).ok());
    }
    ASSERT_TRUE(std::filesystem::exists(swap_journal_path(folder())));
    c.tamper();
    Tree outside_before = read_tree(outside());

    Status recovered = recover_install_folder(folder());
    EXPECT_TRUE(recovered.ok()) << recovered.error().chain();
    EXPECT_EQ(shared_entries(folder()), std::vector<std::string>()) << "moved in";
    EXPECT_EQ(read_tree(outside()), outside_before);
    EXPECT_EQ(shared_entries(outside()), std::vector<std::string>());

    Result<InstallSummary> again = Install(manifest);
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), Tree(build.begin(), build.end()));
    EXPECT_EQ(shared_entries(folder()), std::vector<std::string>());
    EXPECT_EQ(read_tree(outside()), outside_before);
    ASSERT_TRUE(uninstall_folder(folder()).ok());
    EXPECT_EQ(read_tree(outside()), outside_before);
  }
}

// A run's own staged file made a link to (or a second name of) a copy outside with the
// right bytes, just after its journal is written: the swap passes it over, and the run
// fetches it anew before any index names the build. Tampered with again each time, the
// run fails and install.json stays as it was.
TEST_F(OutsideFolder, ARunNeverReportsABuildWhoseStagedFileWasTamperedWith) {
  const std::string tampered = "data/a.pak";
  struct Case {
    const char* name;
    bool update;
    bool hard;
    bool every_time;
  };
  const Case cases[] = {
      {"first install, a link", false, false, false},
      {"first install, a second name", false, true, false},
      {"update, a link", true, false, false},
      {"update, a second name", true, true, false},
      {"first install, tampered with every time", false, true, true},
      {"update, tampered with every time", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(outside());
    if (c.update) {
      ASSERT_TRUE(Install(one_).ok());
    }
    std::string index_before = c.update ? testing::read_text(install_index_path(folder())) : "";
    const Path staged = staging_dir(folder()) / tampered;
    const Path copy = outside() / "copy.pak";
    std::filesystem::create_directories(outside());
    write_text(copy, kTwo.at(tampered));
    FaultFileSystem faults;
    std::mutex mutex;
    int tamperings = 0;
    faults.set_rule([&](FsOp, const Path&) {
      std::lock_guard lock(mutex);
      if (!std::filesystem::exists(swap_journal_path(folder()))) return 0;
      std::error_code error;
      auto status = std::filesystem::symlink_status(staged, error);
      if (!std::filesystem::is_regular_file(status) ||
          std::filesystem::hard_link_count(staged, error) != 1) {
        return 0;
      }
      if (!c.every_time && tamperings > 0) return 0;
      ++tamperings;
      std::filesystem::remove(staged);
      if (c.hard) {
        std::filesystem::create_hard_link(copy, staged);
      } else {
        std::filesystem::create_symlink(copy, staged);
      }
      return 0;
    });
    Result<InstallSummary> installed(Error("not run"));
    {
      ScopedFileSystem use(faults);
      installed = Install(two_);
    }
    ASSERT_GE(tamperings, 1);
    EXPECT_EQ(testing::read_text(copy), kTwo.at(tampered));
    EXPECT_EQ(std::filesystem::hard_link_count(copy), c.hard && c.every_time ? 2u : 1u);
    for (const std::string& shared : shared_entries(folder())) {
      EXPECT_TRUE(shared.starts_with(std::string(kLauncherDirName) + "/staging/")) << shared;
    }
    if (c.every_time) {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error().message(),
                "Another program changed the new copy of " + tampered +
                    " while it was being installed, so the install stopped before finishing. "
                    "Try again.");
      if (c.update) {
        EXPECT_EQ(testing::read_text(install_index_path(folder())), index_before);
      } else {
        EXPECT_FALSE(std::filesystem::exists(install_index_path(folder())));
      }
      continue;
    }
    ASSERT_TRUE(installed.ok()) << installed.error().chain();
    EXPECT_EQ(read_tree(folder(), kLauncherDirName), Tree(kTwo.begin(), kTwo.end()));
    EXPECT_EQ(load_install_index(folder()).build, "b2");
    // The index describes the files as they lie: nothing is rebuilt by the next run.
    Result<InstallSummary> again = Install(two_);
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(again->changed, 0u);
  }
}

// An update journal (what a killed install leaves) naming paths below a folder link of
// the install folder, their staged files absent: the recovery moves nothing out from
// below the link, so no rollback or uninstall after it can take those files away.
TEST_F(OutsideFolder, UpdateJournalMovesNothingOutThroughAFolderLink) {
  struct Case {
    const char* name;
    std::vector<std::string> replace;
    std::vector<std::string> remove;
  };
  const Case cases[] = {
      {"a file", {}, {"data/a.pak"}},
      {"a nested file", {}, {"data/sub/x.pak"}},
      {"a whole folder", {}, {"data/sub"}},
      {"beside files to replace, never staged", {"data/a.pak", "keep.txt"}, {"data/sub/x.pak"}},
  };
  for (const Case& c : cases) {
    for (const char* then : {"rollback", "uninstall"}) {
      SCOPED_TRACE(std::string(c.name) + ", then " + then);
      std::filesystem::remove_all(folder());
      std::filesystem::remove_all(outside());
      InstallBoth();
      // The older build's own files below `data` are left out of the previous folder, so
      // that what an uninstall puts back below the link can only be what went out.
      std::filesystem::remove_all(previous_dir(folder()) / "data");
      write_tree(folder(), {{"data/sub/x.pak", "outside folder's file"}});
      MoveOut("data");
      Journal journal;
      journal.build = "b2";
      journal.replace = c.replace;
      journal.remove = c.remove;
      journal.index = load_install_index(folder());
      ASSERT_TRUE(save_swap_journal(folder(), journal).ok());
      Tree before = read_tree(outside());

      Status recovered = recover_install_folder(folder());
      EXPECT_TRUE(recovered.ok()) << recovered.error().chain();
      EXPECT_EQ(read_tree(outside()), before);
      if (std::string(then) == "rollback") {
        (void)rollback_folder(folder());
      } else {
        EXPECT_TRUE(uninstall_folder(folder()).ok());
      }
      EXPECT_EQ(read_tree(outside()), before);
    }
  }
}

// An update replaces the installed build's own file below a folder link: the old file
// goes into the previous folder, recorded with the folder it left. The uninstall puts it
// back (its place emptied since) only into that folder, while the link still leads
// there, and puts back nothing else from below the link: no file it did not move out, no
// folder made outside.
TEST_F(OutsideFolder, UninstallPutsBackOnlyWhatTheSwapMovedOutIntoTheFolderItLeft) {
  const Path other = dir_ / "players_other";
  struct Case {
    const char* name;
    std::function<void()> then;
    bool put_back;
  };
  const Case cases[] = {
      {"the link still leads to the folder", [] {}, true},
      {"the link leads to another folder now",
       [&] {
         std::filesystem::remove(folder() / "data");
         std::filesystem::create_directory_symlink(other, folder() / "data");
       },
       false},
      {"a file planted in the previous folder below the link, in a folder",
       [&] {
         write_tree(previous_dir(folder()), {{"data/planted/autostart.sh", "planted"}});
       },
       true},
      {"a file planted in the previous folder below the link, at an empty place",
       [&] {
         write_tree(previous_dir(folder()), {{"data/b.pak", "planted"}});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Path& path : {folder(), outside(), other}) std::filesystem::remove_all(path);
    write_tree(other, {{"mine.txt", "the player's"}});
    ASSERT_TRUE(Install(one_).ok());
    MoveOut("data");
    Result<InstallSummary> updated = Install(two_);
    ASSERT_TRUE(updated.ok()) << updated.error().chain();
    EXPECT_EQ(testing::read_text(outside() / "data/a.pak"), "level one, remade");
    EXPECT_EQ(testing::read_text(previous_dir(folder()) / "data/a.pak"), "level one");
    Result<FileIdentity> left = file_identity(outside() / "data");
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(load_outside_moves(folder()), (std::vector<OutsideMove>{{"data/a.pak", *left}}));
    // The new file is gone again (deleted by hand, say): the old one's place is empty.
    std::filesystem::remove(outside() / "data/a.pak");
    c.then();
    Tree outside_before = read_tree(outside());
    Tree other_before = read_tree(other);

    ASSERT_TRUE(uninstall_folder(folder()).ok());
    if (c.put_back) outside_before["data/a.pak"] = "level one";
    EXPECT_EQ(read_tree(outside()), outside_before);
    EXPECT_EQ(read_tree(other), other_before);
  }
}

// A planted update journal whose paths lie below a folder link, with staged files there:
// from below a link an update moves out only the installed build's own file as the index
// records it. Anything else refuses the journal whole, and no command that runs recovery
// changes anything outside.
TEST_F(OutsideFolder, PlantedUpdateJournalMovesOutOnlyTheBuildsOwnFileThroughALink) {
  struct Case {
    const char* name;
    std::vector<std::string> replace;
    bool changed_since = false;
  };
  const Case cases[] = {
      {"a file of the player's", {"data/victim.txt"}},
      {"a nested file of the player's", {"data/sub/x.pak"}},
      {"a folder of the player's", {"data/sub"}},
      {"a file of the player's on the way", {"data/victim.txt/new.pak"}},
      {"the build's own file beside one of the player's", {"data/a.pak", "data/victim.txt"}},
      {"the build's own file, changed since it was indexed", {"data/a.pak"}, true},
  };
  for (const Case& c : cases) {
    for (const char* then : {"recovery", "uninstall"}) {
      SCOPED_TRACE(std::string(c.name) + ", then " + then);
      std::filesystem::remove_all(folder());
      std::filesystem::remove_all(outside());
      ASSERT_TRUE(Install(one_).ok());
      write_tree(folder(), {{"data/victim.txt", "the player's"},
                            {"data/sub/x.pak", "outside folder's file"},
                            {"data/sub/y.pak", "another"}});
      MoveOut("data");
      if (c.changed_since) write_text(outside() / "data/a.pak", "level one, edited");
      for (const std::string& path : c.replace)
        write_tree(staging_dir(folder()), {{path, "planted"}});
      Journal journal;
      journal.build = "b2";
      journal.replace = c.replace;
      journal.index = load_install_index(folder());
      ASSERT_TRUE(save_swap_journal(folder(), journal).ok());
      Tree before = read_tree(outside());
      std::string keep = testing::read_text(folder() / "keep.txt");

      if (std::string(then) == "recovery") {
        Status recovered = recover_install_folder(folder());
        ASSERT_FALSE(recovered.ok());
        EXPECT_NE(recovered.error().chain().find("not following the symbolic link"),
                  std::string::npos)
            << recovered.error().chain();
        EXPECT_EQ(read_tree(previous_dir(folder())), Tree()) << "moved aside";
      } else {
        EXPECT_TRUE(uninstall_folder(folder()).ok());
      }
      EXPECT_EQ(read_tree(outside()), before);
    }
  }
}

// A verify or a rollback that started before an uninstall, and takes the lock only once
// the uninstall has finished, finds no install: it makes no folder and brings nothing
// back. The verify says the game is not installed.
TEST_F(OutsideFolder, AVerifyOrRollbackAfterAnUninstallMakesNothing) {
  struct Case {
    const char* name;
    std::function<Status()> run;
    const char* says;
  };
  const Case cases[] = {
      {"verify", [&] { return Ran(two_, VerifyFiles::Yes); },
       " isn't installed in this folder yet."},
      {"rollback", [&] { return rollback_folder(folder()); },
       "there is no earlier build to go back to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    InstallBoth();
    // The uninstall runs to its end just before the run looks at the folder for its lock.
    FaultFileSystem faults;
    bool raced = false;
    Status uninstalled;
    faults.set_rule([&](FsOp op, const Path& path) {
      if (raced || op != FsOp::Stat || path != launcher_dir(folder())) return 0;
      raced = true;
      ScopedFileSystem real(real_file_system());
      uninstalled = uninstall_folder(folder());
      return 0;
    });
    Status status;
    {
      ScopedFileSystem use(faults);
      status = c.run();
    }
    ASSERT_TRUE(raced);
    ASSERT_TRUE(uninstalled.ok()) << uninstalled.error().chain();
    ASSERT_FALSE(status.ok()) << "the run went on over the uninstalled folder";
    EXPECT_NE(status.error().message().find(c.says), std::string::npos) << status.error().chain();
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
  // The same when the install folder outlives the uninstall, for something else put in
  // `.launcher` or a file of the player's: what the folder holds is looked at again under
  // the lock, and a `.launcher` the verify made goes again.
  const std::pair<const char*, Tree> leftovers[] = {
      {"something else in the launcher folder",
       {{std::string(kLauncherDirName) + "/notes.txt", "someone else's"}}},
      {"a file of the player's", {{"saves/slot1", "mine"}}},
  };
  for (const auto& [what, left] : leftovers) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(folder());
    InstallBoth();
    FaultFileSystem faults;
    bool raced = false;
    faults.set_rule([&](FsOp op, const Path& path) {
      if (raced || op != FsOp::Stat || path != launcher_dir(folder())) return 0;
      raced = true;
      ScopedFileSystem real(real_file_system());
      EXPECT_TRUE(uninstall_folder(folder()).ok());
      write_tree(folder(), left);
      return 0;
    });
    Result<InstallSummary> verified(Error("not run"));
    {
      ScopedFileSystem use(faults);
      verified = Install(two_, VerifyFiles::Yes);
    }
    ASSERT_TRUE(raced);
    ASSERT_FALSE(verified.ok());
    EXPECT_NE(verified.error().find<NotInstalled>(), nullptr) << verified.error().chain();
    EXPECT_EQ(read_tree(folder()), left);
    EXPECT_EQ(std::filesystem::exists(launcher_dir(folder())),
              left.begin()->first.starts_with(kLauncherDirName));
  }
}

// A path the system cannot make leaves no folders made on the way to it in staging.
TEST_F(OutsideFolder, PathTooLongToMakeLeavesNothingInStaging) {
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "d/";
  const std::pair<const char*, std::string> cases[] = {
      {"too long a path", deep + "file.txt"},
      {"too long a name", "a/b/c/" + std::string(300, 'n') + "/file.txt"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder());
    BuildFiles files = kOne;
    files[path] = "unreachable";
    Manifest manifest = content_->publish("long", files);
    EXPECT_FALSE(Install(manifest).ok());
    // The build's other files may stay staged for the next run; no folder on the way.
    Path first_folder = staging_dir(folder()) / path.substr(0, path.find('/'));
    EXPECT_FALSE(std::filesystem::exists(first_folder)) << "folders were made for it";
  }
}

// Counts the bytes read through every file it opens.
class ReadCountingFileSystem : public FaultFileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) override {
    ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> inner, FaultFileSystem::open_read(path));
    return std::unique_ptr<ReadableFile>(new Counted(std::move(inner), read_bytes));
  }
  std::atomic<std::uint64_t> read_bytes{0};

 private:
  class Counted final : public testing::ForwardingReadableFile {
   public:
    Counted(std::unique_ptr<ReadableFile> inner, std::atomic<std::uint64_t>& count)
        : ForwardingReadableFile(std::move(inner)), count_(count) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
      ASSIGN_OR_RETURN(std::size_t got, ForwardingReadableFile::read(buffer, size));
      count_ += got;
      return got;
    }
    Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
      ASSIGN_OR_RETURN(std::size_t got, ForwardingReadableFile::read_at(offset, buffer, size));
      count_ += got;
      return got;
    }

   private:
    std::atomic<std::uint64_t>& count_;
  };
};

// A kept older index larger than any real build's is not read at all: reading one costs
// several times its size in memory.
TEST_F(OutsideFolder, HugeKeptIndexIsNotRead) {
  InstallBoth();
  // More than twice the largest manifest reply taken (256 MiB), held on disk as a hole.
  const std::uint64_t huge = 2 * (256ull << 20) + 1;
  std::filesystem::resize_file(previous_index_path(folder()), huge);
  ReadCountingFileSystem counting;
  {
    ScopedFileSystem use(counting);
    EXPECT_FALSE(load_previous_index(folder()).build);
  }
  EXPECT_EQ(counting.read_bytes.load(), 0u);
}

}  // namespace
}  // namespace hd
