// The install pipeline over real HTTP: the content download against the local studio,
// with its expiring download tokens, dropped connections and corrupted chunks.
#include <gtest/gtest.h>

#include <random>

#include "api/channel.h"
#include "install/content_download.h"
#include "install/run_install.h"
#include "studio/studio.h"
#include "support/random_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::random_bytes;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

class InstallFromStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = studio::Studio::open({dir / "studio", 0, "content.studio.test"});
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    server = std::move(opened).value();
    studio::GameSpec game;
    game.id = "hollow";
    game.name = "Lantern Hollow";
    ASSERT_TRUE(server->add_game(game).ok());
    write_build(dir / "v1", 0);
    ASSERT_TRUE(server->publish("hollow", "live", dir / "v1", "b1").ok());
    ASSERT_TRUE(server->start().ok());
    proxy.emplace("http_proxy", server->proxy_address());
  }

  void write_build(const Path& source, int version) {
    write_text(source / "bin/hollow.bin", random_bytes(6 << 20, 11));
    write_text(source / "data/world.pak", random_bytes(5 << 20, 12 + version));
    write_text(source / "readme.txt", "Lantern Hollow " + std::to_string(version));
  }

  Result<InstallSummary> install(VerifyFiles verify = VerifyFiles::No) {
    ApiClient client = ApiClient::create(Environment::Production, server->sign_in_token());
    ASSIGN_OR_RETURN(Channel channel, api_request<Channel>(client, HttpMethod::Get,
                                                           "/launcher/games/hollow/channels/live"));
    ASSIGN_OR_RETURN(studio::PublishedBuild build, server->build("hollow", channel.build));
    auto source = std::make_shared<DownloadContext>(client, "hollow", "live", channel.manifest,
                                                    channel.dlToken);
    source->set_retry_wait_for_testing(std::chrono::milliseconds(10));
    return run_install(folder, source, nullptr, build.manifest, std::make_shared<InstallControl>(),
                       verify);
  }

  TempDir dir;
  Path folder = dir / "game";
  std::unique_ptr<studio::Studio> server;
  std::optional<ScopedEnv> proxy;
};

TEST_F(InstallFromStudio, InstallThenUpdateWithAPatchDownloadsEachObjectOnce) {
  auto first = install();
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(read_text(folder / "data/world.pak"), read_text(dir / "v1/data/world.pak"));
  EXPECT_EQ(server->traffic().most_requests_per_object(), 1u);

  write_build(dir / "v2", 1);
  std::string world = read_text(dir / "v1/data/world.pak");
  world[12345] ^= 1;
  write_text(dir / "v2/data/world.pak", world);
  studio::PublishOptions options;
  options.patch_from = {"b1"};
  ASSERT_TRUE(server->publish("hollow", "live", dir / "v2", "b2", options).ok());
  server->reset_traffic();
  auto update = install();
  ASSERT_TRUE(update.ok()) << update.error().chain();
  EXPECT_EQ(read_text(folder / "data/world.pak"), world);
  EXPECT_EQ(read_text(folder / "readme.txt"), "Lantern Hollow 1");
  studio::Traffic traffic = server->traffic();
  EXPECT_GE(traffic.patches.served, 1u);
  // The big unchanged file and the patched one travel as nothing but a patch.
  EXPECT_LT(update->downloaded, 64u * 1024);
}

TEST_F(InstallFromStudio, ExpiringTokensAndDroppedConnectionsAreRiddenOut) {
  server->set_download_token_lifetime(3);
  server->add_fault(studio::ContentFault::drop_after(100).of(studio::ObjectKind::Chunk).limit(2));
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error().chain();
  EXPECT_EQ(read_text(folder / "bin/hollow.bin"), read_text(dir / "v1/bin/hollow.bin"));
  EXPECT_GT(server->traffic().expired, 0u);
}

TEST_F(InstallFromStudio, CorruptChunkFailsTheRunAndOnlyItIsFetchedAgain) {
  auto published = server->build("hollow", "b1");
  ASSERT_TRUE(published.ok());
  std::string key = published->manifest.files[0].chunks[1].key;
  server->add_fault(studio::ContentFault::corrupt(key));
  auto failed = install();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "a downloaded part did not check out");

  server->clear_faults();
  server->reset_traffic();
  auto repaired = install();
  ASSERT_TRUE(repaired.ok()) << repaired.error().chain();
  EXPECT_EQ(server->traffic().chunks.served, 1u);
}

}  // namespace
}  // namespace hd
