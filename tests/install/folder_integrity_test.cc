// An install folder as a hostile world leaves it: links and files where the launcher's
// folders belong, folders and shared files where staged files go, special files in
// place of its records, a second program working on the same folder, and resumes that
// find their staged data altered, stale or from another build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app/game_install.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/rollback.h"
#include "install/run_install.h"
#include "install/uninstall.h"
#include "support/memory_content.h"
#include "support/random_bytes.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::MemoryContent;
using testing::random_bytes;
using testing::read_text;
using testing::read_tree;
using testing::TempDir;
using testing::Tree;
using testing::write_text;
using testing::write_tree;

constexpr const char* kBusy =
    "is being changed by another program. Try again when it has finished.";

class FolderIntegrity : public ::testing::Test {
 protected:
  TempDir dir;
  Path folder = dir / "game";
  std::shared_ptr<MemoryContent> content = std::make_shared<MemoryContent>();

  static BuildFiles build_one() {
    return {{"game.bin", random_bytes(3 << 20, 1)},
            {"data/one.pak", random_bytes(600000, 2)},
            {"small.txt", "hello"}};
  }
  static BuildFiles build_two(BuildFiles files) {
    files["game.bin"][4000] ^= 0x33;
    files["data/two.pak"] = random_bytes(300000, 3);
    return files;
  }

  Result<InstallSummary> install(const Path& at, const Manifest& manifest,
                                 std::shared_ptr<InstallControl> control = nullptr,
                                 ProgressCallback progress = nullptr) {
    if (!control) control = std::make_shared<InstallControl>();
    return run_install(at, content, std::move(progress), manifest, control, VerifyFiles::No);
  }

  // The folder holds exactly `files`, the index names `build`, and nothing is staged.
  static void expect_exactly(const Path& at, const BuildFiles& files, const std::string& build) {
    EXPECT_EQ(read_tree(at, kLauncherDirName), Tree(files.begin(), files.end()));
    EXPECT_EQ(load_install_index(at).build, build);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staging_dir(at))));
  }
};

TEST_F(FolderIntegrity, EntriesOfTheLaunchersFolderThatAreNotItsOwnAreNeverFollowed) {
  BuildFiles one = build_one();
  BuildFiles two = build_two(one);
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two);
  // A file named as a needed chunk, as an earlier version's chunk folder would hold it.
  std::string key = m2.files.front().chunks.front().key;
  struct Case {
    const char* name;
    const char* entry;  // below the install folder
    bool as_link;       // else a plain file
  } cases[] = {
      {"staging is a link", ".launcher/staging", true},
      {"the old chunk folder is a link", ".launcher/chunks", true},
      {"previous is a link", ".launcher/previous", true},
      {"the launcher's folder is a link", ".launcher", true},
      {"a folder inside staging is a link", ".launcher/staging/data", true},
      {"staging is a file", ".launcher/staging", false},
      {"the old chunk folder is a file", ".launcher/chunks", false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path at = dir / ("game" + std::to_string(number));
    Path outside = dir / ("outside" + std::to_string(number++));
    Tree elsewhere = {{"game.bin", "not the game"},
                      {"small.txt", "someone's"},
                      {"data/one.pak", "keep"},
                      {"staging/small.txt", "keep"},
                      {key, "a file of someone's"}};
    write_tree(outside, elsewhere);
    ASSERT_TRUE(install(at, m1).ok());
    std::filesystem::remove_all(at / c.entry);
    std::filesystem::create_directories((at / c.entry).parent_path());
    if (c.as_link) {
      std::filesystem::create_directory_symlink(outside, at / c.entry);
    } else {
      write_text(at / c.entry, "a file");
    }

    auto summary = install(at, m2);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(read_tree(outside), elsewhere);
    expect_exactly(at, two, "b2");
  }
}

TEST_F(FolderIntegrity, AFolderWhereAFileMustBeStagedIsRemovedAndTheRunFinishes) {
  BuildFiles one = {{"small.txt", "hello"}};
  ASSERT_TRUE(install(folder, content->publish("b1", one)).ok());
  // A failed update staged `node/inner.bin`; the next build has a file `node`.
  write_tree(staging_dir(folder), {{"node/inner.bin", "staged"}, {"node/deeper/x.bin", "staged"}});
  BuildFiles two = {{"small.txt", "hello"}, {"node", random_bytes(5000, 9)}};
  auto summary = install(folder, content->publish("b2", two));
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_exactly(folder, two, "b2");
}

TEST_F(FolderIntegrity, AStagedFileWithAnotherNameIsReplacedNotWrittenInPlace) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  // What a resume finds: a staged file that is also a file outside the folder.
  Path shared = dir / "shared.bin";
  write_text(shared, files["game.bin"].substr(0, 1 << 20) + std::string(2 << 20, 'x'));
  std::string before = read_text(shared);
  std::filesystem::create_directories(staging_dir(folder));
  std::filesystem::create_hard_link(shared, staging_dir(folder) / "game.bin");

  auto summary = install(folder, manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_TRUE(read_text(shared) == before);
  EXPECT_EQ(std::filesystem::hard_link_count(folder / "game.bin"), 1u);
  EXPECT_EQ(std::filesystem::hard_link_count(shared), 1u);
  expect_exactly(folder, files, "b1");
}

// A run that holds the folder: paused at its first control check, after it has started.
class HeldRun {
 public:
  virtual ~HeldRun() = default;
  virtual void let_go() = 0;
};

class ThreadRun final : public HeldRun {
 public:
  ThreadRun(std::shared_ptr<DownloadSource> source, const Path& at, const Manifest& manifest) {
    control_->set_paused(true);
    thread_ = std::thread([=, this] {
      auto progress = [this](InstallProgress) { tell_started(); };
      (void)run_install(at, source, progress, manifest, control_, VerifyFiles::No);
      tell_started();
    });
    started_.get_future().wait();
  }
  ~ThreadRun() override { let_go(); }
  void let_go() override {
    control_->cancel();
    control_->set_paused(false);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void tell_started() {
    if (!told_.exchange(true)) started_.set_value();
  }
  std::shared_ptr<InstallControl> control_ = std::make_shared<InstallControl>();
  std::promise<void> started_;
  std::atomic<bool> told_{false};
  std::thread thread_;
};

// The same in a child process, which is killed (SIGKILL) to let go.
class ChildRun final : public HeldRun {
 public:
  ChildRun(std::shared_ptr<DownloadSource> source, const Path& at, const Manifest& manifest) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      auto control = std::make_shared<InstallControl>();
      control->set_paused(true);
      bool told = false;
      auto progress = [&](InstallProgress) {
        if (!told) (void)!::write(fds[1], "s", 1);
        told = true;
      };
      (void)run_install(at, source, progress, manifest, control, VerifyFiles::No);
      (void)!::write(fds[1], "e", 1);
      ::_exit(0);
    }
    ::close(fds[1]);
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[0]);
  }
  ~ChildRun() override { let_go(); }
  void let_go() override {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
};

using InstallFolderLock = FolderIntegrity;

TEST_F(InstallFolderLock, EveryOtherRunOnAHeldFolderIsRefusedAtOnceAndChangesNothing) {
  BuildFiles one = build_one();
  BuildFiles two = build_two(one);
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two);
  Path backup = dir / "backup-of-folder.lock";
  for (int held_as = 0; held_as < 4; ++held_as) {
    bool in_child = (held_as & 1) != 0;
    // The held lock file given a second name outside (a hard-link backup of the home
    // folder does that) is still held: the name is no reason to take a fresh one.
    bool second_name = (held_as & 2) != 0;
    SCOPED_TRACE(std::string(in_child ? "held by another process" : "held by another thread") +
                 (second_name ? ", the lock file with a second name" : ""));
    std::filesystem::remove_all(folder);
    std::filesystem::remove(backup);
    ASSERT_TRUE(install(folder, m1).ok());
    ASSERT_TRUE(install(folder, m2).ok());  // so that there is a build to roll back to
    std::unique_ptr<HeldRun> holder;
    if (in_child) {
      holder = std::make_unique<ChildRun>(content, folder, m1);
    } else {
      holder = std::make_unique<ThreadRun>(content, folder, m1);
    }
    if (second_name) std::filesystem::create_hard_link(folder_lock_path(folder), backup);
    Tree before = read_tree(folder);

    auto expect_refused = [&](const char* what, const Status& status) {
      SCOPED_TRACE(what);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), "The install folder " + folder.string() + " " + kBusy);
      EXPECT_EQ(read_tree(folder), before);
    };
    // The holder lets go only after these: a run that waited for the lock would wait here
    // for good.
    Result<InstallSummary> again = install(folder, m1);
    expect_refused("install", again.ok() ? Status() : Status(again.error()));
    Result<InstallSummary> verify = run_install(
        folder, content, nullptr, m2, std::make_shared<InstallControl>(), VerifyFiles::Yes);
    expect_refused("verify", verify.ok() ? Status() : Status(verify.error()));
    expect_refused("rollback", rollback_folder(folder));
    expect_refused("uninstall", uninstall_folder(folder));
    expect_refused("recovery", recover_install_folder(folder));

    // The holder ends (a killed process too): the lock goes with it.
    holder->let_go();
    auto after = install(folder, m2);
    ASSERT_TRUE(after.ok()) << after.error().chain();
    expect_exactly(folder, two, "b2");
    if (second_name) {
      EXPECT_TRUE(std::filesystem::exists(backup)) << "the other name stays";
    }
  }
}

// `folder.lock` is a second name of someone else's file, held by them or not: while a
// run holds the folder, its lock is a fresh file of one name (which keeps every other run
// out), and theirs is as it was.
TEST_F(InstallFolderLock, ARunHoldsAFreshLockFileNotOneWithASecondName) {
  Manifest manifest = content->publish("b1", build_one());
  Path theirs = dir / "their.lock";
  for (bool held_by_them : {false, true}) {
    SCOPED_TRACE(held_by_them ? "held by their program" : "not held");
    std::filesystem::remove_all(folder);
    std::filesystem::remove(theirs);
    ASSERT_TRUE(install(folder, manifest).ok());
    write_text(theirs, "theirs");
    int fd = ::open(theirs.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (held_by_them) {
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    std::filesystem::create_hard_link(theirs, folder_lock_path(folder));

    ThreadRun holder(content, folder, manifest);
    Path lock = folder_lock_path(folder);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
    EXPECT_FALSE(std::filesystem::equivalent(lock, theirs));
    EXPECT_EQ(std::filesystem::hard_link_count(lock), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(theirs), 1u);
    EXPECT_EQ(read_text(theirs), "theirs");
    Result<InstallSummary> second = install(folder, manifest);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "The install folder " + folder.string() + " " + kBusy);
    holder.let_go();
    ::close(fd);
  }
}

TEST_F(InstallFolderLock, TheLockFileExistsOnlyWhileARunHoldsIt) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  ASSERT_TRUE(install(folder, manifest).ok());
  EXPECT_FALSE(std::filesystem::exists(folder_lock_path(folder)));
  {
    Result<FolderLock> held = lock_install_folder(folder, LauncherFolder::IfPresent);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(held->held());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_lock_path(folder)));
    EXPECT_FALSE(lock_install_folder(folder, LauncherFolder::Create).ok());
    held->release();
    EXPECT_FALSE(std::filesystem::exists(folder_lock_path(folder)));
    Result<FolderLock> next = lock_install_folder(folder, LauncherFolder::Create);
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next->held());
  }
  // The uninstall takes the lock file with the rest of `.launcher`.
  ASSERT_TRUE(uninstall_folder(folder).ok());
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Nothing to guard in a folder the launcher never used, and nothing is made there.
  Path never = dir / "never";
  Result<FolderLock> none = lock_install_folder(never, LauncherFolder::IfPresent);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->held());
  EXPECT_FALSE(std::filesystem::exists(never));
}

// Runs `call` and fails (instead of hanging) when it is still blocked after a few
// seconds: the FIFOs are then opened for writing, which lets a blocked reader go on.
template <class T>
T without_hanging(const std::vector<Path>& fifos, std::function<T()> call) {
  std::future<T> result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on a FIFO";
    for (const Path& fifo : fifos) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return result.get();
}

TEST_F(FolderIntegrity, SpecialFilesInPlaceOfTheLaunchersRecordsAreNotRead) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  for (const char* name : {kInstallStampName, kInstallIndexName, kSwapJournalName}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(install(folder, manifest).ok());
    Path fifo = launcher_dir(folder) / name;
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool index_lost = std::string(name) == kInstallIndexName;

    std::optional<std::string> build = without_hanging<std::optional<std::string>>(
        {fifo}, [&] { return installed_build(folder); });
    EXPECT_EQ(build, index_lost ? std::nullopt : std::optional<std::string>("b1"));
    auto summary =
        without_hanging<Result<InstallSummary>>({fifo}, [&] { return install(folder, manifest); });
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    expect_exactly(folder, files, "b1");
    Status removed = without_hanging<Status>({fifo}, [&] { return uninstall_folder(folder); });
    EXPECT_TRUE(removed.ok());
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

TEST_F(FolderIntegrity, FreeSpaceCountsWhatAnUnfinishedRunStagedForTheBuild) {
  Manifest manifest;
  manifest.build = "b1";
  const std::uint64_t size = 2'000'000'000;
  for (const char* path : {"a.pak", "b.pak", "c.pak", "d.pak"}) {
    ManifestFile file;
    file.path = path;
    file.size = size;
    manifest.files.push_back(file);
  }
  const std::uint64_t total = 4 * size;
  const std::uint64_t margin = total / 10 + 536870912;
  // Half the build was written to staging when the run was killed.
  std::uint64_t staged = 0;
  for (const char* path : {"a.pak", "b.pak"}) {
    Path at = staging_dir(folder) / path;
    std::filesystem::create_directories(at.parent_path());
    write_text(at, random_bytes(1 << 20, 5));
    struct stat st {};
    ASSERT_EQ(::stat(at.c_str(), &st), 0);
    staged += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  // A staged file for a path the build does not have, or one with a second name, is not
  // finished in place and frees nothing.
  write_text(staging_dir(folder) / "gone.pak", random_bytes(1 << 20, 6));
  std::filesystem::create_hard_link(staging_dir(folder) / "gone.pak",
                                    staging_dir(folder) / "c.pak");

  EXPECT_TRUE(check_install_space(folder, manifest, total - staged + margin).ok());
  Status short_by_one = check_install_space(folder, manifest, total - staged + margin - 1);
  ASSERT_FALSE(short_by_one.ok());
  EXPECT_NE(short_by_one.error().message().find("not enough free space"), std::string::npos);
}

TEST_F(FolderIntegrity, ResumesFinishWithExactlyTheBuildAsked) {
  BuildFiles one = build_one();
  Manifest m1 = content->publish("b1", one);

  {
    SCOPED_TRACE("a staged one-chunk file whose bytes were altered");
    write_tree(staging_dir(folder), {{"small.txt", "jello"}});
    auto summary = install(folder, m1);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    expect_exactly(folder, one, "b1");
  }
  {
    SCOPED_TRACE("staged leftovers the new build does not rebuild");
    write_tree(staging_dir(folder), {{"small.txt", "hello"},
                                     {"gone.txt", "an older build's"},
                                     {"deep/er/left.bin", "an older build's"}});
    BuildFiles two = one;
    two["data/one.pak"][10] ^= 1;
    auto summary = install(folder, content->publish("b2", two));
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(summary->changed, 1u);
    expect_exactly(folder, two, "b2");
  }
  {
    SCOPED_TRACE("the channel moved to another build between the stop and the resume");
    std::filesystem::remove_all(folder);
    auto control = std::make_shared<InstallControl>();
    int reports = 0;
    auto stopped = install(folder, m1, control, [&](InstallProgress p) {
      if (p.phase == "downloading" && ++reports == 2) control->cancel();
    });
    ASSERT_FALSE(stopped.ok());
    ASSERT_TRUE(std::filesystem::exists(staging_dir(folder)));
    BuildFiles three = build_two(one);
    three["small.txt"] = "a different size";
    three.erase("data/one.pak");
    auto summary = install(folder, content->publish("b3", three));
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    expect_exactly(folder, three, "b3");
  }
}

}  // namespace
}  // namespace hd
