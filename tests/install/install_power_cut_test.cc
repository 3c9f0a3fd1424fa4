// The power fails at every changing file operation of an install in turn, and whatever
// the weakest file system may lose by then is lost (power_cut_file_system.h). After the
// recovery the next start does, the folder holds exactly one build, the one its index
// names, every file as the index records it; the next install then finishes. Slow by
// design (label matrix): every cut replays the install up to it, the loss and the recovery.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/file_utils.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/rollback.h"
#include "install/run_install.h"
#include "support/memory_content.h"
#include "support/power_cut_file_system.h"
#include "support/random_bytes.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::MemoryContent;
using testing::PowerCutFileSystem;
using testing::random_bytes;
using testing::read_tree;
using testing::TempDir;
using testing::Tree;

using Builds = std::map<std::string, BuildFiles>;
using Prepare = std::function<void(const Path&)>;
// What is done with the folder once it has recovered from a cut, before the next install.
using AfterRecovery = std::function<void(const Path&)>;

class PowerCut : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<MemoryContent> content = std::make_shared<MemoryContent>();

  Result<InstallSummary> install(const Path& folder, const Manifest& manifest) {
    return run_install(folder, content, nullptr, manifest, std::make_shared<InstallControl>(),
                       VerifyFiles::No);
  }

  // The folder holds one whole build and the index names it and records it truly: the
  // build `before` started from (nothing, when empty) or `after`.
  static void expect_one_build(const Path& folder, const Builds& builds) {
    InstallIndex index = load_install_index(folder);
    Tree present = read_tree(folder, kLauncherDirName);
    if (!index.build) {
      EXPECT_TRUE(present.empty()) << present.size() << " files under an empty index";
      return;
    }
    auto build = builds.find(*index.build);
    ASSERT_NE(build, builds.end()) << *index.build;
    Tree expected(build->second.begin(), build->second.end());
    if (present != expected) {
      std::size_t missing = 0, wrong = 0;
      for (const auto& [path, bytes] : expected) {
        auto there = present.find(path);
        missing += there == present.end() ? 1 : 0;
        wrong += there != present.end() && there->second != bytes ? 1 : 0;
      }
      ADD_FAILURE() << "the index names " << *index.build << " (" << expected.size()
                    << " files): " << missing << " missing, " << wrong << " not as built, "
                    << present.size() << " present";
      return;
    }
    for (const auto& [path, entry] : index.files) {
      Result<FileInfo> info = file_system().stat(join_relative(folder, path), FollowLinks::Yes);
      ASSERT_TRUE(info.ok()) << path;
      EXPECT_EQ(entry.size, info->size_bytes) << path;
      EXPECT_TRUE(entry.mtime == indexed_mtime(*info)) << path;
    }
  }

  // A copy of the folder `from` at `to`, its files' times kept, so that the install
  // finds them as the index recorded them.
  static void copy_with_times(const Path& from, const Path& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
      if (!entry.is_regular_file()) continue;
      Path copy = to / entry.path().lexically_relative(from);
      std::filesystem::last_write_time(copy, entry.last_write_time());
    }
  }

  // The changing operations of the uncut install of `to` over a folder `prepare` fills.
  int count_changes(const Prepare& prepare, const Manifest& to) {
    Path folder = dir / "count";
    prepare(folder);
    int changes = 0;
    {
      PowerCutFileSystem power(dir / "scratch");
      ScopedFileSystem use(power);
      EXPECT_TRUE(install(folder, to).ok());
      changes = power.changes();
    }
    std::filesystem::remove_all(folder);
    return changes;
  }

  // Cuts the power at each changing operation from `first` to `last` (0: until an install
  // finishes uncut) of the install of `to`, over a folder that `prepare` fills afresh.
  // The install that follows the recovery runs after every `resume_every`th cut, and
  // after every cut whose recovery left a build; `after_recovery`, when given, before it.
  void cut_everywhere(const Prepare& prepare, const Manifest& to, const Builds& builds,
                      int first = 1, int last = 0, int resume_every = 1,
                      const AfterRecovery& after_recovery = {}) {
    bool finished = false;
    int at = first;
    // The steps around the cut flush nothing to the device either: what survives is
    // decided by the fakes alone, and the tests do not wait for the disk.
    PowerCutFileSystem calm(dir / "calm");
    ScopedFileSystem use_calm(calm);
    for (; !finished && at < 100000 && (last == 0 || at <= last); ++at) {
      SCOPED_TRACE("power cut at change " + std::to_string(at));
      Path folder = dir / ("cut" + std::to_string(at));
      prepare(folder);
      {
        PowerCutFileSystem power(dir / "scratch");
        ScopedFileSystem use(power);
        power.cut_at(at);
        (void)install(folder, to);
        finished = !power.cut();
        // Done uncut: the next run's flushes (its index in `.launcher`) reach the disk
        // before the power fails, and what the finished one left unflushed elsewhere
        // must not matter then.
        if (finished) {
          power.cut_at(0);
          Result<InstallSummary> next = install(folder, to);
          EXPECT_TRUE(next.ok()) << next.error().chain();
        }
        power.power_back();
      }
      ASSERT_TRUE(recover_install_folder(folder).ok());
      expect_one_build(folder, builds);
      // The power failing after the install reported success takes nothing of it.
      if (finished) {
        EXPECT_EQ(load_install_index(folder).build, to.build) << "lost when done";
      }
      if (after_recovery) after_recovery(folder);
      if (at % resume_every == 0 || load_install_index(folder).build) {
        auto again = install(folder, to);
        ASSERT_TRUE(again.ok()) << again.error().chain();
        expect_one_build(folder, builds);
        EXPECT_EQ(load_install_index(folder).build, to.build);
      }
      std::filesystem::remove_all(folder);
      // Forgets what the calm one kept for undoing.
      (void)calm.sync_volume(dir.path());
      if (HasFailure()) return;
    }
    if (last == 0) {
      EXPECT_TRUE(finished);
      EXPECT_GT(at, first + 20);
    }
  }
};

// A large file (flushed on its own) and small ones, one the update makes by a patch, and
// folders several levels deep that each build makes.
BuildFiles build_one() {
  return {{"game.bin", random_bytes(1100000, 1)},        {"data/one.pak", random_bytes(300000, 2)},
          {"data/patched.bin", random_bytes(100000, 4)}, {"data/small.txt", "hello"},
          {"deep/a/b/c/d.txt", "four folders down"},     {"old.txt", "only in the first build"}};
}

BuildFiles build_two(BuildFiles files) {
  files["data/patched.bin"][500] ^= 0x44;
  files["data/one.pak"] = random_bytes(200000, 3);
  files.erase("old.txt");
  files["new/x/y/z/added.txt"] = "only in the second build";
  return files;
}

// The player picked an empty folder, or one the run makes.
void empty_folder(const Path& folder) { std::filesystem::create_directories(folder); }
void no_folder(const Path&) {}

TEST_F(PowerCut, FirstInstallRecoversToNothingOrTheWholeBuild) {
  BuildFiles one = build_one();
  Manifest m1 = content->publish("b1", one);
  cut_everywhere(empty_folder, m1, {{"b1", one}});
}

TEST_F(PowerCut, FirstInstallIntoANewFolderRecoversToNothingOrTheWholeBuild) {
  BuildFiles one = build_one();
  Manifest m1 = content->publish("b1", one);
  cut_everywhere(no_folder, m1, {{"b1", one}});
}

TEST_F(PowerCut, UpdateRecoversToExactlyTheOldBuildOrTheNew) {
  BuildFiles one = build_one();
  BuildFiles two = build_two(one);
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two, "test", {{"b1", one}});
  // The first build, installed once and copied for each cut with the files' times.
  Path installed = dir / "installed";
  ASSERT_TRUE(install(installed, m1).ok());
  auto copy_installed = [&](const Path& folder) { copy_with_times(installed, folder); };
  // The changed small file comes by patch.
  {
    Path folder = dir / "patched";
    copy_installed(folder);
    content->reset_counters();
    ASSERT_TRUE(install(folder, m2).ok());
    ASSERT_EQ(content->patch_fetches(), 1u);
    std::filesystem::remove_all(folder);
  }
  const Builds builds = {{"b1", one}, {"b2", two}};
  // Whatever the cut left of the update, the way back to the first build is whole: the
  // rollback gives exactly it, never the new build's files under its index.
  auto roll_back = [&](const Path& folder) {
    if (load_install_index(folder).build != "b2") return;
    Status rolled = rollback_folder(folder);
    if (rolled.ok()) {
      expect_one_build(folder, builds);
      EXPECT_EQ(load_install_index(folder).build, "b1");
      return;
    }
    // A refusal must at least leave the new build as it was; but the update keeps every
    // file it moves aside, so no cut may leave the way back broken.
    expect_one_build(folder, builds);
    EXPECT_EQ(load_install_index(folder).build, "b2");
    ADD_FAILURE() << "the rollback was refused: " << rolled.error().chain();
  };
  cut_everywhere(copy_installed, m2, builds, 1, 0, 1, roll_back);
}

// A rollback moves the older build's files back one by one, so it makes the folders that
// went with the newer build, several levels deep, beside a folder it only fills. Cut
// at each of its changes, the folder recovers to one whole build, and a rollback after
// a cut that left the newer one still goes back; one that ran to its end stays back.
TEST_F(PowerCut, RollbackBringingBackNestedFoldersRecoversToOneBuild) {
  BuildFiles one = build_one();
  one["gone/p/q/r.txt"] = "three folders down, only in the first build";
  one["gone/p/s.txt"] = "beside them";
  one["deep/a/b/old/t.txt"] = "a new folder inside a kept one";
  BuildFiles two = build_two(one);
  for (const char* path : {"gone/p/q/r.txt", "gone/p/s.txt", "deep/a/b/old/t.txt"}) {
    two.erase(path);
  }
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two);
  Path installed = dir / "installed";
  ASSERT_TRUE(install(installed, m1).ok());
  ASSERT_TRUE(install(installed, m2).ok());
  // The update leaves the folders it emptied; the player tidied them away since.
  std::filesystem::remove_all(installed / "gone");
  std::filesystem::remove_all(installed / "deep/a/b/old");
  auto copy_installed = [&](const Path& folder) { copy_with_times(installed, folder); };
  const Builds builds = {{"b1", one}, {"b2", two}};
  PowerCutFileSystem calm(dir / "calm");
  ScopedFileSystem use_calm(calm);
  bool finished = false;
  int at = 1;
  for (; !finished && at < 10000; ++at) {
    SCOPED_TRACE("power cut at change " + std::to_string(at));
    Path folder = dir / ("cut" + std::to_string(at));
    copy_installed(folder);
    (void)calm.sync_volume(dir.path());
    {
      PowerCutFileSystem power(dir / "scratch");
      ScopedFileSystem use(power);
      power.cut_at(at);
      Status rolled_back = rollback_folder(folder);
      finished = !power.cut();
      // Done uncut: the next run's flushes (its index in `.launcher`) reach the disk before
      // the power fails, and what the rollback left unflushed must not matter then.
      if (finished) {
        EXPECT_TRUE(rolled_back.ok()) << rolled_back.error().chain();
        power.cut_at(0);
        Result<InstallSummary> next = install(folder, m1);
        EXPECT_TRUE(next.ok()) << next.error().chain();
      }
      power.power_back();
    }
    ASSERT_TRUE(recover_install_folder(folder).ok());
    expect_one_build(folder, builds);
    if (finished) {
      EXPECT_EQ(load_install_index(folder).build, "b1") << "lost when done";
    } else if (load_install_index(folder).build == "b2") {
      Status again = rollback_folder(folder);
      ASSERT_TRUE(again.ok()) << again.error().chain();
      expect_one_build(folder, builds);
      EXPECT_EQ(load_install_index(folder).build, "b1");
    }
    std::filesystem::remove_all(folder);
    (void)calm.sync_volume(dir.path());
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(at, 20);
}

// Over 512 files whose first chunk they all share, so that they are all open at once
// while it is written (past 512 the engine closes them early), and over 256 small files
// (flushed with one flush of the volume), in twenty folders two levels down. The cut
// points are tried in parts, each a test of its own. A cut after the swap journal leaves
// a build that the next install resumes, which costs more: the last quarter, the swap's,
// comes in shorter parts.
constexpr int kStagingParts = 40;
constexpr int kSwapParts = 20;
constexpr int kManyParts = kStagingParts + kSwapParts;

// The changes before part `part` of the `changes` of the install.
int changes_before_part(int part, int changes) {
  const int staging = changes * 3 / 4;
  if (part <= kStagingParts) return part * staging / kStagingParts;
  return staging + (part - kStagingParts) * (changes - staging) / kSwapParts;
}

class ManyFilesPowerCut : public PowerCut, public ::testing::WithParamInterface<int> {
 protected:
  static BuildFiles many_files() {
    BuildFiles files;
    const std::string shared(64, 's');
    for (int i = 0; i < 520; ++i) {
      char path[64];
      std::snprintf(path, sizeof path, "assets/d%02d/f%03d.txt", i % 20, i);
      files[path] = shared + "file " + std::to_string(i);
    }
    files["deep/a/b/c/d.txt"] = "four folders down";
    return files;
  }
};

TEST_P(ManyFilesPowerCut, FirstInstallRecoversToNothingOrTheWholeBuild) {
  BuildFiles many = many_files();
  Manifest manifest = content->publish_in_chunks_of(64, "many", many);
  const Prepare nothing = empty_folder;
  const int changes = count_changes(nothing, manifest);
  ASSERT_GT(changes, 520 * 3);
  const int part = GetParam();
  const int first = 1 + changes_before_part(part, changes);
  const int last = part + 1 == kManyParts ? 0 : changes_before_part(part + 1, changes);
  // Most cuts fall while files are staged and leave nothing installed: a full install
  // after each of those would only repeat one another.
  cut_everywhere(nothing, manifest, {{"many", many}}, first, last, 25);
}

INSTANTIATE_TEST_SUITE_P(Parts, ManyFilesPowerCut, ::testing::Range(0, kManyParts));

}  // namespace
}  // namespace hd
