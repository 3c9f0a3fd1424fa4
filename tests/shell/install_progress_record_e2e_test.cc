// The install-progress events of a first install, an update with patches and a verify,
// as the engine sends them to the page, run against the local studio. The front end's
// tests replay them from ui/test/data/progress/; this test says when the engine no
// longer sends what those files hold. To record them again, run it with
// HEARTHDOCK_RECORD_PROGRESS=1 in the environment:
//
//   HEARTHDOCK_RECORD_PROGRESS=1 build/tests/shell_e2e_test --gtest_filter='InstallProgress*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/channel.h"
#include "install/content_download.h"
#include "install/run_install.h"
#include "install_task.h"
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

const Path kFixtures = Path(HEARTHDOCK_SOURCE_DIR) / "ui/test/data/progress";

class InstallProgressRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = studio::Studio::open({dir / "studio", 0, "content.studio.test"});
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    server = std::move(opened).value();
    studio::GameSpec game;
    game.id = "hollow";
    game.name = "Lantern Hollow";
    ASSERT_TRUE(server->add_game(game).ok());
    ASSERT_TRUE(server->start().ok());
    proxy.emplace("http_proxy", server->proxy_address());
  }

  // Installs the channel's build, the events' payloads as the page gets them.
  std::vector<nlohmann::ordered_json> install(VerifyFiles verify) {
    std::vector<nlohmann::ordered_json> events;
    std::mutex lock;
    ApiClient client = ApiClient::create(Environment::Production, server->sign_in_token());
    auto channel =
        api_request<Channel>(client, HttpMethod::Get, "/launcher/games/hollow/channels/live");
    EXPECT_TRUE(channel.ok()) << channel.error().chain();
    if (!channel.ok()) return events;
    auto build = server->build("hollow", channel->build);
    EXPECT_TRUE(build.ok()) << build.error().chain();
    if (!build.ok()) return events;
    auto source = std::make_shared<DownloadContext>(client, "hollow", "live", channel->manifest,
                                                    channel->dlToken);
    ProgressCallback progress = [&](InstallProgress report) {
      std::lock_guard guard(lock);
      events.push_back(shell::install_progress_payload("hollow", report));
    };
    auto summary = run_install(folder, source, progress, build->manifest,
                               std::make_shared<InstallControl>(), verify);
    EXPECT_TRUE(summary.ok()) << summary.error().chain();
    return events;
  }

  void publish(const Path& source, const std::string& build, studio::PublishOptions options = {}) {
    auto published = server->publish("hollow", "live", source, build, options);
    ASSERT_TRUE(published.ok()) << published.error().chain();
  }

  TempDir dir;
  Path folder = dir / "game";
  std::unique_ptr<studio::Studio> server;
  std::optional<ScopedEnv> proxy;
};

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

TEST_F(InstallProgressRecord, FirstInstallUpdateWithPatchesAndVerify) {
  Path v1 = dir / "v1";
  write_text(v1 / "bin/hollow.bin", random_bytes(6 << 20, 11));
  write_text(v1 / "data/world.pak", random_bytes(5 << 20, 12));
  write_text(v1 / "readme.txt", "Lantern Hollow 1");
  publish(v1, "b1");
  std::vector<nlohmann::ordered_json> first = install(VerifyFiles::No);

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
  publish(v2, "b2", patches);
  std::vector<nlohmann::ordered_json> update = install(VerifyFiles::No);

  // The verify finds one file damaged in place and fetches what it cannot find locally.
  std::string extra = read_text(folder / "data/extra.pak");
  extra[2 << 20] ^= 1;
  write_text(folder / "data/extra.pak", extra);
  std::vector<nlohmann::ordered_json> verify = install(VerifyFiles::Yes);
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
