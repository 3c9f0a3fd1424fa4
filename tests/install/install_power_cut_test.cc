// The power fails at every changing file operation of an install in turn, and whatever
// was not flushed by then is lost. After the recovery the next start does, the folder
// holds exactly one build, the one its index names; the next install then finishes.
#include <gtest/gtest.h>

#include <string>

#include "files/file_utils.h"
#include "install/folder_fixture.h"
#include "install/folder_lock.h"
#include "install/install_index.h"
#include "install/install_layout.h"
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

class InstallPowerCut : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<MemoryContent> content = std::make_shared<MemoryContent>();

  Result<InstallSummary> install(const Path& folder, const Manifest& manifest) {
    return run_install(folder, content, nullptr, manifest, std::make_shared<InstallControl>(),
                       VerifyFiles::No);
  }

  // The folder holds one whole build and the index names it and records it truly: the
  // build `before` started from (nothing, when empty) or `after`.
  static void expect_one_build(const Path& folder,
                               const std::map<std::string, BuildFiles>& builds) {
    InstallIndex index = load_install_index(folder);
    Tree present = read_tree(folder, kLauncherDirName);
    if (!index.build) {
      EXPECT_TRUE(present.empty()) << present.size() << " files under an empty index";
      return;
    }
    auto build = builds.find(*index.build);
    ASSERT_NE(build, builds.end()) << *index.build;
    EXPECT_EQ(present, Tree(build->second.begin(), build->second.end()))
        << "the index names " << *index.build;
    for (const auto& [path, entry] : index.files) {
      Result<FileInfo> info = file_system().stat(join_relative(folder, path), FollowLinks::Yes);
      ASSERT_TRUE(info.ok()) << path;
      EXPECT_EQ(entry.size, info->size_bytes) << path;
      EXPECT_TRUE(entry.mtime == indexed_mtime(*info)) << path;
    }
  }

  // Cuts the power at each changing operation of the install of `to`, over a folder that
  // `prepare` fills afresh each time.
  void cut_everywhere(const std::function<void(const Path&)>& prepare, const Manifest& to,
                      const std::map<std::string, BuildFiles>& builds) {
    bool finished = false;
    int at = 1;
    for (; !finished && at < 2000; ++at) {
      SCOPED_TRACE("power cut at change " + std::to_string(at));
      Path folder = dir / ("cut" + std::to_string(at));
      prepare(folder);
      {
        PowerCutFileSystem power(dir / "scratch");
        ScopedFileSystem use(power);
        power.cut_at(at);
        (void)install(folder, to);
        finished = !power.cut();
        power.power_back();
      }
      ASSERT_TRUE(recover_install_folder(folder).ok());
      expect_one_build(folder, builds);
      auto again = install(folder, to);
      ASSERT_TRUE(again.ok()) << again.error().chain();
      expect_one_build(folder, builds);
      EXPECT_EQ(load_install_index(folder).build, to.build);
      std::filesystem::remove_all(folder);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(at, 20);
  }
};

BuildFiles build_one() {
  return {{"game.bin", random_bytes(1300000, 1)},
          {"data/one.pak", random_bytes(300000, 2)},
          {"data/small.txt", "hello"},
          {"old.txt", "only in the first build"}};
}

BuildFiles build_two(BuildFiles files) {
  files["game.bin"][1000] ^= 0x44;
  files["data/one.pak"] = random_bytes(200000, 3);
  files.erase("old.txt");
  files["new/added.txt"] = "only in the second build";
  return files;
}

TEST_F(InstallPowerCut, FirstInstallRecoversToNothingOrTheWholeBuild) {
  BuildFiles one = build_one();
  Manifest m1 = content->publish("b1", one);
  cut_everywhere([](const Path&) {}, m1, {{"b1", one}});
}

TEST_F(InstallPowerCut, UpdateRecoversToExactlyTheOldBuildOrTheNew) {
  BuildFiles one = build_one();
  BuildFiles two = build_two(one);
  Manifest m1 = content->publish("b1", one);
  Manifest m2 = content->publish("b2", two);
  cut_everywhere([&](const Path& folder) { ASSERT_TRUE(install(folder, m1).ok()); }, m2,
                 {{"b1", one}, {"b2", two}});
}

}  // namespace
}  // namespace hd
