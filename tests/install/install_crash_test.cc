// An install killed (SIGKILL) at many points, in a child process: after a report, or just
// before a chosen file operation (writing, flushing, renaming, removing). The next run
// must end with exactly the build, fetch no chunk the killed run had stored, and leave
// nothing behind in the launcher's folder but the index and the previous build with its
// index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "install/folder_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/run_install.h"
#include "support/fault_file_system.h"
#include "support/memory_content.h"
#include "support/random_bytes.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::MemoryContent;
using testing::random_bytes;
using testing::read_tree;
using testing::TempDir;

// Syncs only count: these tests stop the process, never the machine.
class NoSyncFileSystem : public FaultFileSystem {
 public:
  Status sync_directory(const Path& path) override {
    if (int error = check(FsOp::SyncDirectory, path)) return errno_error(error);
    return {};
  }
};

struct KillPoint {
  const char* name;
  int after_report = 0;  // kill in the progress callback after this report (1-based)
  FsOp op = FsOp::Stat;  // else: kill just before the `nth` call of `op`
  int nth = 0;
};

// What the killed child saw: the downloaded total of its last "downloading" report, and
// whether its download stage was over (a later phase had been reported).
struct ChildReport {
  std::uint64_t stored_bytes = 0;
  bool downloads_done = false;
  bool killed = false;
};

// The kill points run in parts, so that ctest can run the parts side by side. Slow by
// design (label matrix): each point costs a child process, a run up to it and the resumed
// run after it.
constexpr std::size_t kParts = 4;

class InstallCrash : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<MemoryContent> content = std::make_shared<MemoryContent>();

  BuildFiles build_one() {
    std::string shared = random_bytes(1 << 20, 7);
    return {{"game.bin", random_bytes(3 << 20, 1)},
            {"data/levels/one.pak", random_bytes(2 << 20, 2) + shared},
            {"data/levels/two.pak", shared + random_bytes(300000, 3)},
            {"data/small.txt", "hello"},
            {"sub/./deep/f.bin", random_bytes(400000, 4)},
            {"empty.dat", ""}};
  }

  BuildFiles build_two(const BuildFiles& one) {
    BuildFiles two = one;
    two["game.bin"] = one.at("game.bin").substr(0, 5000) + random_bytes(9000, 11) +
                      one.at("game.bin").substr(5000);
    two["data/levels/two.pak"] = random_bytes(700000, 12);
    two.erase("data/small.txt");
    two["added/new.txt"] = "new file";
    return two;
  }

  static Result<InstallSummary> install(const Path& folder, std::shared_ptr<DownloadSource> source,
                                        const Manifest& manifest,
                                        ProgressCallback progress = nullptr) {
    return run_install(folder, std::move(source), std::move(progress), manifest,
                       std::make_shared<InstallControl>(), VerifyFiles::No);
  }

  // Runs the install in a child killed at `point`; returns what it reported before.
  ChildReport install_killed(const Path& folder, const Manifest& manifest, const KillPoint& point) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      NoSyncFileSystem files;
      // The install's threads make the calls side by side: exactly one is the nth.
      auto seen = std::make_shared<std::atomic<int>>(0);
      if (point.nth > 0) {
        files.set_rule([=](FsOp op, const Path&) {
          if (op == point.op && ++*seen == point.nth) ::raise(SIGKILL);
          return 0;
        });
      }
      ScopedFileSystem use(files);
      int reports = 0;
      auto progress = [&](InstallProgress p) {
        std::string line = p.phase + " " + std::to_string(p.done_bytes) + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        if (++reports == point.after_report) ::raise(SIGKILL);
      };
      (void)install(folder, content, manifest, progress);
      ::_exit(0);
    }
    ::close(fds[1]);
    ChildReport report;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    report.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end + 1;
      std::string phase = line.substr(0, line.find(' '));
      if (phase == "downloading")
        report.stored_bytes = std::stoull(line.substr(line.find(' ') + 1));
      if (phase == "assembling" || phase == "finishing") report.downloads_done = true;
    }
    return report;
  }

  // The files of the build as the file system names them (`sub/./f` is `sub/f`).
  static testing::Tree on_disk(const BuildFiles& files) {
    testing::Tree tree;
    for (const auto& [path, bytes] : files)
      tree[Path(path).lexically_normal().generic_string()] = bytes;
    return tree;
  }

  void expect_clean_install(const Path& folder, const BuildFiles& files, bool with_previous) {
    EXPECT_EQ(read_tree(folder, kLauncherDirName), on_disk(files));
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(launcher_dir(folder))) {
      entries.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = {kInstallIndexName, kInstallStampName};
    if (with_previous) expected.insert({kPreviousDirName, kPreviousIndexName});
    EXPECT_EQ(entries, expected);
  }

  static std::vector<KillPoint> kill_points() {
    std::vector<KillPoint> points;
    for (int report = 1; report <= 40; report += 3) points.push_back({"after a report", report});
    const std::pair<FsOp, const char*> ops[] = {{FsOp::OpenWrite, "open for writing"},
                                                {FsOp::Append, "write"},
                                                {FsOp::Sync, "flush"},
                                                {FsOp::CreateDirectories, "create folders"},
                                                {FsOp::Rename, "rename"},
                                                {FsOp::Remove, "remove"},
                                                {FsOp::RemoveAll, "remove a tree"},
                                                {FsOp::SyncDirectory, "flush a folder"}};
    for (const auto& [op, name] : ops) {
      for (int nth : {1, 2, 4, 7, 12}) points.push_back({name, 0, op, nth});
    }
    return points;
  }

  // Runs the kill points of part `part` of `kParts`: every `kParts`-th one from it.
  void run_cases(const std::function<void(const Path&)>& before, const Manifest& manifest,
                 const BuildFiles& files, bool update, int part) {
    // The downloads of an uninterrupted run, the most any resumed run may add up to.
    Path reference = dir / "reference";
    before(reference);
    auto whole = install(reference, content, manifest);
    ASSERT_TRUE(whole.ok()) << whole.error().chain();
    const std::vector<KillPoint> points = kill_points();
    for (std::size_t at = static_cast<std::size_t>(part); at < points.size(); at += kParts) {
      const KillPoint& point = points[at];
      Path folder = dir / ("case" + std::to_string(at));
      SCOPED_TRACE(std::string(point.name) + " " +
                   std::to_string(point.nth > 0 ? point.nth : point.after_report));
      before(folder);
      ChildReport child = install_killed(folder, manifest, point);
      content->reset_counters();
      auto resumed = install(folder, content, manifest);
      ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
      expect_clean_install(folder, files, update);
      for (const std::string& path : content->fetched_paths())
        EXPECT_EQ(content->fetch_count(path), 1) << path;
      if (child.killed) {
        std::uint64_t held = child.downloads_done ? whole->downloaded : child.stored_bytes;
        EXPECT_LE(resumed->downloaded + held, whole->downloaded);
      }
      std::filesystem::remove_all(folder);
    }
  }
};

class InstallCrashParts : public InstallCrash, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Parts, InstallCrashParts, ::testing::Range(0, static_cast<int>(kParts)),
                         [](const ::testing::TestParamInfo<int>& part) {
                           return "Part" + std::to_string(part.param + 1) + "Of" +
                                  std::to_string(kParts);
                         });

TEST_P(InstallCrashParts, FirstInstallKilledAnywhereResumesWithoutFetchingWhatItHeld) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  run_cases([](const Path&) {}, manifest, files, false, GetParam());
}

TEST_P(InstallCrashParts, UpdateKilledAnywhereResumesWithoutFetchingWhatItHeld) {
  BuildFiles one = build_one();
  BuildFiles two = build_two(one);
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two);
  run_cases([&](const Path& folder) { ASSERT_TRUE(install(folder, content, m1).ok()); }, m2, two,
            true, GetParam());
}

}  // namespace
}  // namespace hd
