// Publishing: chunks cut as the launcher's scan cuts them, stored once, patches that
// apply_patch can use, a manifest signed with the game's release key, and a data folder
// that serves the same builds again after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "envelope/envelope.h"
#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/fastcdc.h"
#include "studio/studio_fixture.h"
#include "studio/test_keys.h"

namespace hd::studio {
namespace {

// Publishes small builds into the studio's data folder and checks what lands there against the
// launcher's own code: its chunker, envelope reader, manifest check and patch function. Publishing
// takes a source folder to a signed manifest, compressed chunks and optional patches, and the
// tests follow that path backwards from the stored files to the original bytes. Later builds in a
// test depend on earlier ones, for reuse of chunks and as the base of patches. Most of this needs
// no running server; the restart test starts one to read the channel.
std::vector<ChunkRef> core_chunks(const std::string& content) {
  std::size_t position = 0;
  // The chunker pulls its input through this callback. The count is capped by what is left of the
  // content, so the copy stays in bounds, and a count of 0 tells the chunker that the input has
  // ended.
  fastcdc::Chunker chunker([&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    std::size_t count = std::min(buffer.size(), content.size() - position);
    std::memcpy(buffer.data(), content.data() + position, count);
    position += count;
    return count;
  });
  std::vector<ChunkRef> chunks;
  while (true) {
    auto next = chunker.next();
    EXPECT_TRUE(next.ok());
    // An error and an empty optional both end the loop, but the empty optional is the normal end
    // of input; the error has already been recorded as a failure above.
    if (!next.ok() || !next->has_value()) break;
    std::string_view bytes(reinterpret_cast<const char*>((*next)->bytes.data()),
                           (*next)->bytes.size());
    // The key is the hash of the plain bytes and the size is the plain size, not that of the
    // compressed object, so these refs compare directly with those in a manifest.
    chunks.push_back({sha256_hex(bytes), bytes.size()});
  }
  return chunks;
}

// Returns a reference into the manifest, so the manifest must outlive it. A missing path records a
// failure without stopping the test, and the static empty file gives the caller something valid to
// refer to.
const ManifestFile& file_of(const Manifest& manifest, const std::string& path) {
  for (const ManifestFile& file : manifest.files) {
    if (file.path == path) return file;
  }
  ADD_FAILURE() << "no file " << path;
  static ManifestFile none;
  return none;
}

using PublishTest = StudioFixture;

TEST_F(PublishTest, CutsFilesWithTheCoreChunkerAndStoresEachChunkOnce) {
  // Large enough for several chunks, with 123 odd bytes so that the length is not a round number.
  std::string big = random_bytes(1, 5 * 1024 * 1024 + 123);
  Files files = {
      {"data/big.bin", big}, {"copy/big.bin", big}, {"empty.dat", ""}, {"small.txt", "hello\n"}};
  PublishedBuild published = Publish("b1", files);
  const Manifest& manifest = published.manifest;

  ASSERT_TRUE(check_manifest(manifest, kGame).ok());
  EXPECT_EQ(manifest.format, "hollow-manifest");
  EXPECT_EQ(manifest.build, "b1");
  std::vector<std::string> paths;
  for (const ManifestFile& file : manifest.files) paths.push_back(file.path);
  // The manifest lists files sorted by path, so copy/big.bin comes before data/big.bin.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"copy/big.bin", "data/big.bin", "empty.dat", "small.txt"}));

  const ManifestFile& big_file = file_of(manifest, "data/big.bin");
  // With more than two chunks there are inner cut points to compare; a single chunk would match
  // whatever the cutting rule was.
  EXPECT_GT(big_file.chunks.size(), 2u);
  EXPECT_EQ(big_file.chunks, core_chunks(big));
  EXPECT_EQ(big_file.sha256, sha256_hex(big));
  EXPECT_EQ(file_of(manifest, "copy/big.bin").chunks, big_file.chunks);
  EXPECT_TRUE(file_of(manifest, "empty.dat").chunks.empty());
  // Total bytes count both copies of the big file although their chunks are stored once: 2 *
  // 5243003 for the copies, 0 for empty.dat and 6 for "hello" with its newline give 10486012.
  EXPECT_EQ(published.total_bytes, 2 * big.size() + 6);

  // The set merges the keys shared by the two copies, leaving the number of distinct chunks that a
  // first publish has to write.
  std::set<std::string> keys;
  for (const ManifestFile& file : manifest.files) {
    for (const ChunkRef& chunk : file.chunks) keys.insert(chunk.key);
  }
  EXPECT_EQ(published.chunks_written, keys.size());
  // Joining the decoded chunks in manifest order must give the file back. Each stored object is
  // compressed, while its key is the hash of the plain content, so it is decoded before hashing.
  std::string rebuilt;
  for (const ChunkRef& chunk : big_file.chunks) {
    std::optional<std::string> plain =
        zstd_decode(testing::read_text(studio_->store().chunk_path(chunk.key)));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(sha256_hex(*plain), chunk.key);
    rebuilt += *plain;
  }
  EXPECT_EQ(rebuilt, big);

  // The same content again is all reused.
  EXPECT_EQ(Publish("b2", files).chunks_written, 0u);
}

TEST_F(PublishTest, SignsTheManifestWithTheReleaseKey) {
  PublishedBuild published = Publish("b1", {{"a.txt", "a"}});
  // The hash covers the whole signed document as stored, not just the manifest inside it, so a
  // download can be checked before the envelope is opened.
  EXPECT_EQ(published.sha256, sha256_hex(published.document));
  EXPECT_EQ(testing::read_text(studio_->store().manifest_path(kGame, "b1")), published.document);

  auto envelope = read_envelope_json(published.document);
  ASSERT_TRUE(envelope.ok());
  std::string release_key = public_key_text(test_keys().release).value();
  auto payload = open_envelope(*envelope, "hollow-signed-manifest", release_key);
  ASSERT_TRUE(payload.ok()) << payload.error().chain();
  auto manifest = read_json_text<Manifest>(*payload);
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(*manifest, published.manifest);

  // A valid key of another role must fail on the same envelope; otherwise the success above would
  // not show that the signature was checked.
  std::string other_key = public_key_text(test_keys().catalogue_production).value();
  EXPECT_FALSE(open_envelope(*envelope, "hollow-signed-manifest", other_key).ok());
}

TEST_F(PublishTest, PatchesRebuildChangedFilesFromTheOlderBuild) {
  std::string old_big = random_bytes(2, 3 * 1024 * 1024);
  std::string new_big = old_big;
  // Overwrites 64 bytes at offset 1572864 of 3145728. The length stays the same, so the files
  // differ in that one spot and a good patch is tiny.
  new_big.replace(new_big.size() / 2, 64, std::string(64, 'x'));
  Publish("b1", {{"big.bin", old_big}, {"same.txt", "same"}});
  PublishedBuild second =
      Publish("b2", {{"big.bin", new_big}, {"same.txt", "same"}, {"new.txt", "n"}}, "live", {"b1"});

  // Of three files just big.bin gets a patch: same.txt is unchanged and new.txt has no older
  // version to start from.
  EXPECT_EQ(second.patches_written, 1u);
  EXPECT_TRUE(file_of(second.manifest, "same.txt").patches.empty());
  EXPECT_TRUE(file_of(second.manifest, "new.txt").patches.empty());
  const ManifestFile& big = file_of(second.manifest, "big.bin");
  ASSERT_EQ(big.patches.size(), 1u);
  const Patch& patch = big.patches[0];
  EXPECT_EQ(patch.from, "b1");
  EXPECT_EQ(patch.key, "patches/" + patch.sha256 + ".zst");
  // A patch that merely carried the new content would be near 3 MiB, since random bytes do not
  // compress. The 4096 limit shows that it draws on the old file.
  EXPECT_LT(patch.size, 4096u);

  std::string patch_bytes = testing::read_text(studio_->store().patch_path(patch.key));
  EXPECT_EQ(patch_bytes.size(), patch.size);
  EXPECT_EQ(sha256_hex(patch_bytes), patch.sha256);
  // The old content is written outside the studio's data folder, so the rebuild uses just what a
  // launcher would have: its old file and the patch bytes.
  testing::write_text(temp_ / "old.bin", old_big);
  ASSERT_TRUE(apply_patch(temp_ / "old.bin", patch_bytes, temp_ / "rebuilt.bin").ok());
  EXPECT_EQ(sha256_file(temp_ / "rebuilt.bin").value(), big.sha256);

  // The source folder is the one made by the first Publish call, and the game and channel are
  // valid, which leaves the unknown base build b9 as the reason for the refusal.
  PublishOptions unknown;
  unknown.patch_from = {"b9"};
  EXPECT_FALSE(studio_->publish(kGame, "live", temp_ / "source-1", "b3", unknown).ok());
}

TEST_F(PublishTest, RefusesWhatTheLauncherWouldRefuse) {
  testing::write_text(temp_ / "plain" / "a.txt", "a");
  testing::write_text(temp_ / "colon" / "a:b.txt", "a");
  struct Case {
    const char* name;
    std::string game;
    std::string channel;
    Path source;
    std::string build;
  };
  // Each row spoils one argument of a call that would otherwise be valid, so a refusal points at
  // that argument. The missing folder is simply not created above.
  const Case cases[] = {
      {"unknown game", "nope", "live", temp_ / "plain", "b1"},
      {"channel the game does not offer", kGame, "nightly", temp_ / "plain", "b1"},
      {"missing source", kGame, "live", temp_ / "missing", "b1"},
      {"file name with a colon", kGame, "live", temp_ / "colon", "b1"},
      {"build id that is a path", kGame, "live", temp_ / "plain", "../b1"},
      {"empty build id", kGame, "live", temp_ / "plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(studio_->publish(c.game, c.channel, c.source, c.build).ok());
  }
}

TEST_F(PublishTest, ADataFolderServesItsBuildsAgainAfterARestart) {
  PublishedBuild first = Publish("b1", {{"a.txt", "a"}});
  Publish("b2", {{"a.txt", "b"}});
  // The fields are the build, the notes and the lowest launcher version, as the channel reply at
  // the end shows. Going back to b1 matters: b2 was published last, so a reopened studio that just
  // picked the newest build would be caught.
  ASSERT_TRUE(
      studio_->set_channel(kGame, "live", {"b1", "Back to the first build.", "1.0.0"}).ok());
  // A refused change must leave the channel as it was; the checks after the restart still expect
  // b1.
  EXPECT_FALSE(studio_->set_channel(kGame, "live", {"b9", {}, {}}).ok());
  // The first studio is destroyed before the folder is opened again, so whatever the second one
  // knows must come from disk.
  studio_.reset();

  StudioOptions options;
  options.data_folder = temp_ / "data";
  auto reopened = Studio::open(options);
  ASSERT_TRUE(reopened.ok()) << reopened.error().chain();
  studio_ = std::move(reopened).value();
  // No add_game call is made on the reopened studio, so the game itself must have been saved too.
  ASSERT_TRUE(studio_->game(kGame).has_value());
  Start();
  nlohmann::json channel = Channel();
  EXPECT_EQ(channel["build"], "b1");
  EXPECT_EQ(channel["manifestSha256"], first.sha256);
  EXPECT_EQ(channel["notes"], "Back to the first build.");
  EXPECT_EQ(channel["minLauncher"], "1.0.0");
}

}  // namespace
}  // namespace hd::studio
