/*
 * Runs whole installs into a temporary folder and checks the files, the index, the progress
 * reports and what was fetched. Builds are published to an in-memory content store, which counts
 * fetches and can be told to fail; a run reads it directly, through a wrapping source, or over
 * HTTP on loopback. The counters add up across runs, so a test that measures one run resets them
 * first, and a cancelled control is replaced before the next run. Pause tests wait for counted
 * held waits or for requests stopped at a gate, and file system wrappers record how the staged
 * files are handled.
 */
#include "install/run_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/content_download.h"
#include "install/folder_fixture.h"
#include "install/install_index.h"
#include "install/install_layout.h"
#include "support/fault_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/loopback_server.h"
#include "support/memory_content.h"
#include "support/pause_waits.h"
#include "support/random_bytes.h"
#include "support/request_gate.h"
#include "support/temp_dir.h"
#include "support/watched_source.h"

namespace hd {
namespace {

using testing::BuildFiles;
using testing::MemoryContent;
using testing::random_bytes;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class RunInstall : public ::testing::Test {
 protected:
  TempDir dir;
  Path folder = dir / "game";
  std::shared_ptr<MemoryContent> content = std::make_shared<MemoryContent>();
  std::shared_ptr<InstallControl> control = std::make_shared<InstallControl>();
  // Filled by the progress callback without a lock, so another thread may read it only while the
  // run is held.
  std::vector<InstallProgress> reports;

  // Covers the shapes a file can take: several chunks, little text, and no content at all. The
  // seeds are fixed, so repeated calls describe the same build.
  BuildFiles build_one() {
    return {{"game.bin", random_bytes(5 << 20, 1)},
            {"data/levels/one.pak", random_bytes(3 << 20, 2)},
            {"data/small.txt", "hello"},
            {"empty.dat", ""}};
  }

  // Clears the reports first, so `reports` and `phases()` describe the latest call alone. Tests
  // that need another source or callback call `run_install` themselves and leave `reports` as it
  // was.
  Result<InstallSummary> install(const Manifest& manifest, VerifyFiles verify = VerifyFiles::No) {
    reports.clear();
    return run_install(
        folder, content, [this](InstallProgress p) { reports.push_back(std::move(p)); }, manifest,
        control, verify);
  }

  // Installs build b1, then publishes b2 with one byte of the level pack changed and that
  // file patched against b1. Gives b2's files and manifest and the pack's manifest entry.
  struct PatchedUpdate {
    BuildFiles files;
    Manifest manifest;
    // Returns a reference into `manifest`, so a test can falsify the declared patch before
    // installing. It stays valid while the manifest's file and patch lists are not changed. A
    // missing file or patch throws instead of letting the test go on with nothing to check.
    Patch& patch() {
      for (ManifestFile& file : manifest.files) {
        if (file.path == "data/levels/one.pak") return file.patches.at(0);
      }
      throw std::logic_error("no level pack");
    }
  };
  PatchedUpdate install_and_publish_patched_update() {
    BuildFiles v1 = build_one();
    EXPECT_TRUE(install(content->publish("b1", v1)).ok());
    PatchedUpdate update{v1, {}};
    // XOR with a nonzero value changes the byte whatever it was, so the pack is sure to differ
    // from b1 while keeping its length.
    update.files["data/levels/one.pak"][100] ^= 0x5a;
    // The last argument hands over b1's files, from which the patches are made; without it b2
    // would offer chunks alone.
    update.manifest = content->publish("b2", update.files, "test", {{"b1", v1}});
    return update;
  }

  // Checks the listed files and ignores others in the folder, so removed files need a check of
  // their own. The bytes are compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes
  // on a mismatch.
  void expect_folder_holds(const BuildFiles& files) {
    for (const auto& [path, bytes] : files) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(std::filesystem::is_regular_file(folder / path));
      EXPECT_TRUE(read_text(folder / path) == bytes);
    }
  }

  // Joins neighbouring reports of one phase: downloading, downloading, assembling gives two
  // entries. A phase that is left and entered again shows up twice, which is how a test can tell
  // that a stage ran once.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const InstallProgress& p : reports) {
      if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
    }
    return out;
  }

  // Counts a chunk once however many files use it: a 5 MiB file and its copy add 5 MiB, not 10.
  // The sizes are those of the unpacked chunks, the same measure as the summary's `downloaded`.
  static std::uint64_t unique_chunk_bytes(const Manifest& manifest) {
    std::map<std::string, std::uint64_t> keys;
    for (const ManifestFile& f : manifest.files) {
      for (const ChunkRef& c : f.chunks) keys[c.key] = c.size;
    }
    std::uint64_t total = 0;
    for (const auto& [key, size] : keys) total += size;
    return total;
  }
};

TEST_F(RunInstall, FirstInstallDownloadsEveryChunkOnceAndSwapsIn) {
  BuildFiles files = build_one();
  files["copy.bin"] = files["game.bin"];  // the same chunks twice
  Manifest manifest = content->publish("b1", files);
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
  EXPECT_EQ(summary->build, "b1");
  // The empty file and the copy count as changed files too, although neither adds anything to the
  // download.
  EXPECT_EQ(summary->changed, files.size());
  EXPECT_EQ(summary->downloaded, unique_chunk_bytes(manifest));
  for (const std::string& path : content->fetched_paths())
    EXPECT_EQ(content->fetch_count(path), 1) << path;

  // There is no "patching" here, since nothing is installed that a patch could start from.
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "indexing", "downloading", "assembling",
                                                "finishing"}));
  EXPECT_EQ(reports.front().done_bytes, 0u);
  EXPECT_EQ(reports.back().done_bytes, reports.back().total_bytes);
  EXPECT_EQ(reports.back().files_done, files.size());
  for (const InstallProgress& p : reports) {
    EXPECT_EQ(p.build, "b1");
    EXPECT_EQ(p.files_total, files.size());
    if (p.phase == "downloading") {
      // During the download, progress is measured in fetched bytes, and in no other phase is a
      // rate given.
      EXPECT_EQ(p.done_bytes, p.downloaded_bytes);
    } else {
      EXPECT_EQ(p.bytes_per_second, 0u);
    }
  }

  InstallIndex index = load_install_index(folder);
  EXPECT_EQ(index.build, std::optional<std::string>("b1"));
  EXPECT_EQ(index.files.size(), files.size());
  // These are working places of a run. A finished install must leave none of them, or the next run
  // would find work that is already done.
  EXPECT_FALSE(std::filesystem::exists(chunks_dir(folder)));
  EXPECT_FALSE(std::filesystem::exists(staging_dir(folder)));
  EXPECT_FALSE(std::filesystem::exists(swap_journal_path(folder)));
}

TEST_F(RunInstall, NothingChangedSavesOnlyTheIndex) {
  Manifest manifest = content->publish("b1", build_one());
  ASSERT_TRUE(install(manifest).ok());
  // Drops the counts of the first install, so the zero below speaks for the second run alone.
  content->reset_counters();
  auto again = install(manifest);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->changed, 0u);
  EXPECT_EQ(again->downloaded, 0u);
  // Files left in place are not reuse: `reused` stays 0 although the whole build was already
  // there.
  EXPECT_EQ(again->reused, 0u);
  EXPECT_EQ(content->fetched_paths().size(), 0u);
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "indexing", "finishing"}));
  // Nothing was replaced, so no previous folder is made that would offer a rollback to the same
  // build.
  EXPECT_FALSE(std::filesystem::exists(previous_dir(folder)));
}

TEST_F(RunInstall, UpdateDownloadsOnlyNewChunksAndKeepsThePreviousFiles) {
  BuildFiles v1 = build_one();
  ASSERT_TRUE(install(content->publish("b1", v1)).ok());

  BuildFiles v2 = v1;
  // An insertion near the start shifts the rest; content-defined chunks still match.
  v2["game.bin"] =
      v1["game.bin"].substr(0, 1000) + random_bytes(4096, 9) + v1["game.bin"].substr(1000);
  v2.erase("data/small.txt");
  v2["added.txt"] = "new file";
  Manifest m2 = content->publish("b2", v2);
  content->reset_counters();
  auto summary = install(m2);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(v2);
  EXPECT_FALSE(std::filesystem::exists(folder / "data/small.txt"));
  EXPECT_EQ(read_text(previous_dir(folder) / "data/small.txt"), "hello");
  EXPECT_EQ(read_text(previous_dir(folder) / "game.bin"), v1["game.bin"]);
  // `game.bin` and `added.txt`. The removed `small.txt` is not counted, though it was moved to the
  // previous folder like the replaced file.
  EXPECT_EQ(summary->changed, 2u);
  // Only the chunks around the insertion and the new file's chunk travel.
  EXPECT_LE(summary->downloaded, 4u << 20);
  // The tighter of the two bounds: the new `game.bin` has 5,242,880 + 4,096 = 5,246,976 bytes, so
  // fewer than 2,623,488 may travel.
  EXPECT_LT(summary->downloaded, v2["game.bin"].size() / 2);
  EXPECT_GT(summary->reused, 0u);
}

TEST_F(RunInstall, PatchesAreUsedOnlyWhenSmallerThanTheirChunks) {
  BuildFiles v1 = build_one();
  ASSERT_TRUE(install(content->publish("b1", v1)).ok());
  BuildFiles v2 = v1;
  v2["data/levels/one.pak"][100] ^= 0x5a;  // one byte: the patch is tiny
  v2["data/small.txt"] = "hellp";          // the patch is no smaller than 5 bytes of chunks
  Manifest m2 = content->publish("b2", v2, "test", {{"b1", v1}});
  content->reset_counters();
  auto summary = install(m2);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(v2);
  // The one fetch is for the level pack; `small.txt` changed as well but came as a chunk.
  EXPECT_EQ(content->patch_fetches(), 1u);
  std::vector<std::string> seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "patching"), 1);
}

TEST_F(RunInstall, RefusedPatchesFallBackToChunks) {
  struct Case {
    const char* name;
    bool break_digest;
    bool remove_installed;
  };
  for (const Case& c :
       {Case{"wrong digest", true, false}, Case{"installed file missing", false, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    // Installs b1 anew for each case, because the folder was just cleared and a patch needs the b1
    // file as its base.
    PatchedUpdate update = install_and_publish_patched_update();
    Patch& patch = update.patch();
    // The patch itself is delivered unharmed and only its declared digest is wrong, so the refusal
    // must come from checking the fetched bytes.
    if (c.break_digest) patch.sha256 = sha256_hex("something else");
    if (c.remove_installed) std::filesystem::remove(folder / "data/levels/one.pak");
    content->reset_counters();
    auto summary = install(update.manifest);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    expect_folder_holds(update.files);
    // A wrong digest shows only after the patch has been fetched. A missing base file is known
    // beforehand, so that patch is not asked for at all.
    EXPECT_EQ(content->patch_fetches(), c.break_digest ? 1u : 0u);
    if (c.break_digest) {
      EXPECT_GE(summary->downloaded, patch.size);
    }
  }
}

TEST_F(RunInstall, StoppedRunLeavesChunksTheNextRunReuses) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  int downloaded_reports = 0;
  auto stopped = run_install(
      folder, content,
      [&](InstallProgress p) {
        // Cancels from inside the callback at the second downloading report, a point where at
        // least two chunks have been fetched, without depending on timing.
        if (p.phase == "downloading" && ++downloaded_reports == 2) control->cancel();
      },
      manifest, control, VerifyFiles::No);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is<Cancelled>());
  auto first_paths = content->fetched_paths();

  // The old control stays cancelled and would end the next run as well.
  control = std::make_shared<InstallControl>();
  auto resumed = install(manifest);
  ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
  expect_folder_holds(files);
  // The counters were not reset in between, so a count of 1 covers both runs: what the stopped run
  // stored was not fetched again.
  for (const std::string& path : content->fetched_paths())
    EXPECT_EQ(content->fetch_count(path), 1) << path;
  EXPECT_LT(resumed->downloaded, unique_chunk_bytes(manifest));
  EXPECT_GE(first_paths.size(), 2u);
}

TEST_F(RunInstall, DamagedFileIsRepairedFromItsOwnChunksFoundByScanning) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  // No index: a foreign copy of the game with one file damaged by an insertion.
  for (const auto& [path, bytes] : files) write_text(folder / path, bytes);
  // Three bytes in front shift all the rest, so no chunk lies at its listed offset any more. The
  // scan has to find chunks by content, not by position.
  write_text(folder / "game.bin", "XYZ" + files["game.bin"]);
  content->reset_counters();
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
  // The other files match the manifest as they are; without an index that has to be learned from
  // their bytes.
  EXPECT_EQ(summary->changed, 1u);
  // The first chunk (shifted by the insertion) is fetched; the rest come from the scan.
  EXPECT_LE(summary->downloaded, 4u << 20);
  EXPECT_LT(summary->downloaded, files["game.bin"].size());
}

TEST_F(RunInstall, VerifyRehashesFilesTheIndexWouldTrust) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  ASSERT_TRUE(install(manifest).ok());
  Path small = folder / "data/small.txt";
  struct stat before {};
  ::stat(small.c_str(), &before);
  write_text(small, "HELLO");
  // Puts the old times back after the rewrite. "HELLO" is as long as "hello", so neither size nor
  // modification time gives the change away, and only hashing can reveal it.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, small.c_str(), times, 0);

  auto trusted = install(manifest);
  ASSERT_TRUE(trusted.ok());
  EXPECT_EQ(trusted->changed, 0u);
  // A plain run takes the index at its word and leaves the altered file, which is the price of not
  // reading every file each time.
  EXPECT_EQ(read_text(small), "HELLO");

  auto verified = install(manifest, VerifyFiles::Yes);
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified->changed, 1u);
  EXPECT_EQ(read_text(small), "hello");
}

// A verify repairs a folder that holds the game without an index (one taken over from
// the earlier launcher, or one whose `.launcher` was lost), and refuses one that holds
// none of it, or is not there, making nothing.
TEST_F(RunInstall, VerifyRepairsWhatAFolderHoldsOfTheGameIndexOrNot) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  auto damaged_copy = [&] {
    for (const auto& [path, bytes] : files) write_text(folder / path, bytes);
    write_text(folder / "data/small.txt", "HELLO");
  };
  // Installed, then `lost` goes and a file is damaged.
  auto installed_without = [&](Path lost) {
    // `lost` is captured by value because the outer lambda's parameter is gone by the time the
    // case runs. The other captures belong to the test body and outlive the table.
    return [&, lost] {
      ASSERT_TRUE(install(manifest).ok());
      std::filesystem::remove_all(lost);
      write_text(folder / "data/small.txt", "HELLO");
    };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool repaired;
  };
  const Case cases[] = {
      {"a copy of the game, no launcher folder", damaged_copy, true},
      {"installed, the launcher folder lost", installed_without(launcher_dir(folder)), true},
      {"installed, the index lost", installed_without(install_index_path(folder)), true},
      {"one file of the game", [&] { write_text(folder / "empty.dat", ""); }, true},
      {"only the player's files", [&] { write_text(folder / "saves/slot1", "mine"); }, false},
      {"no folder", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    c.make();
    // Taken just before the verify, so a refused one can be shown to have written nothing.
    testing::Tree before = testing::read_tree(folder);
    auto verified = install(manifest, VerifyFiles::Yes);
    if (c.repaired) {
      ASSERT_TRUE(verified.ok()) << verified.error().chain();
      expect_folder_holds(files);
      EXPECT_EQ(load_install_index(folder).build, "b1");
      continue;
    }
    ASSERT_FALSE(verified.ok());
    // The refusal has its own error type, which lets a caller tell a folder without the game from
    // a failed repair.
    EXPECT_NE(verified.error().find<NotInstalled>(), nullptr) << verified.error().chain();
    EXPECT_EQ(testing::read_tree(folder), before);
    EXPECT_FALSE(std::filesystem::exists(launcher_dir(folder)));
    // An empty tree here means that there was no folder, and the refused verify must not create
    // one; the folder with the player's save must still be there.
    EXPECT_EQ(std::filesystem::exists(folder), !before.empty());
  }
}

TEST_F(RunInstall, FolderAtAFilePathIsRebuiltWithoutHashing) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  // A folder, and not an empty one, sits where a file belongs. It cannot be opened and hashed as a
  // file, and it has to give way when the new file is swapped in.
  std::filesystem::create_directories(folder / "data/small.txt/inner");
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
}

TEST_F(RunInstall, WrongFileDigestIsCorruptNamingThePath) {
  Manifest manifest = content->publish("b1", build_one());
  for (ManifestFile& f : manifest.files) {
    // The chunks stay right and only the digest of the whole file is wrong, so each piece passes
    // its own check and the fault shows once the file is complete.
    if (f.path == "data/levels/one.pak") f.sha256 = sha256_hex("not it");
  }
  auto result = install(manifest);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().find<Corrupt>(), nullptr);
  EXPECT_EQ(result.error().message(), "data/levels/one.pak did not check out");
  EXPECT_TRUE(std::filesystem::exists(staging_dir(folder) / "data/levels/one.pak"));
  // One bad file holds back the whole swap: `game.bin` was fine but must not appear, or the folder
  // would hold part of a build.
  EXPECT_FALSE(std::filesystem::exists(folder / "game.bin"));
}

TEST_F(RunInstall, ControlCharactersOfAPathAreEscapedInTheCorruptMessage) {
  // The name holds an escape character and a line break, which could clear a terminal or split a
  // log line if printed raw.
  Manifest manifest = content->publish("b1", {{"odd\x1b[2J\nname.txt", "content"}});
  manifest.files[0].sha256 = sha256_hex("not it");
  auto result = install(manifest);
  ASSERT_FALSE(result.ok());
  // Each control character turns into a backslash, an x and two hex digits: the line break, 10,
  // becomes \x0a. Printable characters, such as the "[2J" in between, stay as they are.
  EXPECT_EQ(result.error().message(), "odd\\x1b[2J\\x0aname.txt did not check out");
}

TEST_F(RunInstall, OneFailingDownloadEndsTheRunAfterTheOthersAreStored) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  const ChunkRef& victim = manifest.files[0].chunks[0];
  content->fail_path(chunk_object_path(victim.key), "connection reset");
  auto failed = install(manifest);
  ASSERT_FALSE(failed.ok());
  // The store's message must arrive unchanged, not hidden behind a general one about the download
  // stage.
  EXPECT_EQ(failed.error().message(), "connection reset");
  // Every other chunk was stored, in its staged file: the next run fetches only the one
  // that failed. No chunk folder is made for them.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(chunks_dir(folder))));

  content->clear_failures();
  content->reset_counters();
  auto resumed = install(manifest);
  ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
  expect_folder_holds(files);
  // The counters were reset after the failed run, so this set holds the second run's requests
  // alone.
  EXPECT_EQ(content->fetched_paths(), (std::set<std::string>{chunk_object_path(victim.key)}));
}

TEST_F(RunInstall, WrongOldChunkFileIsDeletedAndItsChunkFetched) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  const ChunkRef chunk = manifest.files[0].chunks[0];
  // The file has the name of a real chunk but other bytes, so a run that went by the name would
  // build a damaged file.
  write_text(chunks_dir(folder) / chunk.key, "not the chunk");
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
  EXPECT_EQ(content->fetch_count(chunk_object_path(chunk.key)), 1);
}

// Chunks whose local copies prove wrong only once the files are put together are fetched
// then; such a fetch waits out a pause like any download.
TEST_F(RunInstall, APauseHoldsTheFetchesOfChunksWhoseCopiesProveWrong) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  // One file, put together on one worker: its fetches come one after another.
  BuildFiles files = {{"game.bin", random_bytes(5 << 20, 1)}};
  Manifest manifest = content->publish("b1", files);
  const ManifestFile& file = manifest.files[0];
  // With three chunks or more, fetches are still to come after the first one, so the pause has
  // something to hold.
  ASSERT_GE(file.chunks.size(), 3u);
  // Every chunk seems to be present, so the need to fetch appears only when the copies are read
  // during assembly.
  for (const ChunkRef& chunk : file.chunks) write_text(chunks_dir(folder) / chunk.key, "not it");
  // The player presses Pause as the first of them sets off.
  std::atomic<int> starts{0};
  std::atomic<int> starts_while_paused{0};
  auto source = std::make_shared<testing::WatchedSource>(content, [&] {
    // The first start sets the pause itself, which leaves no gap between the fetch and the pause.
    // Any start after that while the pause is on is counted as an error.
    if (starts++ == 0) {
      control->set_paused(true);
    } else if (control->paused()) {
      ++starts_while_paused;
    }
  });
  auto run = std::async(std::launch::async, [&] {
    return run_install(folder, source, nullptr, manifest, control, VerifyFiles::No);
  });
  // Three held waits show that the run has kept waiting under the pause and has not merely been
  // slow to reach its next fetch.
  EXPECT_TRUE(testing::wait_held_waits(*control, 3, std::chrono::seconds(30)));
  EXPECT_EQ(starts_while_paused.load(), 0);
  EXPECT_EQ(starts.load(), 1);
  // Has to come before `run.get()`, which would otherwise wait for a run that is still held.
  control->set_paused(false);
  auto summary = run.get();
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
}

TEST_F(RunInstall, AChunkFolderAnEarlierVersionLeftIsReadThenRemoved) {
  BuildFiles files = build_one();
  Manifest manifest = content->publish("b1", files);
  const ManifestFile& file = manifest.files[0];
  const ChunkRef chunk = file.chunks[0];
  // A file's first chunk is its first `chunk.size` bytes, so this is a proper copy under the right
  // name.
  write_text(chunks_dir(folder) / chunk.key, files.at(file.path).substr(0, chunk.size));
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
  EXPECT_EQ(content->fetch_count(chunk_object_path(chunk.key)), 0);
  // `symlink_status` does not follow links, so even a dangling link in that place would count as
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(chunks_dir(folder))));
}

TEST_F(RunInstall, PauseHoldsAndStopWhilePausedEndsPromptly) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  Manifest manifest = content->publish("b1", build_one());
  // Set before the run starts, so the run meets the pause at its first check.
  control->set_paused(true);
  std::size_t reported_at_stop = 0;
  std::thread stopper([this, &reported_at_stop] {
    // The second held wait shows that the run is standing still, so the size of `reports` can be
    // read from this thread.
    EXPECT_TRUE(testing::wait_held_waits(*control, 2, std::chrono::seconds(30)));
    reported_at_stop = reports.size();
    EXPECT_TRUE(reported_at_stop <= 1u);  // held at the first control check
    // The pause is never lifted: the stop alone has to end the wait, or `install` would not
    // return.
    control->cancel();
  });
  auto result = install(manifest);
  // Joined before `reported_at_stop` is read, as the other thread writes it.
  stopper.join();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is<Cancelled>());
  // The stop wakes the held wait (PauseSignal's tests) and ends the run there: nothing
  // more is reported or fetched.
  EXPECT_EQ(reports.size(), reported_at_stop);
  EXPECT_EQ(content->chunk_fetches(), 0u);
}

// The published objects over HTTP on loopback, through the content download the launcher
// uses; every request passes `gate` first.
std::shared_ptr<DownloadContext> loopback_source(testing::LoopbackServer& server,
                                                 std::shared_ptr<MemoryContent> content,
                                                 testing::RequestGate& gate) {
  // The part of the path after `/games/sf/` is the object's name in the store. The handler shares
  // ownership of the content but holds the gate by reference, so the gate must outlive the server.
  server.route("GET", "/games/sf/(.*)", [content, &gate](const testing::ServerRequest& r) {
    gate.pass();
    Result<std::string> bytes = content->serve(r.captures[0]);
    return bytes.ok() ? testing::ServerReply(200, *bytes, "application/octet-stream")
                      : testing::ServerReply(404, "");
  });
  auto source =
      std::make_shared<DownloadContext>(ApiClient(server.url(), std::nullopt), "sf", "live",
                                        server.url() + "/games/sf/manifests/b1", "token");
  // Shortens the wait before a retry, so a repeated request does not slow the tests down.
  source->set_retry_wait_for_testing(std::chrono::milliseconds(20));
  return source;
}

// A run on a thread of its own, recording its reports; however the test ends, it is let
// go (the gate opened, the pause lifted) and joined.
class RunOnAThread {
 public:
  RunOnAThread(const Path& folder, std::shared_ptr<DownloadSource> source, const Manifest& manifest,
               std::shared_ptr<InstallControl> control, testing::RequestGate& gate)
      : control_(control), gate_(gate) {
    // Copies the arguments, because the constructor returns while the thread still needs them. The
    // thread starts in the constructor body, after all members exist, since the callback uses the
    // mutex and the list at once.
    thread_ = std::thread([=, this] {
      auto progress = [this](InstallProgress p) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(p));
      };
      Result<InstallSummary> result =
          run_install(folder, source, progress, manifest, control, VerifyFiles::No);
      std::lock_guard lock(mutex_);
      // Stored under the lock that `wait_for_end` holds while it tests for a result, so the
      // notification cannot slip in between its test and its sleep.
      result_.emplace(std::move(result));
      ended_.notify_all();
    });
  }
  ~RunOnAThread() {
    // The gate and the pause have to be released before the join: a run held by either would never
    // end, and a failed assertion would turn into a hang.
    gate_.open();
    control_->set_paused(false);
    thread_.join();
  }

  // Whether the run has ended by itself within `timeout`.
  bool wait_for_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a run that has already ended gives true at once.
    // On a timeout the answer is false and there is still no result to read.
    return ended_.wait_for(lock, timeout, [this] { return result_.has_value(); });
  }
  // After `wait_for_end`.
  const Result<InstallSummary>& result() const { return *result_; }
  std::vector<InstallProgress> reports() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The reports so far, the bytes they count, and the requests that reached the server.
  std::tuple<std::size_t, std::uint64_t, std::size_t> standing() {
    std::lock_guard lock(mutex_);
    return {seen_.size(), seen_.empty() ? 0 : seen_.back().downloaded_bytes, gate_.arrivals()};
  }

 private:
  std::shared_ptr<InstallControl> control_;
  testing::RequestGate& gate_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<InstallProgress> seen_;
  std::optional<Result<InstallSummary>> result_;
  std::thread thread_;
};

class PauseInFlight : public RunInstall {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can take `source` and
    // `manifest` as given.
    HD_SKIP_WITHOUT_PAUSE_WAITS();
    files = {{"a.bin", random_bytes(10 << 20, 21)}, {"b.bin", random_bytes(6 << 20, 22)}};
    manifest = content->publish("b1", files);
    source = loopback_source(server, content, gate);
  }

  // Starts a run and pauses it while eight transfers are in flight, held at the server.
  std::unique_ptr<RunOnAThread> RunPausedInFlight() {
    auto run = std::make_unique<RunOnAThread>(folder, source, manifest, control, gate);
    // The pause must not come before eight requests have reached the server, or fewer transfers
    // would be in flight when it takes hold.
    EXPECT_TRUE(gate.wait_for_arrivals(8, std::chrono::seconds(30)));
    control->set_paused(true);
    // Setting the pause does not stop the run at that instant. The first held wait shows that it
    // has taken effect, and the tests count from there.
    EXPECT_TRUE(testing::wait_held_waits(*control, 1, std::chrono::seconds(30)));
    return run;
  }

  BuildFiles files;
  Manifest manifest;
  // Declared before the server and so destroyed after it: the server's handlers refer to this
  // gate.
  testing::RequestGate gate;
  testing::LoopbackServer server;
  std::shared_ptr<DownloadContext> source;
};

TEST_F(PauseInFlight, TheTransfersHoldAndTheRunGoesOnFromThere) {
  // What a run without a pause fetches.
  gate.open();
  // Uses another folder and its own control, so this measuring run leaves neither files nor state
  // to the paused one.
  ASSERT_TRUE(run_install(dir / "unpaused", source, nullptr, manifest,
                          std::make_shared<InstallControl>(), VerifyFiles::No)
                  .ok());
  std::uint64_t unpaused_bytes = content->fetched_bytes();
  std::uint64_t unpaused_fetches = content->chunk_fetches();
  // With eight chunks or fewer, all would be in flight at the pause, and no later start could be
  // seen to be held back.
  ASSERT_GT(unpaused_fetches, 8u);
  content->reset_counters();
  // The measuring run needed the gate open; closed again, it stops the next run's requests at the
  // server.
  gate.close();

  std::unique_ptr<RunOnAThread> run = RunPausedInFlight();
  auto held = run->standing();
  EXPECT_EQ(std::get<2>(held), 8u);
  // Their replies go out now; for three more pause steps nothing is counted or reported,
  // and no request starts.
  gate.open();
  // Counted from the present number, because held waits have been adding up since the pause began.
  ASSERT_TRUE(testing::wait_held_waits(*control, testing::held_waits(*control) + 3,
                                       std::chrono::seconds(30)));
  // Compares reports, counted bytes and requests at once: the replies have arrived, yet none of
  // them may show before the pause ends.
  EXPECT_EQ(run->standing(), held);

  control->set_paused(false);
  ASSERT_TRUE(run->wait_for_end(std::chrono::seconds(30)));
  ASSERT_TRUE(run->result().ok()) << run->result().error().chain();
  expect_folder_holds(files);
  EXPECT_EQ(run->result()->downloaded, unique_chunk_bytes(manifest));
  // Equal bytes and equal fetches mean that the held transfers were used as they arrived, not
  // dropped and requested again.
  EXPECT_EQ(content->fetched_bytes(), unpaused_bytes);
  EXPECT_EQ(content->chunk_fetches(), unpaused_fetches);
  for (const std::string& path : content->fetched_paths())
    EXPECT_EQ(content->fetch_count(path), 1) << path;
  std::uint64_t counted = 0;
  for (const InstallProgress& p : run->reports()) {
    if (p.phase != "downloading") continue;
    // Strictly greater: a downloading report that adds nothing, or one that falls back after the
    // pause, fails here.
    EXPECT_GT(p.downloaded_bytes, counted);
    counted = p.downloaded_bytes;
  }
  EXPECT_EQ(counted, unique_chunk_bytes(manifest));
}

TEST_F(PauseInFlight, AStopLetsTheHeldTransfersFinishAndEndsTheRun) {
  std::unique_ptr<RunOnAThread> run = RunPausedInFlight();
  // The pause stays set, as a caller may leave it.
  control->cancel();
  // Opened after the stop is set, so a ninth request would show that the run had gone on in spite
  // of it.
  gate.open();
  ASSERT_TRUE(run->wait_for_end(std::chrono::seconds(30)));
  EXPECT_TRUE(run->result().error().is<Cancelled>());
  // Exactly the eight that were in flight: the replies are taken in, but no new transfer follows.
  EXPECT_EQ(content->chunk_fetches(), 8u);

  // The next run fetches only what the stopped one had not.
  std::uint64_t chunks = 0;
  std::set<std::string> keys;
  for (const ManifestFile& file : manifest.files) {
    // `insert` tells whether the key is new, so a chunk used in several places counts once, as it
    // is fetched once.
    for (const ChunkRef& chunk : file.chunks) chunks += keys.insert(chunk.key).second ? 1 : 0;
  }
  content->reset_counters();
  // Takes a new control, since the old one is still both cancelled and paused.
  auto resumed = run_install(folder, source, nullptr, manifest, std::make_shared<InstallControl>(),
                             VerifyFiles::No);
  ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
  expect_folder_holds(files);
  // The eight chunks that arrived after the stop were stored too, so only the others are left to
  // fetch.
  EXPECT_EQ(content->chunk_fetches(), chunks - 8);
}

TEST_F(RunInstall, BandwidthLimitHoldsTheStageToItsRate) {
  BuildFiles files = {{"a.bin", random_bytes(3 << 20, 4)}, {"b.bin", random_bytes(1 << 20, 5)}};
  Manifest manifest = content->publish("b1", files);
  std::uint64_t bytes = unique_chunk_bytes(manifest);
  // The two files hold 4 MiB, so the limit is at most 4,194,304 bytes a second. Under it a report
  // of 1 MiB stored can come no sooner than a quarter of a second into the stage.
  control->limit = bytes;  // one second for the whole stage
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  // A chunk is stored only once the stage's schedule has reached it, so the rate of each
  // report (the bytes stored over the time since the stage began) stays within the
  // limit; unheld, these chunks from memory come at many times the rate.
  std::size_t downloading = 0;
  for (const InstallProgress& p : reports) {
    if (p.phase != "downloading") continue;
    ++downloading;
    EXPECT_LE(p.bytes_per_second, bytes) << "at " << p.downloaded_bytes << " bytes";
  }
  // One report for each fetched chunk, so the loop above has seen the rate at every step and did
  // not pass for lack of reports.
  EXPECT_EQ(downloading, content->chunk_fetches());
}

TEST_F(RunInstall, TemporaryFilesOfAKilledWriteAreClearedAtTheNextRun) {
  Manifest manifest = content->publish("b1", build_one());
  ASSERT_TRUE(install(manifest).ok());
  Path index_temp = atomic_temp_path(install_index_path(folder), 31337);
  Path journal_temp = atomic_temp_path(swap_journal_path(folder), 31338);
  // The three leftovers hold half an index, nothing and a single brace, as writes cut off part-way
  // would. The manifest does not change, so they have to go even in a run that installs nothing.
  write_text(index_temp, "{\"build\":\"b");
  Path stamp_temp = atomic_temp_path(install_stamp_path(folder), 31339);
  write_text(journal_temp, "");
  write_text(stamp_temp, "{");
  ASSERT_TRUE(install(manifest).ok());
  EXPECT_FALSE(std::filesystem::exists(index_temp));
  EXPECT_FALSE(std::filesystem::exists(journal_temp));
  EXPECT_FALSE(std::filesystem::exists(stamp_temp));
}

TEST_F(RunInstall, EntriesNamingOneFileAreBuiltAsIfOneAtATime) {
  struct Case {
    const char* name;
    const char* earlier;
    const char* later;
  };
  const Case cases[] = {{"the same path twice", "sub/f.bin", "sub/f.bin"},
                        {"a doubled slash", "sub/f.bin", "sub//f.bin"},
                        {"a dot piece", "sub/./f.bin", "sub/f.bin"},
                        {"a dot piece later", "sub/f.bin", "./sub/./f.bin"}};
  const std::string earlier_bytes = random_bytes(3 << 20, 21);
  // Shorter than the earlier file by design: 2,097,929 bytes against 3,145,728. Had the later one
  // been written over the earlier without cutting it, the old tail would remain and the comparison
  // would fail.
  const std::string later_bytes = random_bytes((2 << 20) + 777, 22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    Manifest manifest = content->publish("b1", {{"keep.txt", "kept"}, {"x", earlier_bytes}});
    // Published to put the later file's chunks in the store and to get a ready manifest entry; the
    // build itself is not installed.
    Manifest other = content->publish("bx", {{"y", later_bytes}});
    // Relies on the entries being in name order, with `keep.txt` first and `x` second.
    ManifestFile earlier = manifest.files[1];
    earlier.path = c.earlier;
    ManifestFile later = other.files[0];
    later.path = c.later;
    manifest.files = {manifest.files[0], earlier, later};

    // Runs a plain install, a verify and a plain run again. The same file must win each time,
    // whether the folder is new, hashed again or known from the index.
    for (VerifyFiles verify : {VerifyFiles::No, VerifyFiles::Yes, VerifyFiles::No}) {
      auto summary = install(manifest, verify);
      ASSERT_TRUE(summary.ok()) << summary.error().chain();
      EXPECT_TRUE(read_text(folder / "sub/f.bin") == later_bytes);
      EXPECT_EQ(read_text(folder / "keep.txt"), "kept");
      InstallIndex index = load_install_index(folder);
      // The index keeps the later entry's spelling exactly as the manifest gives it, even
      // "./sub/./f.bin", and holds no second entry for the same file.
      ASSERT_EQ(index.files.count(c.later), 1u);
      EXPECT_EQ(index.files.at(c.later).sha256, later.sha256);
      if (std::string(c.earlier) != c.later) {
        EXPECT_EQ(index.files.count(c.earlier), 0u);
      }
    }
    // Once built, nothing is rebuilt: the earlier entry is not taken for a damaged file.
    auto again = install(manifest, VerifyFiles::Yes);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->changed, 0u);
  }
}

TEST_F(RunInstall, AnUpdateToAnAliasOfAPathKeepsTheFile) {
  BuildFiles v1 = build_one();
  ASSERT_TRUE(install(content->publish("b1", v1)).ok());
  BuildFiles v2 = v1;
  v2.erase("data/small.txt");
  // Compared as text, `data/small.txt` has left the build and a new path has come. Both name one
  // file, so removing the old path after the swap would delete the new contents.
  v2["data//small.txt"] = "hello again";
  auto summary = install(content->publish("b2", v2));
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_EQ(read_text(folder / "data/small.txt"), "hello again");
}

TEST_F(RunInstall, ManyFilesInFoldersWithDotPiecesInstallAtOnce) {
  BuildFiles files;
  for (int i = 0; i < 200; ++i) {
    // The 200 files share 15 folders, so many of them need the same folder at about the same time.
    // File 7 has the path `sub/./d1/./e2/f7.bin`, which is `sub/d1/e2/f7.bin` on disk.
    files["sub/./d" + std::to_string(i % 3) + "/./e" + std::to_string(i % 5) + "/f" +
          std::to_string(i) + ".bin"] =
        random_bytes(1000 + static_cast<std::size_t>(i), static_cast<std::uint64_t>(100 + i));
  }
  auto summary = install(content->publish("b1", files));
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  for (const auto& [path, bytes] : files) {
    EXPECT_TRUE(read_text(folder / Path(path).lexically_normal()) == bytes) << path;
  }
}

TEST_F(RunInstall, StagedFilesAreOpenedOnceFoldersMadeOnceAndNothingReadBack) {
  BuildFiles files = build_one();
  files["copy.bin"] = files["game.bin"];  // the same chunks in two files
  for (int i = 0; i < 40; ++i) {
    files["data/parts/" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".bin"] =
        random_bytes(2000 + static_cast<std::size_t>(i), static_cast<std::uint64_t>(300 + i));
  }
  Manifest manifest = content->publish("b1", files);
  const std::string staging = staging_dir(folder).string();
  std::mutex mutex;
  std::map<std::string, int> opened, read_back, folders_made;
  testing::FaultFileSystem watch;
  watch.set_rule([&](testing::FsOp op, const Path& path) {
    // Returning 0 lets the operation go ahead, so the rule only watches. Paths outside the staging
    // folder are not counted.
    if (path.string().rfind(staging, 0) != 0) return 0;
    // The rule may be called from several threads of the run, and the maps are shared between
    // those calls.
    std::lock_guard lock(mutex);
    if (op == testing::FsOp::OpenWrite) ++opened[path.string()];
    if (op == testing::FsOp::OpenRead) ++read_back[path.string()];
    if (op == testing::FsOp::CreateDirectories) ++folders_made[path.string()];
    return 0;
  });
  {
    // The watching file system is in place for this block alone, so the reads made by the checks
    // afterwards are not counted.
    ScopedFileSystem use(watch);
    auto summary = install(manifest);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
  }
  expect_folder_holds(files);
  // Shows that every file was staged, the empty one too; without this the loops below could pass
  // on empty maps.
  EXPECT_EQ(opened.size(), files.size());
  for (const auto& [path, count] : opened) EXPECT_EQ(count, 1) << path;
  for (const auto& [path, count] : folders_made) EXPECT_EQ(count, 1) << path;
  // The chunks arrived whole in memory: each file's digest came from them, not from disk.
  EXPECT_TRUE(read_back.empty()) << read_back.begin()->first;
}

// Counts, per path, the files opened for writing whose length is then set on their own.
class SetSizeWatch : public testing::ForwardingFileSystem {
 public:
  std::map<std::string, int> set_sizes() const {
    std::lock_guard lock(mutex_);
    return set_sizes_;
  }
  Result<std::unique_ptr<WritableFile>> open_write(const Path& path) override {
    return watched(path, ForwardingFileSystem::open_write(path));
  }
  Result<std::unique_ptr<WritableFile>> open_update(const Path& path) override {
    return watched(path, ForwardingFileSystem::open_update(path));
  }

 private:
  // Stands in front of the real file, notes a call that sets the length and passes it on, so the
  // install behaves as it would without the watch.
  class File : public testing::ForwardingWritableFile {
   public:
    File(std::unique_ptr<WritableFile> target, SetSizeWatch& watch, std::string path)
        : ForwardingWritableFile(std::move(target)), watch_(watch), path_(std::move(path)) {}
    Status set_size(std::uint64_t size) override {
      {
        // The lock covers the count alone and is released before the real call, so files on other
        // threads do not wait for each other's disk work.
        std::lock_guard lock(watch_.mutex_);
        ++watch_.set_sizes_[path_];
      }
      return ForwardingWritableFile::set_size(size);
    }

   private:
    // Held by reference, so the watch has to outlive the files opened through it.
    SetSizeWatch& watch_;
    std::string path_;
  };
  Result<std::unique_ptr<WritableFile>> watched(const Path& path,
                                                Result<std::unique_ptr<WritableFile>> opened) {
    // A failed open goes back unchanged, as there is no file to wrap.
    if (!opened.ok()) return opened;
    return std::unique_ptr<WritableFile>(new File(std::move(opened).value(), *this, path.string()));
  }
  mutable std::mutex mutex_;
  std::map<std::string, int> set_sizes_;
};

TEST_F(RunInstall, SmallFilesWrittenWholeGetNoLengthOfTheirOwnAndLargerOnesDo) {
  BuildFiles files = build_one();
  for (int i = 0; i < 30; ++i) {
    // Sizes run from 300 to 1,750 bytes in steps of 50, small enough for a single chunk each.
    files["data/small/s" + std::to_string(i) + ".bin"] =
        random_bytes(300 + static_cast<std::size_t>(i) * 50, static_cast<std::uint64_t>(500 + i));
  }
  Manifest manifest = content->publish("b1", files);
  SetSizeWatch watch;
  {
    ScopedFileSystem use(watch);
    auto summary = install(manifest);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
  }
  expect_folder_holds(files);
  std::map<std::string, int> set_sizes = watch.set_sizes();
  for (const ManifestFile& file : manifest.files) {
    SCOPED_TRACE(file.path);
    // The watch records full staging paths, so the manifest path is joined to the staging folder
    // before the lookup. A file that is not found there never had its length set.
    auto found = set_sizes.find(join_relative(staging_dir(folder), file.path).string());
    int count = found == set_sizes.end() ? 0 : found->second;
    // A file of one chunk is written whole in one write; one of several is laid out first,
    // as its chunks come in any order; an empty one is made by its length alone.
    EXPECT_EQ(count, file.chunks.size() == 1 ? 0 : 1);
  }
}

TEST_F(RunInstall, AFirstInstallLooksForEachFileAtMostOnceAndAnUpdateStillFindsThem) {
  BuildFiles files = build_one();
  for (int i = 0; i < 40; ++i) {
    files["data/parts/" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".bin"] =
        random_bytes(2000 + static_cast<std::size_t>(i), static_cast<std::uint64_t>(500 + i));
  }
  Manifest first = content->publish("b1", files);
  std::mutex mutex;
  std::map<std::string, int> looks;
  testing::FaultFileSystem watch;
  watch.set_rule([&](testing::FsOp op, const Path& path) {
    std::lock_guard lock(mutex);
    // Keys are relative to the install folder, so `data/parts/0` stands for the folder and the
    // manifest paths can be looked up directly.
    if (op == testing::FsOp::Stat) ++looks[path.lexically_relative(folder).string()];
    return 0;
  });
  {
    ScopedFileSystem use(watch);
    auto summary = install(first);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
  }
  expect_folder_holds(files);
  // Nothing of the build was there: each file's place is looked at by the swap alone, if
  // at all, and the folders it goes into once each.
  for (const auto& [path, bytes] : files) EXPECT_LE(looks[path], 1) << path;
  EXPECT_LE(looks["data/parts/0"], 1);

  // The files found in place are taken as they are: only the changed one is fetched.
  files["data/parts/1/p5.bin"] = random_bytes(3000, 77);
  Manifest second = content->publish("b2", files);
  content->reset_counters();
  auto summary = install(second);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  expect_folder_holds(files);
  // Only `p5.bin` differs: it had 2,005 bytes and now has 3,000, so the bound of 4,000 below
  // leaves no room for fetching a second file of this size as well.
  EXPECT_EQ(summary->changed, 1u);
  EXPECT_LT(summary->downloaded, 4000u);
}

// Answers chunk object `late` only once the download has started nothing for 300 ms, as
// a stalled transfer would, while every other chunk comes at once.
class LateChunkSource : public DownloadSource {
 public:
  LateChunkSource(std::shared_ptr<MemoryContent> content, std::string late)
      : content_(std::move(content)), late_(std::move(late)) {}

  // Every session wraps one of the content's own, so the chunks and their counts are real and only
  // the time at which one of them arrives is changed.
  std::unique_ptr<FetchSession> open_session(std::shared_ptr<BufferPool> body_buffers) override {
    return std::make_unique<Session>(*this, content_->open_session(std::move(body_buffers)));
  }

 private:
  using Clock = std::chrono::steady_clock;
  class Session final : public FetchSession {
   public:
    Session(LateChunkSource& source, std::unique_ptr<FetchSession> inner)
        : source_(source), inner_(std::move(inner)) {}
    FetchId start(const std::string& path, std::uint64_t max_bytes,
                  std::uint64_t expected_bytes) override {
      // Kept in the source and not in the session, so the quiet time is measured over the starts
      // of all sessions together.
      source_.last_start_ = Clock::now().time_since_epoch().count();
      FetchId id = inner_->start(path, max_bytes, expected_bytes);
      if (path == source_.late_) late_id_ = id;
      return id;
    }
    // Passes finished fetches on but takes the late one aside. It is handed over once more than
    // 300 ms have gone by since the last start, so a download that keeps starting others goes on
    // waiting for it.
    std::vector<Completed> poll(std::chrono::milliseconds max_wait) override {
      std::vector<Completed> out;
      for (Completed& done : inner_->poll(max_wait)) {
        if (done.id == late_id_) {
          held_.emplace(std::move(done));
        } else {
          out.push_back(std::move(done));
        }
      }
      // The atomic holds the clock's bare tick count, which is turned back into a time point here
      // to be subtracted.
      auto quiet = Clock::now() - Clock::time_point(Clock::duration(source_.last_start_.load()));
      if (held_ && quiet > std::chrono::milliseconds(300)) {
        out.push_back(std::move(*held_));
        held_.reset();
      }
      // With nothing to hand over, a short sleep keeps a caller that polls in a loop from spinning
      // through the 300 ms.
      if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return out;
    }
    void wakeup() override {}
    // Counts the chunk held back as well; without it a caller would see no work left and could
    // finish before that chunk arrives.
    std::size_t pending() const override { return inner_->pending() + (held_ ? 1 : 0); }

   private:
    LateChunkSource& source_;
    std::unique_ptr<FetchSession> inner_;
    FetchId late_id_ = 0;
    std::optional<Completed> held_;
  };

  std::shared_ptr<MemoryContent> content_;
  std::string late_;
  std::atomic<Clock::rep> last_start_{0};
};

TEST_F(RunInstall, AFilesFirstChunkComingLastNeitherStallsTheDownloadNorHasTheFileReadBack) {
  // Larger than the chunks that may wait for a file's hash: had the download gone on
  // without the first chunk, the rest of the file would wait past that bound.
  BuildFiles files = {{"big.bin", random_bytes(40 << 20, 7)},
                      {"other.bin", random_bytes(1 << 20, 8)}};
  Manifest manifest = content->publish("b1", files);
  std::string late;
  for (const ManifestFile& file : manifest.files) {
    // The first chunk is the one that matters: a SHA-256 runs from the start of the file, so no
    // later chunk can be hashed before this one.
    if (file.path == "big.bin") late = chunk_object_path(file.chunks.at(0).key);
  }
  const std::string staging = staging_dir(folder).string();
  std::mutex mutex;
  std::set<std::string> read_back;
  testing::FaultFileSystem watch;
  watch.set_rule([&](testing::FsOp op, const Path& path) {
    std::lock_guard lock(mutex);
    // A staged file opened for reading means that its digest had to be taken from disk after all.
    if (op == testing::FsOp::OpenRead && path.string().rfind(staging, 0) == 0) {
      read_back.insert(path.string());
    }
    return 0;
  });
  {
    ScopedFileSystem use(watch);
    // Called directly, because the fixture's `install` always uses the plain content as its
    // source.
    auto summary = run_install(
        folder, std::make_shared<LateChunkSource>(content, late), [](InstallProgress) {}, manifest,
        control, VerifyFiles::No);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
  }
  expect_folder_holds(files);
  EXPECT_TRUE(read_back.empty()) << *read_back.begin();
}

TEST_F(RunInstall, ChunksUsedInSeveralPlacesAreFetchedOnceAndWrittenEverywhere) {
  // A hand-made build: one chunk twice in a file, and alone in another file.
  std::string block = random_bytes(300000, 31);
  std::string tail = random_bytes(400000, 32);
  // A chunk's key is the digest of its unpacked bytes, while the stored object is compressed.
  std::string key = sha256_hex(block);
  Manifest manifest = content->publish("b1", {{"tail.bin", tail}});
  content->replace_object(chunk_object_path(key), testing::zstd_compress(block));
  std::string twice = block + block + tail;
  ManifestFile twice_file{
      "twice.bin", twice.size(), sha256_hex(twice), {{key, block.size()}, {key, block.size()}}, {}};
  // The tail's own chunks follow the two blocks, so the list adds up to 300,000 + 300,000 +
  // 400,000 = 1,000,000 bytes, the declared size.
  for (const ChunkRef& chunk : manifest.files[0].chunks) twice_file.chunks.push_back(chunk);
  manifest.files.push_back(twice_file);
  // The file consists of this one block, so the chunk's key serves as the file's digest too.
  manifest.files.push_back({"once/block.bin", block.size(), key, {{key, block.size()}}, {}});
  auto summary = install(manifest);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_TRUE(read_text(folder / "twice.bin") == twice);
  EXPECT_TRUE(read_text(folder / "once/block.bin") == block);
  EXPECT_EQ(content->fetch_count(chunk_object_path(key)), 1);
  // 700,000 bytes are fetched for 1,700,000 bytes of files: the block is written three times and
  // the tail twice.
  EXPECT_EQ(summary->downloaded, block.size() + tail.size());
}

TEST_F(RunInstall, APatchLongerThanDeclaredIsRefusedWithoutAskingAgain) {
  PatchedUpdate update = install_and_publish_patched_update();
  Patch& patch = update.patch();
  // One byte less than the store will send, so the reply runs past the size the manifest allows.
  patch.size -= 1;
  content->reset_counters();
  auto summary = install(update.manifest);
  // Unlike a patch with a wrong digest, this one ends the run: there is no falling back to chunks,
  // and asking again would bring the same reply.
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(content->fetch_count(patch.key), 1);
}

}  // namespace
}  // namespace hd
