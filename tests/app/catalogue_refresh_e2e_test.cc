// The catalogue refresh against the local studio.
#include "app/catalogue_refresh.h"

#include <gtest/gtest.h>

#include "app/studio_app_fixture.h"

namespace hd {
namespace {

using studio::ApiFault;
using testing::kGame;
using testing::read_text;
using testing::write_text;

// Each test compares three things after a refresh: the returned outcome, the App's catalogue and
// the saved file. Together they show whether a new catalogue was taken or the old one was kept.
class CatalogueRefresh : public testing::StudioAppFixture {
 protected:
  // Gives a test its starting point: an App with an accepted catalogue, also saved on disk. It
  // uses EXPECT because an ASSERT can't be used in a function that returns a value.
  App RefreshedApp() {
    App app = App::create();
    auto refreshed = refresh_catalogue(app);
    EXPECT_TRUE(refreshed.ok()) << refreshed.error().chain();
    return app;
  }
  // Returns the raw file text, so a rewrite is noticed even if it would parse to an equal
  // catalogue.
  std::string SavedText() { return read_text(catalogue_cache_path(Environment::Production)); }
};

TEST_F(CatalogueRefresh, OnlineAcceptsSavesAndTakesTheCatalogue) {
  SignIn();
  App app = App::create();
  EXPECT_TRUE(studio_->traffic().api.empty()) << "building the App sends nothing";
  EXPECT_FALSE(app.catalogue.has_value());

  auto refreshed = refresh_catalogue(app);

  ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  EXPECT_EQ(*refreshed, RefreshOutcome::Online);
  ASSERT_TRUE(app.catalogue.has_value());
  const Game* game = *find_game(app, kGame);
  EXPECT_TRUE(game->you.install) << "the signed-in account's catalogue";
  // The file and the App must agree, otherwise the next start would show a different catalogue
  // from the one just accepted.
  EXPECT_EQ(load_saved_catalogue(Environment::Production), app.catalogue);
  EXPECT_EQ(CatalogueRequests(), 1u);
  EXPECT_EQ(app.api.token(), studio_->sign_in_token());
}

TEST_F(CatalogueRefresh, OfflineKeepsTheSavedCatalogue) {
  // The returned App is dropped on purpose. Only the file it saved matters, since the App built
  // below loads its catalogue from there with the studio stopped.
  RefreshedApp();
  const std::string saved = SavedText();
  studio_->stop();

  App app = App::create();
  ASSERT_TRUE(app.catalogue.has_value());
  const Catalogue before = *app.catalogue;
  auto refreshed = refresh_catalogue(app);

  ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  // With a catalogue at hand an unreachable server is a normal outcome, not an error, and neither
  // the App's copy nor the file changes.
  EXPECT_EQ(*refreshed, RefreshOutcome::Offline);
  EXPECT_EQ(app.catalogue, before);
  EXPECT_EQ(SavedText(), saved);
}

TEST_F(CatalogueRefresh, ServerDownWithoutACatalogueIsTheNetworkError) {
  // The same stopped studio as in the offline case, but nothing was saved before, so there is
  // nothing to fall back on and the failure reaches the caller.
  studio_->stop();
  App app = App::create();
  auto refreshed = refresh_catalogue(app);
  ASSERT_FALSE(refreshed.ok());
  const ApiError* error = refreshed.error().find<ApiError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->variant, ApiError::Variant::Network);
  // Only the start of the text is compared, because the rest describes the actual connection
  // failure and can differ between systems.
  EXPECT_EQ(error->display_text().rfind("can't reach the servers: ", 0), 0u)
      << error->display_text();
}

TEST_F(CatalogueRefresh, AServerErrorIsOfflineOnlyWithACatalogueAtHand) {
  // The same 500 reply is sent twice and only the App differs. Without a catalogue the server's
  // status, code and message come back as the error; with one the result is Offline.
  App empty = App::create();
  studio_->add_fault(
      ApiFault::error(500, "server", "Down for maintenance.").on("/launcher/catalogue"));
  auto failed = refresh_catalogue(empty);
  ASSERT_FALSE(failed.ok());
  const ApiError* error = failed.error().find<ApiError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->code, "server");
  EXPECT_EQ(error->message, "Down for maintenance.");

  // The fault has to go before RefreshedApp, which expects its refresh to succeed.
  studio_->clear_faults();
  App app = RefreshedApp();
  studio_->add_fault(
      ApiFault::error(500, "server", "Down for maintenance.").on("/launcher/catalogue"));
  auto offline = refresh_catalogue(app);
  ASSERT_TRUE(offline.ok()) << offline.error().chain();
  EXPECT_EQ(*offline, RefreshOutcome::Offline);
}

TEST_F(CatalogueRefresh, ACatalogueThatIsNotAcceptedIsAnErrorEvenWithOneAtHand) {
  // Fixes the time of the saved catalogue so that the "older" row can be worked out from it:
  // 100,000 - 301 = 99,699, which is refused as older than the saved one.
  studio_->set_catalogue_at(100'000);
  App app = RefreshedApp();
  const Catalogue before = *app.catalogue;
  const std::string saved = SavedText();

  // The content and the signing key are chosen separately. That way one row can have the right
  // content under the wrong key, and another the wrong environment under the right key.
  auto payload = [&](Environment environment) {
    auto made = studio_->catalogue_payload(environment, false);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : nlohmann::ordered_json();
  };
  auto signed_with = [&](const nlohmann::ordered_json& body, Environment key) {
    auto document = studio_->sign_catalogue(body, key);
    EXPECT_TRUE(document.ok());
    return document.ok() ? *document : std::string();
  };
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: the studio's own catalogue
    std::int64_t at;
    std::string message;
  };
  // The first row fails at the signature although its content is for production. The second has a
  // valid production signature and fails only at the environment named inside. The third is the
  // studio's own catalogue, correct apart from its age.
  const Case cases[] = {
      {"signed with another key",
       signed_with(payload(Environment::Production), Environment::Staging), 100'000,
       "the game list did not pass its security check"},
      {"for another environment",
       signed_with(payload(Environment::Staging), Environment::Production), 100'000,
       "the game list is for staging (v1), not production"},
      {"older than the saved one", std::nullopt, 100'000 - 301, "the saved game list is newer"},
  };
  // The rows share one App. This works because a refused catalogue must leave both the App and the
  // file as they were, so each row starts from the same state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the prepared reply of the row before could still answer, and the last row needs
    // the studio's own catalogue.
    studio_->clear_faults();
    studio_->set_catalogue_at(c.at);
    if (c.body) studio_->add_fault(ApiFault::reply(200, *c.body).on("/launcher/catalogue"));

    auto refreshed = refresh_catalogue(app);

    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message(), c.message) << refreshed.error().chain();
    EXPECT_EQ(app.catalogue, before);
    EXPECT_EQ(SavedText(), saved);
  }
}

TEST_F(CatalogueRefresh, ARefusedSignInIsDroppedAndTheCatalogueFetchedSignedOut) {
  credentials_.put(OwnService(), kTokenUser, "stale-token");
  App app = App::create();
  ASSERT_EQ(app.api.token(), "stale-token");

  auto refreshed = refresh_catalogue(app);

  ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  EXPECT_EQ(*refreshed, RefreshOutcome::Online);
  // A refused token is removed from the App and from the credential store. Were it left in the
  // store, the next start would load it and be refused again.
  EXPECT_FALSE(app.api.token().has_value());
  EXPECT_FALSE(credentials_.secret(OwnService(), kTokenUser).has_value());
  EXPECT_FALSE((*find_game(app, kGame))->you.install) << "the signed-out catalogue";
  // One request with the stale token, then one without it.
  EXPECT_EQ(CatalogueRequests(), 2u);
}

TEST_F(CatalogueRefresh, ASecond401IsNotRetried) {
  App empty = App::create();
  // Sets the token on the client alone, without going through the credential store.
  empty.api.replace_token("stale-token");
  studio_->add_fault(
      ApiFault::error(401, "unauthorized", "Sign in again.").on("/launcher/catalogue"));
  auto failed = refresh_catalogue(empty);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().find<ApiError>()->status, 401);
  EXPECT_FALSE(empty.api.token().has_value());
  // The fault answers 401 to the signed-out attempt as well. The count of 2 shows that the retry
  // happens once and the refresh then gives up instead of looping.
  EXPECT_EQ(CatalogueRequests(), 2u);

  studio_->clear_faults();
  SignIn();
  App app = RefreshedApp();
  studio_->add_fault(
      ApiFault::error(401, "unauthorized", "Sign in again.").on("/launcher/catalogue"));
  // SignIn and RefreshedApp may have sent requests of their own; the reset makes the count below
  // cover this refresh only.
  studio_->reset_traffic();
  auto offline = refresh_catalogue(app);
  ASSERT_TRUE(offline.ok()) << offline.error().chain();
  EXPECT_EQ(*offline, RefreshOutcome::Offline);
  // The refresh ends as Offline thanks to the catalogue at hand, but the refused sign-in is
  // dropped all the same.
  EXPECT_FALSE(app.api.token().has_value());
  EXPECT_FALSE(credentials_.secret(OwnService(), kTokenUser).has_value());
  EXPECT_EQ(CatalogueRequests(), 2u);
}

class CatalogueRefreshLegacy : public testing::StudioAppFixture {
 protected:
  // Changes only the legacy mark of the base game, which makes it eligible for the takeover.
  studio::GameSpec Spec() override {
    studio::GameSpec game = StudioAppFixture::Spec();
    game.legacy = true;
    return game;
  }
};

TEST_F(CatalogueRefreshLegacy, TakesOverEarlierInstallsAfterAnAcceptedCatalogueOnly) {
  // The fixture points XDG_DATA_HOME at local-share, so this is the game's default folder, and the
  // file is the executable that marks an earlier install.
  write_text(home_ / "local-share" / "Hollow" / "Game" / "bin/hollow.sh", "#!/bin/sh\n");
  App app = App::create();

  // The reply arrives but isn't an acceptable catalogue. The install already lies on disk, so the
  // empty settings show that adoption waits for an accepted catalogue.
  studio_->add_fault(ApiFault::reply(200, "{\"format\": 5}").on("/launcher/catalogue"));
  EXPECT_FALSE(refresh_catalogue(app).ok());
  EXPECT_TRUE(app.settings.games.empty());

  studio_->clear_faults();
  auto refreshed = refresh_catalogue(app);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  EXPECT_EQ(game_settings(read_settings(), kGame).install_dir,
            (home_ / "local-share" / "Hollow" / "Game").string());
  EXPECT_EQ(app.settings.last_game, kGame);
}

}  // namespace
}  // namespace hd
