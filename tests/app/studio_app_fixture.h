// A private home and a local studio serving one game ("hollow", channels live and beta,
// build b1 on live), reached through `http_proxy` as the programs reach it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/app_fixture.h"
#include "studio/studio.h"

namespace hd::testing {

inline constexpr const char* kGame = "hollow";

// A derived fixture must run this `SetUp` before it creates an app, so that the proxy variables
// are set and `studio_` exists.
class StudioAppFixture : public AppFixture {
 protected:
  void SetUp() override {
    studio::StudioOptions options;
    options.data_folder = home_ / "studio";
    auto opened = studio::Studio::open(options);
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    studio_ = std::move(opened).value();
    ASSERT_TRUE(studio_->add_game(Spec()).ok());
    // b1 is on live before the studio starts, so the first request already finds a build.
    Publish("b1", {{"bin/hollow.sh", "#!/bin/sh\necho b1\n"}, {"data/a.pak", "level one"}});
    Status started = studio_->start();
    ASSERT_TRUE(started.ok()) << started.error().chain();
    Set("http_proxy", studio_->proxy_address());
    // Loopback addresses bypass the proxy; other hosts go through it to the studio.
    Set("NO_PROXY", "127.0.0.1,localhost");
  }

  // Virtual so that a derived fixture can alter the game before it is added.
  virtual studio::GameSpec Spec() {
    studio::GameSpec game;
    game.id = kGame;
    game.name = "Hollow";
    game.channels = {{"live", "Live", ""}, {"beta", "Beta", ""}};
    game.build.executables = {"bin/hollow.sh"};
    game.you.channels = {"live"};
    return game;
  }

  // Each build name has its own source folder, so b2 does not pick up files of b1. Publishing the
  // same name twice would mix both file sets. A failure is recorded and returns an empty
  // `PublishedBuild`.
  studio::PublishedBuild Publish(const std::string& build,
                                 const std::map<std::string, std::string>& files,
                                 const std::string& channel = "live") {
    Path source = home_ / ("source-" + build);
    for (const auto& [path, content] : files) write_text(source / path, content);
    auto published = studio_->publish(kGame, channel, source, build);
    EXPECT_TRUE(published.ok()) << published.error().chain();
    return published.ok() ? std::move(published).value() : studio::PublishedBuild{};
  }

  // Stores the token directly, with no browser involved. Call it before creating the app.
  void SignIn() { credentials_.put(OwnService(), kTokenUser, studio_->sign_in_token()); }

  std::uint64_t CatalogueRequests() const {
    return studio_->traffic().api_requests("GET /v1/launcher/catalogue");
  }

  std::unique_ptr<studio::Studio> studio_;
};

}  // namespace hd::testing
