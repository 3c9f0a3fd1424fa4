/*
 * Runs the file helpers against real temporary folders: capped reads, atomic replacement, path
 * joining, SHA-256 digests and zstd patches. Where a failing disk is needed, a fault-injecting
 * file system is put in place for one scope, and the test then checks both the error and what was
 * left on disk. The patch tests make a patch from old and new content, apply it to the old file
 * and compare the rebuilt file byte for byte.
 */
#include "files/file_utils.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cerrno>
#include <random>

#include "files/sha256.h"
#include "support/fault_file_system.h"
#include "support/memory_content.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::random_bytes;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(ReadFile, StopsAtItsSizeCap) {
  TempDir dir;
  write_text(dir / "four", "1234");
  // The cap is inclusive: four bytes pass a cap of 4 and fail a cap of 3.
  EXPECT_EQ(read_file(dir / "four", 4).value(), "1234");
  Result<std::string> over = read_file(dir / "four", 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), (dir / "four").string() + " is larger than 3 bytes");
  // A file without end is not read until memory runs out: a special file is not read at
  // all, so that neither it nor a FIFO can hold the reader.
  Result<std::string> endless = read_file("/dev/zero", 1 << 20);
  ASSERT_FALSE(endless.ok());
  ASSERT_NE(endless.error().find<IoError>(), nullptr);
  EXPECT_EQ(endless.error().find<IoError>()->code, EINVAL);
}

TEST(WriteFileAtomic, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  Path target = dir / "a/b/launcher-settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  ASSERT_TRUE(write_file_atomic(target, "second").ok());
  EXPECT_EQ(read_text(target), "second");
  // Exactly one entry in the folder means that neither write left its temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteFileAtomic, ControlCharactersOfThePathAreEscapedInTheMessage) {
  TempDir dir;
  write_text(dir / "blocker", "a file where a folder should be");
  // A folder cannot be made below a regular file, so the first step fails. Its message names the
  // parent folder and shows the newline as \x0a and the escape character as \x1b, so a path cannot
  // break a log line or steer a terminal.
  Status status = write_file_atomic(dir / "blocker" / "line\nbreak\x1b[2J" / "f.json", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "create " + (dir / "blocker").string() + "/line\\x0abreak\\x1b[2J");
}

TEST(WriteFileAtomic, TemporaryNames) {
  // Only the last extension is replaced, so "x.y.json" keeps "x.y", and a name without one simply
  // gains the suffix. The file stays in the target's folder because a rename is atomic only within
  // one file system.
  EXPECT_EQ(atomic_temp_path("/d/install.json", 4242), Path("/d/install.tmp4242"));
  EXPECT_EQ(atomic_temp_path("/d/launcher-settings.json", 4242),
            Path("/d/launcher-settings.tmp4242"));
  EXPECT_EQ(atomic_temp_path("/d/token", 4242), Path("/d/token.tmp4242"));
  EXPECT_EQ(atomic_temp_path("/d/x.y.json", 4242), Path("/d/x.y.tmp4242"));
}

TEST(WriteFileAtomic, SyncsBeforeRenameAndReportsEachStep) {
  struct Case {
    FsOp op;
    const char* context_start;
  };
  // One case for each step that can fail, in the order of the work. The prefix tells which step it
  // was: opening, appending and syncing all report as "write".
  const Case cases[] = {{FsOp::CreateDirectories, "create "},
                        {FsOp::OpenWrite, "write "},
                        {FsOp::Append, "write "},
                        {FsOp::Sync, "write "},
                        {FsOp::Rename, "replace "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    TempDir dir;
    Path target = dir / "state/install.json";
    // The old content is written before the faults are switched on, so the setup itself cannot
    // fail.
    write_text(target, "old");
    FaultFileSystem faults;
    faults.fail_all(c.op, ENOSPC);
    // Declared after faults, so it is destroyed first and the file system in use never refers to a
    // dead object.
    ScopedFileSystem use(faults);
    Status status = write_file_atomic(target, "new");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message().rfind(c.context_start, 0), 0u) << status.error().chain();
    ASSERT_NE(status.error().find<IoError>(), nullptr);
    EXPECT_EQ(status.error().find<IoError>()->code, ENOSPC);
    // Whichever step fails, the old file must survive whole. For the Sync case this also proves
    // the order: had the rename come first, the target would already read "new".
    EXPECT_EQ(read_text(target), "old");
  }
  // The file is forced to disk before it is renamed into place.
  TempDir dir;
  FaultFileSystem counting;
  ScopedFileSystem use(counting);
  ASSERT_TRUE(write_file_atomic(dir / "f.json", "x").ok());
  EXPECT_EQ(counting.count(FsOp::Sync), 1);
  // Syncing the folder makes the rename itself last through a crash; syncing the file covers only
  // its content.
  EXPECT_EQ(counting.count(FsOp::SyncDirectory), 1);
}

TEST(JoinRelative, PiecesAndSeparators) {
  struct Case {
    const char* relative;
    const char* joined;
  };
  // Empty pieces between separators vanish, but a trailing separator stays, and an empty relative
  // path leaves just the base with one.
  const Case cases[] = {{"a/b", "/games/x/a/b"},
                        {"a//b", "/games/x/a/b"},
                        {"a/", "/games/x/a/"},
                        {"", "/games/x/"},
                        {"f.pak", "/games/x/f.pak"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // Compares strings because std::filesystem paths compare by element and would treat "a//b" and
    // "a/b" as equal.
    EXPECT_EQ(join_relative("/games/x", c.relative).string(), c.joined);
  }
  EXPECT_EQ(join_relative("/games/x/", "a").string(), "/games/x/a");
}

TEST(Sha256File, DigestsAndErrors) {
  TempDir dir;
  write_text(dir / "empty", "");
  auto empty = sha256_file(dir / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 3145745 bytes is an odd number, so reading in blocks of any even size ends with a partial
  // block.
  std::string big(3 * 1048576 + 17, 'q');
  write_text(dir / "big", big);
  EXPECT_EQ(*sha256_file(dir / "big"), sha256_hex(big));
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().find<IoError>()->code, ENOENT);
}

TEST(DigestText, Form) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_digest_text(sha256_hex("abc")));
  // Upper-case hex is refused although it names the same digest, so digests can be compared as
  // plain text.
  EXPECT_FALSE(is_digest_text("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(is_digest_text("abc"));
}

TEST(ApplyPatch, RebuildsTheNewFile) {
  TempDir dir;
  std::string old_content = random_bytes(3 << 20, 1);
  std::string new_content =
      old_content.substr(0, 1 << 20) + random_bytes(4096, 2) + old_content.substr(1 << 20);
  write_text(dir / "old.pak", old_content);
  std::string patch = testing::zstd_patch(old_content, new_content);
  // Random bytes hardly compress, so a patch this small for a file of over 3 MiB shows that it
  // refers to the old content and holds little beyond the 4096 inserted bytes.
  EXPECT_LT(patch.size(), 64u * 1024);
  // The folders of the output path do not exist yet; applying the patch has to create them.
  Status status = apply_patch(dir / "old.pak", patch, dir / "staging/new/new.pak");
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(read_text(dir / "staging/new/new.pak"), new_content);
}

TEST(ApplyPatch, PatchFromTheZstdCommandLine) {
  TempDir dir;
  std::string old_content = random_bytes(1 << 20, 3);
  // The new bytes go in front, so the whole old content moves by 1000 bytes and has to be found at
  // another offset.
  std::string new_content = random_bytes(1000, 4) + old_content;
  write_text(dir / "old", old_content);
  write_text(dir / "new", new_content);
  std::string command = "zstd -q -f --patch-from=" + (dir / "old").string() + " " +
                        (dir / "new").string() + " -o " + (dir / "patch.zst").string();
  // Any non-zero result skips the test, so machines without the tool do not report a failure.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "zstd command line not available";
  Status status = apply_patch(dir / "old", read_text(dir / "patch.zst"), dir / "rebuilt");
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(read_text(dir / "rebuilt"), new_content);
}

TEST(ApplyPatch, Failures) {
  TempDir dir;
  std::string old_content = random_bytes(100000, 5);
  write_text(dir / "old", old_content);
  std::string patch = testing::zstd_patch(old_content, old_content + "tail");

  Status empty = apply_patch(dir / "old", "", dir / "empty-out");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "incomplete frame");
  // The output is created before the patch is decoded, so a failed patch can leave a file behind.
  // The caller must not take its existence for success.
  EXPECT_TRUE(std::filesystem::exists(dir / "empty-out"));

  Status cut = apply_patch(dir / "old", patch.substr(0, patch.size() - 3), dir / "cut-out");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "incomplete frame");

  Status garbage = apply_patch(dir / "old", "not a zstd frame at all", dir / "garbage-out");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message(), "Unknown frame descriptor");

  Status missing = apply_patch(dir / "absent", patch, dir / "never");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().find<IoError>()->code, ENOENT);
  // The old file is opened before the output is created, so a missing one leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST(ApplyPatch, LaterFramesDecodeWithoutPrefix) {
  TempDir dir;
  std::string old_content = random_bytes(50000, 6);
  write_text(dir / "old", old_content);
  // zstd applies a referenced prefix to one frame only, so the second frame is compressed on its
  // own. The decoder must carry on after the first frame and append what follows.
  std::string first = testing::zstd_patch(old_content, old_content.substr(100));
  std::string second(ZSTD_compressBound(5), '\0');
  // The buffer starts at the worst-case size and is then cut to the length actually written;
  // leftover zero bytes would be read as another frame.
  second.resize(ZSTD_compress(second.data(), second.size(), "tail!", 5, 3));
  Status status = apply_patch(dir / "old", first + second, dir / "out");
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(read_text(dir / "out"), old_content.substr(100) + "tail!");
}

}  // namespace
}  // namespace hd
