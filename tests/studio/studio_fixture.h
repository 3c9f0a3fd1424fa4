// A local studio on a temporary data folder with one game, and the requests a launcher
// makes to it, sent through it as HTTP proxy.
#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "studio/studio.h"
#include "support/fastcdc_vectors.h"
#include "support/proxy_client.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace hd::studio {

using testing::HttpReply;
using Files = std::map<std::string, std::string>;  // relative path -> content

// Gives each studio test its own studio on a temporary folder, holding one game with a live and a
// beta channel. Setup opens the studio and adds the game; publishing works from there, while
// requests need Start() first. The request helpers build on one another: a channel request goes
// through Api and ApiUrl to Get, which sends it to the studio as proxy. The free functions supply
// test content and undo the compression of stored chunks.
inline constexpr const char* kGame = "hollow";

class StudioFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes `files` into a fresh source folder and publishes it.
  PublishedBuild Publish(const std::string& build, const Files& files,
                         const std::string& channel = "live",
                         std::vector<std::string> patch_from = {});
  // Kept apart from SetUp so that tests which just publish run without a server; call it before
  // sending requests.
  void Start();

  std::string ApiUrl(const std::string& path,
                     Environment environment = Environment::Production) const;
  HttpReply Api(const std::string& path, const std::string& bearer);
  // Sends the studio's own sign-in token; pass an empty bearer to the other overload to ask as
  // nobody.
  HttpReply Api(const std::string& path) { return Api(path, studio_->sign_in_token()); }
  HttpReply Get(const std::string& url, const std::string& bearer = "");
  // The parsed channel reply; fails the test on any other answer.
  nlohmann::json Channel(const std::string& channel = "live");
  // A chunk's address below the game's content base.
  std::string ChunkUrl(const std::string& key) const;

  // Declared before the studio so that it is destroyed after it, and the data folder outlasts the
  // studio using it.
  testing::TempDir temp_;
  // Held by pointer so that a test can destroy the studio and open another on the same folder.
  std::unique_ptr<Studio> studio_;
  int sources_ = 0;
};

// Repeatable incompressible bytes.
inline std::string random_bytes(std::uint64_t seed, std::size_t size) {
  // The arguments swap places: seed first here, size first in the function called.
  return hd::testing::random_bytes(size, seed);
}

// The plain content of a zstd object, or nullopt when it does not decode.
inline std::optional<std::string> zstd_decode(const std::string& frame) {
  // The plain size is read from the frame header to make a buffer that fits exactly. A frame that
  // does not state its size is refused like a broken one.
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  std::string plain(size, '\0');
  std::size_t got = ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size());
  // The decoded length must also equal the stated one, so a result is never partly filled with
  // zero bytes.
  if (ZSTD_isError(got) || got != size) return std::nullopt;
  return plain;
}

inline void StudioFixture::SetUp() {
  StudioOptions options;
  options.data_folder = temp_ / "data";
  auto opened = Studio::open(options);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  studio_ = std::move(opened).value();

  GameSpec game;
  game.id = kGame;
  game.name = "Hollow";
  game.channels = {{"live", "Live", ""}, {"beta", "Beta", "early builds"}};
  game.build.executables = {"bin/hollow.sh"};
  game.build.pass_data_dir_arg = "--data-dir={dataDir}";
  // The account is given live but not beta, so tests can tell the channels a game offers from
  // those the player has.
  game.you.channels = {"live"};
  ASSERT_TRUE(studio_->add_game(game).ok());
}

inline PublishedBuild StudioFixture::Publish(const std::string& build, const Files& files,
                                             const std::string& channel,
                                             std::vector<std::string> patch_from) {
  // The counter gives each publish a new folder, so files of an earlier build cannot slip into the
  // next. Numbering starts at source-1, a name that a publish test uses directly.
  Path source = temp_ / ("source-" + std::to_string(++sources_));
  std::filesystem::create_directories(source);
  for (const auto& [path, content] : files) testing::write_text(source / path, content);
  PublishOptions options;
  options.patch_from = std::move(patch_from);
  auto published = studio_->publish(kGame, channel, source, build, options);
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // and an empty build returned.
  EXPECT_TRUE(published.ok()) << published.error().chain();
  return published.ok() ? std::move(published).value() : PublishedBuild{};
}

inline void StudioFixture::Start() {
  Status started = studio_->start();
  ASSERT_TRUE(started.ok()) << started.error().chain();
  // A port of 0 would mean that the studio is not listening on a usable port.
  ASSERT_NE(studio_->port(), 0);
}

inline std::string StudioFixture::ApiUrl(const std::string& path, Environment environment) const {
  return environment_info(product(), environment).api + "/v1" + path;
}

inline HttpReply StudioFixture::Api(const std::string& path, const std::string& bearer) {
  return Get(ApiUrl(path), bearer);
}

inline HttpReply StudioFixture::Get(const std::string& url, const std::string& bearer) {
  return testing::proxy_get(studio_->proxy_address(), url, bearer);
}

inline nlohmann::json StudioFixture::Channel(const std::string& channel) {
  HttpReply reply = Api(std::string("/launcher/games/") + kGame + "/channels/" + channel);
  EXPECT_EQ(reply.status, 200) << reply.body;
  // A body that is not JSON becomes a discarded value instead of an exception.
  return nlohmann::json::parse(reply.body, nullptr, false);
}

inline std::string StudioFixture::ChunkUrl(const std::string& key) const {
  // Chunks are grouped by the first two characters of their key: a key starting ab12 lies under
  // /chunks/ab/ with the full key as the file name.
  return studio_->content_base(kGame) + "/chunks/" + key.substr(0, 2) + "/" + key + ".zst";
}

}  // namespace hd::studio
