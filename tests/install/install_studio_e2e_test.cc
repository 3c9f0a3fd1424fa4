// The install pipeline over real HTTP: the content download against the local studio,
// with its expiring download tokens, dropped connections and corrupted chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>

#include "api/channel.h"
#include "install/content_download.h"
#include "install/run_install.h"
#include "install_task.h"
#include "studio/studio.h"
#include "support/pause_waits.h"
#include "support/random_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/watched_source.h"

namespace hd {
namespace {

using testing::random_bytes;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WatchedSource;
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

  Result<InstallSummary> install(VerifyFiles verify = VerifyFiles::No,
                                 std::shared_ptr<InstallControl> control = nullptr,
                                 ProgressCallback progress = nullptr,
                                 std::function<void()> on_start = nullptr) {
    ApiClient client = ApiClient::create(Environment::Production, server->sign_in_token());
    ASSIGN_OR_RETURN(Channel channel, api_request<Channel>(client, HttpMethod::Get,
                                                           "/launcher/games/hollow/channels/live"));
    ASSIGN_OR_RETURN(studio::PublishedBuild build, server->build("hollow", channel.build));
    auto source = std::make_shared<DownloadContext>(client, "hollow", "live", channel.manifest,
                                                    channel.dlToken);
    source->set_retry_wait_for_testing(std::chrono::milliseconds(10));
    std::shared_ptr<DownloadSource> watched = source;
    if (on_start) watched = std::make_shared<WatchedSource>(source, std::move(on_start));
    if (!control) control = std::make_shared<InstallControl>();
    return run_install(folder, watched, std::move(progress), build.manifest, std::move(control),
                       verify);
  }

  // Runs an install; the payloads of its install-progress events, as the page gets them.
  std::vector<nlohmann::ordered_json> recorded(VerifyFiles verify) {
    std::vector<nlohmann::ordered_json> events;
    auto summary = install(verify, nullptr, [&](InstallProgress report) {
      events.push_back(shell::install_progress_payload("hollow", report));
    });
    EXPECT_TRUE(summary.ok()) << summary.error().chain();
    return events;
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

// The one chunk of a build loses its connection three times, and then its token expires:
// the renewal leaves the attempts that rode out the drops alone, so the first run ends the
// install (it used to end with a plain error, the page's general sentence).
TEST_F(InstallFromStudio, ATokenExpiringAfterDroppedConnectionsDoesNotEndTheRun) {
  write_text(dir / "small/one.bin", random_bytes(32 << 10, 51));
  ASSERT_TRUE(server->publish("hollow", "live", dir / "small", "b3").ok());
  server->set_download_token_lifetime(3);
  server->add_fault(studio::ContentFault::drop_after(10).of(studio::ObjectKind::Chunk).limit(3));
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error().chain();
  EXPECT_EQ(read_text(folder / "one.bin"), read_text(dir / "small/one.bin"));
  studio::Traffic traffic = server->traffic();
  EXPECT_EQ(traffic.expired, 1u);
  EXPECT_EQ(traffic.chunks.requests, 5u);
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

// A failed run leaves a staged file made at its full length with only some of its chunks
// in it. The next run must take none of the rest for granted: each of them is fetched as
// a download that a pause holds, and the figures of each phase only grow.
TEST_F(InstallFromStudio, APauseHoldsTheRunAfterAFailedOne) {
  HD_SKIP_WITHOUT_PAUSE_WAITS();
  // More chunks than downloads in flight, so that what a pause holds back shows.
  write_text(dir / "v2/data/big.pak", random_bytes(24 << 20, 21));
  write_text(dir / "v2/readme.txt", "Lantern Hollow 2");
  ASSERT_TRUE(server->publish("hollow", "live", dir / "v2", "b2").ok());
  auto published = server->build("hollow", "b2");
  ASSERT_TRUE(published.ok());
  const ManifestFile& big = published->manifest.files[0];
  ASSERT_EQ(big.path, "data/big.pak");
  constexpr std::size_t kInFlight = 8;
  ASSERT_GT(big.chunks.size(), 2 * kInFlight);
  // Every chunk of the first file but its first arrives spoilt.
  for (std::size_t i = 1; i < big.chunks.size(); ++i)
    server->add_fault(studio::ContentFault::corrupt(big.chunks[i].key));
  auto failed = install();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "a downloaded part did not check out");

  server->clear_faults();
  server->reset_traffic();
  auto control = std::make_shared<InstallControl>();
  std::mutex mutex;
  std::vector<InstallProgress> reports;
  auto report = [&](InstallProgress progress) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(progress));
  };
  auto report_count = [&] {
    std::lock_guard lock(mutex);
    return reports.size();
  };
  // The player presses Pause as the first chunk of the run sets off. Downloads the run
  // had already set off by then may follow it out; no later one may.
  std::atomic<std::size_t> starts{0};
  std::atomic<std::size_t> starts_while_paused{0};
  auto on_start = [&] {
    if (starts++ == 0) {
      control->set_paused(true);
    } else if (control->paused()) {
      ++starts_while_paused;
    }
  };
  auto run = std::async(std::launch::async,
                        [&] { return install(VerifyFiles::No, control, report, on_start); });

  ASSERT_TRUE(testing::wait_held_waits(*control, 1, std::chrono::seconds(30)));
  std::size_t reports_held = report_count();
  ASSERT_TRUE(testing::wait_held_waits(*control, testing::held_waits(*control) + 3,
                                       std::chrono::seconds(30)));
  EXPECT_LT(starts_while_paused.load(), kInFlight);
  EXPECT_LE(server->traffic().chunks.requests, kInFlight);
  EXPECT_EQ(report_count(), reports_held);
  EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  control->set_paused(false);
  auto resumed = run.get();
  ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
  EXPECT_EQ(read_text(folder / big.path), read_text(dir / "v2" / big.path));
  EXPECT_EQ(server->traffic().chunks.served, big.chunks.size() - 1);
  EXPECT_EQ(server->traffic().most_requests_per_object(), 1u);

  const std::vector<std::string> order = {"checking",    "indexing",   "patching",
                                          "downloading", "assembling", "finishing"};
  std::size_t phase = 0;
  std::uint64_t done = 0;
  std::uint64_t downloaded = 0;
  bool downloads_reported = false;
  for (const InstallProgress& progress : reports) {
    auto at = std::find(order.begin(), order.end(), progress.phase);
    ASSERT_NE(at, order.end()) << progress.phase;
    auto index = static_cast<std::size_t>(at - order.begin());
    ASSERT_GE(index, phase) << progress.phase << " after " << order[phase];
    if (index > phase) done = 0;
    phase = index;
    EXPECT_GE(progress.done_bytes, done) << progress.phase;
    EXPECT_GE(progress.downloaded_bytes, downloaded) << progress.phase;
    done = progress.done_bytes;
    downloaded = std::max(downloaded, progress.downloaded_bytes);
    downloads_reported = downloads_reported || progress.phase == "downloading";
  }
  // The chunks the failed run never stored were downloaded as such, with their reports.
  EXPECT_TRUE(downloads_reported);
}

const Path kFixtures = Path(HEARTHDOCK_SOURCE_DIR) / "ui/test/data/progress";

std::string as_fixture(const std::vector<nlohmann::ordered_json>& events) {
  std::string text = "[\n";
  for (std::size_t i = 0; i < events.size(); ++i) {
    text += "  " + events[i].dump() + (i + 1 < events.size() ? ",\n" : "\n");
  }
  return text + "]\n";
}

// What stays the same from run to run: the download's figures follow the order in which
// the parallel fetches end, and its rate the clock.
nlohmann::json steady(nlohmann::json events) {
  for (auto& event : events) {
    nlohmann::json& progress = event["progress"];
    progress["bytes_per_second"] = 0;
    if (progress["phase"] == "downloading") {
      progress["done_bytes"] = 0;
      progress["downloaded_bytes"] = 0;
    }
  }
  return events;
}

void record_or_compare(const std::string& name, const std::vector<nlohmann::ordered_json>& events) {
  Path path = kFixtures / (name + ".json");
  if (std::getenv("HEARTHDOCK_RECORD_PROGRESS") != nullptr) {
    std::filesystem::create_directories(kFixtures);
    write_text(path, as_fixture(events));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: record it again";
  nlohmann::json recorded = nlohmann::json::parse(read_text(path));
  nlohmann::json now = nlohmann::json::parse(as_fixture(events));
  EXPECT_EQ(steady(now).dump(1), steady(recorded).dump(1))
      << "the engine's reports differ from " << path << ": record it again";
}

// The install-progress events of a first install, an update with patches and a verify, as
// the engine sends them to the page. The front end's tests replay them from
// ui/test/data/progress/; this test says when the engine no longer sends what those files
// hold. To record them again, run it with HEARTHDOCK_RECORD_PROGRESS=1 in the environment:
//
//   HEARTHDOCK_RECORD_PROGRESS=1 build/tests/install_e2e_test --gtest_filter='*PageReplays*'
TEST_F(InstallFromStudio, ReportsWhatThePageReplays) {
  Path v1 = dir / "v1";
  std::vector<nlohmann::ordered_json> first = recorded(VerifyFiles::No);

  // The update: one file patched, one new, one changed too little for a patch to pay.
  Path v2 = dir / "v2";
  write_text(v2 / "bin/hollow.bin", read_text(v1 / "bin/hollow.bin"));
  std::string world = read_text(v1 / "data/world.pak");
  world[12345] ^= 1;
  write_text(v2 / "data/world.pak", world);
  write_text(v2 / "data/extra.pak", random_bytes(3 << 20, 13));
  write_text(v2 / "readme.txt", "Lantern Hollow 2");
  studio::PublishOptions patches;
  patches.patch_from = {"b1"};
  ASSERT_TRUE(server->publish("hollow", "live", v2, "b2", patches).ok());
  std::vector<nlohmann::ordered_json> update = recorded(VerifyFiles::No);

  // The verify finds one file damaged in place and fetches what it cannot find locally.
  std::string extra = read_text(folder / "data/extra.pak");
  extra[2 << 20] ^= 1;
  write_text(folder / "data/extra.pak", extra);
  std::vector<nlohmann::ordered_json> verify = recorded(VerifyFiles::Yes);
  EXPECT_EQ(read_text(folder / "data/extra.pak"), read_text(v2 / "data/extra.pak"));

  auto phases = [](const std::vector<nlohmann::ordered_json>& events) {
    std::vector<std::string> seen;
    for (const auto& event : events) {
      std::string phase = event["progress"]["phase"];
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
  };
  using Phases = std::vector<std::string>;
  EXPECT_EQ(phases(first),
            (Phases{"checking", "indexing", "downloading", "assembling", "finishing"}));
  EXPECT_EQ(phases(update),
            (Phases{"checking", "indexing", "patching", "downloading", "assembling", "finishing"}));
  EXPECT_EQ(phases(verify),
            (Phases{"checking", "indexing", "downloading", "assembling", "finishing"}));

  record_or_compare("first-install", first);
  record_or_compare("update-with-patches", update);
  record_or_compare("verify", verify);
}

}  // namespace
}  // namespace hd
