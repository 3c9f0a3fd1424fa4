// Nothing an install folder holds (a link, a planted journal or lock file, a path too
// long to make, a huge record) leads the engine to touch, keep or read what lies outside
// it, and an uninstall never takes away what a run that started after it has made.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "files/file_utils.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/rollback.h"
#include "install/run_install.h"
#include "install/swap_journal.h"
#include "install/uninstall.h"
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

  Result<InstallSummary> Install(const Manifest& manifest) {
    return run_install(folder(), content_, nullptr, manifest, std::make_shared<InstallControl>(),
                       VerifyFiles::No);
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

// `folder.lock` is a second name of another program's lock file, which that program holds.
TEST_F(OutsideFolder, LockFileWithASecondNameIsReplaced) {
  struct Case {
    const char* name;
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"install",
       [&]() -> Status {
         Result<InstallSummary> installed = Install(two_);
         if (!installed.ok()) return std::move(installed).error();
         return {};
       }},
      {"recovery", [&] { return recover_install_folder(folder()); }},
      {"rollback", [&] { return rollback_folder(folder()); }},
      {"uninstall", [&] { return uninstall_folder(folder()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    ASSERT_TRUE(Install(one_).ok());
    ASSERT_TRUE(Install(two_).ok());
    Path theirs = dir_ / "their.lock";
    Result<std::unique_ptr<FileLock>> held = lock_file(theirs);
    ASSERT_TRUE(held.ok());
    std::filesystem::create_hard_link(theirs, folder_lock_path(folder()));

    Status status = c.run();
    EXPECT_TRUE(status.ok()) << status.error().chain();
    EXPECT_TRUE(std::filesystem::exists(theirs));
    EXPECT_FALSE(lock_file(theirs).ok()) << "their lock is still theirs";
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
