// The release channel and build manifest requests against the local studio.
#include "app/release_channel.h"

#include <gtest/gtest.h>

#include "app/catalogue_refresh.h"
#include "app/studio_app_fixture.h"
#include "files/sha256.h"

namespace hd {
namespace {

using studio::ApiFault;
using studio::ContentFault;
using studio::ObjectKind;
using testing::kGame;

// Tests begin signed in, with the catalogue loaded, `game_` filled and an empty request log, so a
// count in a test body covers just the requests that body makes.
class ReleaseChannel : public testing::StudioAppFixture {
 protected:
  void SetUp() override {
    StudioAppFixture::SetUp();
    // The token has to be in the credential store before `App::create()`, because the app made
    // there is expected to carry it in its API client. The base `SetUp` comes first since `SignIn`
    // asks `studio_` for the token.
    SignIn();
    app_ = std::make_unique<App>(App::create());
    auto refreshed = refresh_catalogue(*app_);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
    // `game_` is a copy, so a test can change its channels without touching the catalogue held by
    // the app.
    game_ = **find_game(*app_, kGame);
    // Drops the catalogue refresh from the log. Without this the check for an empty API log after
    // refused channel ids would fail.
    studio_->reset_traffic();
  }

  // A failed fetch is recorded but does not stop the test: the caller goes on with an empty
  // `Channel`. `ASSERT_` cannot be used here, as it returns void from a function that has a
  // result.
  Channel FetchChannel() {
    auto channel = fetch_channel(*app_, game_);
    EXPECT_TRUE(channel.ok()) << channel.error().chain();
    return channel.ok() ? *channel : Channel{};
  }

  // The path comes without `/v1`. Faults are matched on this form, while the traffic counters want
  // "GET /v1" put in front of it.
  std::string ChannelPath(const std::string& channel) const {
    return std::string("/launcher/games/") + kGame + "/channels/" + channel;
  }

  // Held by pointer because the app can be created only after the base `SetUp` has started the
  // studio and set the proxy variables.
  std::unique_ptr<App> app_;
  Game game_;
};

TEST_F(ReleaseChannel, FetchesTheChosenChannelAndVerifiesItsManifest) {
  Channel channel = FetchChannel();
  EXPECT_EQ(channel.channel, "live");
  EXPECT_EQ(channel.build, "b1");
  EXPECT_EQ(channel.manifest, studio_->manifest_address(kGame, "b1"));
  EXPECT_FALSE(channel.dlToken.empty());

  // `nullopt` asks for no particular build, so the manifest must be the one the channel offers,
  // here b1 with the two files the fixture published.
  auto manifest = fetch_channel_manifest(*app_, game_, channel, std::nullopt);
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  EXPECT_EQ(manifest->build, "b1");
  EXPECT_EQ(manifest->files.size(), 2u);

  Publish("b2", {{"bin/hollow.sh", "b2"}}, "beta");
  // The choice is read from the app's settings at the time of the fetch; neither `game_` nor the
  // app is reloaded. Live stays on b1, so getting b2 proves that beta was asked.
  game_settings_mut(app_->settings, kGame).channel = "beta";
  Channel beta = FetchChannel();
  EXPECT_EQ(beta.channel, "beta");
  EXPECT_EQ(beta.build, "b2");
  EXPECT_EQ(studio_->traffic().api_requests("GET /v1" + ChannelPath("beta")), 1u);
}

TEST_F(ReleaseChannel, ReadsTheChannelReplyByTheRecordRules) {
  // Holds the required keys without the closing brace, so a case can append one more key. The
  // negative `dlTokenExpires` is deliberate: it has to read as a valid number.
  const std::string full =
      R"("channel": "live", "build": "b1", "manifest": "http://c.test/manifests/b1.json",
         "manifestSha256": "00", "totalBytes": 12, "dlToken": "t", "dlTokenExpires": -5)";
  struct Case {
    const char* name;
    std::string body;
    bool reads;
  };
  // The last of several equal keys counts, so appending `"totalBytes": -1` replaces the 12 in
  // `full` and tests the value rule, not the repetition. The array form is read by position and
  // needs exactly nine items: eight lack the expiry and ten have one too many.
  const Case cases[] = {
      {"extra key, optional ones absent", "{" + full + R"(, "extra": [1])" + "}", true},
      {"optional ones null", "{" + full + R"(, "notes": null, "minLauncher": null})", true},
      {"key written twice: the last counts", "{" + full + R"(, "build": "b1", "build": "b7"})",
       true},
      {"array of nine", R"(["live", "b1", "http://c.test/m", "00", 12, null, "1.0", "t", 3])",
       true},
      {"array of eight", R"(["live", "b1", "http://c.test/m", "00", 12, null, "1.0", "t"])", false},
      {"array of ten", R"(["live", "b1", "http://c.test/m", "00", 12, null, null, "t", 3, 4])",
       false},
      {"no dlTokenExpires",
       R"({"channel": "live", "build": "b1", "manifest": "m", "manifestSha256": "00",
           "totalBytes": 1, "dlToken": "t"})",
       false},
      {"totalBytes -1", "{" + full + R"(, "totalBytes": -1})", false},
      {"totalBytes 1.5", "{" + full + R"(, "totalBytes": 1.5})", false},
      {"build null", "{" + full + R"(, "build": null})", false},
      {"a string", R"("live")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's reply, so it cannot answer in place of this one.
    studio_->clear_faults();
    studio_->add_fault(ApiFault::reply(200, c.body).on(ChannelPath("live")));
    auto channel = fetch_channel(*app_, game_);
    if (c.reads) {
      ASSERT_TRUE(channel.ok()) << channel.error().chain();
      EXPECT_EQ(channel->channel, "live");
      // A missing key, a null and a null in the array's sixth place all give an empty `notes`.
      EXPECT_FALSE(channel->notes.has_value());
      // Picks out the repeated-key case: `build` is written as b1, b1 and b7, and b7 has to win.
      if (c.body.find("b7") != std::string::npos) {
        EXPECT_EQ(channel->build, "b7");
      }
    } else {
      ASSERT_FALSE(channel.ok());
      const ApiError* error = channel.error().find<ApiError>();
      ASSERT_NE(error, nullptr);
      // The HTTP status was 200, yet a body that does not decode is filed under `Network`. `rfind`
      // with position 0 tests for the prefix only, leaving the decoder's wording open.
      EXPECT_EQ(error->variant, ApiError::Variant::Network);
      EXPECT_EQ(error->text.rfind("unexpected reply: ", 0), 0u) << error->text;
    }
  }
}

TEST_F(ReleaseChannel, AnApiFailureIsReportedAsItIsAndTheSignInKept) {
  studio_->add_fault(
      ApiFault::error(404, "no_channel", "No such channel.").on(ChannelPath("live")));
  auto missing = fetch_channel(*app_, game_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().find<ApiError>()->code, "no_channel");

  studio_->clear_faults();
  // From here the studio itself refuses the token, so the fault has to be cleared first or the 404
  // would still answer.
  studio_->revoke_sign_in_tokens();
  auto refused = fetch_channel(*app_, game_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find<ApiError>()->status, 401);
  // A 401 must not sign the user out: the token stays both in the client and in the credential
  // store.
  EXPECT_EQ(app_->api.token(), studio_->sign_in_token());
  EXPECT_EQ(credentials_.secret(OwnService(), kTokenUser), studio_->sign_in_token());
  // One request for the 404 and one for the 401, so neither failure was retried.
  EXPECT_EQ(studio_->traffic().api_requests("GET /v1" + ChannelPath("live")), 2u);
}

TEST_F(ReleaseChannel, AChannelIdThatWouldChangeThePathIsRefusedBeforeAnyRequest) {
  // Path separators, dot segments, a query, a fragment, encoded dots and an empty id. Put into the
  // path unchecked, `live?x=1` would ask for `live` with a query, and `..` could climb out of
  // `channels/`.
  for (const char* id : {"a/b", "..", ".", "live?x=1", "live#x", "%2e%2e", "a\\b", ""}) {
    SCOPED_TRACE(id);
    Game game = game_;
    // The odd id is the sole channel of this copy and the settings name no other, so it is the one
    // chosen.
    game.channels = {{id, "Odd", ""}};
    auto channel = fetch_channel(*app_, game);
    ASSERT_FALSE(channel.ok());
    EXPECT_EQ(channel.error().message(),
              "the channel \"" + std::string(id) + "\" of \"hollow\" cannot be requested");
  }
  // Checked after the loop, so a request sent for one of the ids above would show here.
  EXPECT_TRUE(studio_->traffic().api.empty());
}

TEST_F(ReleaseChannel, RefusesAManifestTheContentStoreDoesNotServeAsAnnounced) {
  const std::string address = studio_->manifest_address(kGame, "b1");
  struct Case {
    const char* name;
    ContentFault fault;
    std::string message;
  };
  // 204 is a success code but brings no manifest, so it must count as a failure. 599 has no
  // standard reason phrase, which is why the message carries a placeholder.
  const Case cases[] = {
      {"bytes differ from the digest", ContentFault::corrupt("manifests/b1.json"),
       "the build manifest did not match what the server announced"},
      {"204", ContentFault::answer(204).of(ObjectKind::Manifest),
       "download " + address + " failed: HTTP 204 No Content"},
      {"599", ContentFault::answer(599).of(ObjectKind::Manifest),
       "download " + address + " failed: HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->clear_faults();
    studio_->add_fault(c.fault);
    // The faults touch the manifest download alone, so this fetch still succeeds and supplies a
    // valid address, digest and token.
    Channel channel = FetchChannel();
    auto manifest = fetch_channel_manifest(*app_, game_, channel, std::nullopt);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message(), c.message);
  }
}

TEST_F(ReleaseChannel, An403IsAnExpiredDownloadToken) {
  Channel channel = FetchChannel();
  // The order matters: the channel must already hold its token when the studio expires it.
  studio_->expire_download_tokens();
  auto manifest = fetch_channel_manifest(*app_, game_, channel, std::nullopt);
  ASSERT_FALSE(manifest.ok());
  // The expiry has its own error type, so a caller can recognise it without comparing message
  // texts.
  EXPECT_TRUE(manifest.error().is<DownloadExpired>()) << manifest.error().chain();
  EXPECT_EQ(studio_->traffic().manifests.requests, 1u) << "never retried";
}

TEST_F(ReleaseChannel, TheDigestIsCheckedOnTheBodyExactlyAsItArrived) {
  Channel channel = FetchChannel();
  std::string upper = channel.manifestSha256;
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative `char`
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Calls the lower-level function directly to pass a digest of its own. The same digest in
  // capitals is refused, so the comparison is by exact text and not by hex value.
  auto refused = fetch_build_manifest(app_->api, game_, channel.manifest, channel.dlToken, upper);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "the build manifest did not match what the server announced");

  // `nullopt` leaves out the digest check. Address and token are as before, so the refusal above
  // came from the digest alone.
  auto unchecked =
      fetch_build_manifest(app_->api, game_, channel.manifest, channel.dlToken, std::nullopt);
  EXPECT_TRUE(unchecked.ok()) << unchecked.error().chain();
}

TEST_F(ReleaseChannel, ARequestedBuildRewritesTheAddressAndMustMatch) {
  Publish("b2", {{"bin/hollow.sh", "b2"}});
  Channel channel = FetchChannel();
  // Publishing to live moved the channel from b1 to b2, which makes b1 the older build below.
  ASSERT_EQ(channel.build, "b2");

  // `fetch_channel_manifest` may rewrite the address in the `Channel` it is given, so each call
  // gets its own copy. Asking for the build already offered must leave the address alone.
  Channel same = channel;
  auto current = fetch_channel_manifest(*app_, game_, same, std::string("b2"));
  ASSERT_TRUE(current.ok()) << current.error().chain();
  EXPECT_EQ(same.manifest, channel.manifest);

  // The older build, with a digest that no longer fits: the digest is not checked.
  Channel older = channel;
  auto manifest = fetch_channel_manifest(*app_, game_, older, std::string("b1"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  EXPECT_EQ(manifest->build, "b1");
  // The caller's `Channel` now points at b1, while its digest is still the one of b2. That is why
  // the digest cannot be applied to a requested older build.
  EXPECT_EQ(older.manifest, studio_->manifest_address(kGame, "b1"));

  Channel missing = channel;
  // b9 was never published. The 404 names the b9 address, which shows that the rewrite happens
  // before the download.
  auto gone = fetch_channel_manifest(*app_, game_, missing, std::string("b9"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(),
            "download " + studio_->manifest_address(kGame, "b9") + " failed: HTTP 404 Not Found");
}

TEST_F(ReleaseChannel, AManifestForAnotherBuildIsRefused) {
  Publish("b2", {{"bin/hollow.sh", "b2"}});
  Channel b2 = FetchChannel();
  // Address, digest and token are the real ones of b2 and only `build` is false. The download and
  // the digest check therefore pass, and the comparison of builds is what has to fail.
  nlohmann::json reply = {{"channel", "live"},
                          {"build", "b3"},
                          {"manifest", b2.manifest},
                          {"manifestSha256", b2.manifestSha256},
                          {"totalBytes", b2.totalBytes},
                          {"dlToken", b2.dlToken},
                          {"dlTokenExpires", b2.dlTokenExpires}};
  studio_->add_fault(ApiFault::reply(200, reply.dump()).on(ChannelPath("live")));
  Channel channel = FetchChannel();

  Channel announced = channel;
  auto offered = fetch_channel_manifest(*app_, game_, announced, std::nullopt);
  ASSERT_FALSE(offered.ok());
  EXPECT_EQ(offered.error().message(), "the manifest is for b2 but the channel offers b3");

  Channel requested = channel;
  // The address still leads to the manifest of b2, as the message shows, so the requested build
  // must be compared with what the manifest says and not with the address.
  auto named = fetch_channel_manifest(*app_, game_, requested, std::string("b1"));
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message(), "the manifest is for b2, not b1");
}

class ReleaseChannelWrongKey : public ReleaseChannel {
 protected:
  // `StudioAppFixture::SetUp` calls `Spec` through the virtual, so the other key is in place
  // before the game is added and b1 is published.
  studio::GameSpec Spec() override {
    studio::GameSpec game = ReleaseChannel::Spec();
    game.release_public_key = testing::test_key("catalogue-staging").public_text;
    return game;
  }
};

TEST_F(ReleaseChannelWrongKey, AManifestSignedWithAnotherKeyIsRefused) {
  // The channel reply is unaffected by the key; the failure must come from the manifest.
  Channel channel = FetchChannel();
  auto manifest = fetch_channel_manifest(*app_, game_, channel, std::nullopt);
  ASSERT_FALSE(manifest.ok());
  // Searches the whole chain, so the signature failure may sit beneath an outer error.
  EXPECT_NE(manifest.error().chain().find("signature does not match"), std::string::npos)
      << manifest.error().chain();
}

}  // namespace
}  // namespace hd
