/*
 * Checks that free space can be asked for a path that does not exist yet, by recording which path
 * the file system is really asked about.
 */
#include "platform/free_space.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::TempDir;

TEST(FreeSpaceAt, MeasuresTheNearestExistingAncestor) {
  TempDir dir;
  testing::FaultFileSystem watch;
  std::vector<Path> measured;
  watch.set_rule([&](testing::FsOp op, const Path& path) {
    // The rule only listens: returning 0 lets the call go through.
    if (op == testing::FsOp::FreeSpace) measured.push_back(path);
    return 0;
  });
  ScopedFileSystem use(watch);
  Result<std::uint64_t> free = free_space_at(dir / "not/yet/there");
  ASSERT_TRUE(free.ok()) << free.error().chain();
  EXPECT_GT(*free, 0u);
  // A single entry: the missing folders below `dir` are never measured themselves.
  EXPECT_EQ(measured, std::vector<Path>{dir.path()});

  // A relative path lies below the working folder even when none of it exists.
  measured.clear();
  Result<std::uint64_t> relative = free_space_at("no-such-relative/folder");
  ASSERT_TRUE(relative.ok()) << relative.error().chain();
  EXPECT_EQ(measured, std::vector<Path>{Path(".")});
}

}  // namespace
}  // namespace hd
