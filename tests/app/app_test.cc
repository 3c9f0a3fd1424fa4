/*
 * Builds an App from a private home and credential store, then checks the choices and folder
 * actions that work on it. The App::create tests seed secrets or files first, start the App, and
 * compare what it holds in memory with what read_settings and the store hold afterwards. The
 * channel and link tests call plain functions on a made-up game. The rollback and uninstall tests
 * begin with settings that exist only in memory, so a settings file on disk proves that the action
 * saved them.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_fixture.h"
#include "install/install_index.h"
#include "support/fault_file_system.h"

namespace hd {
namespace {

using testing::MemoryCredentialStore;
using testing::read_text;
using testing::write_text;

// Reads like the memory store but refuses every write, as a locked keyring does.
class WriteRefusingStore : public CredentialStore {
 public:
  // Holds only a reference, so the inner store must outlive this one. Reads and removals pass
  // through, which lets a seeded secret be found while copying it to another service fails.
  explicit WriteRefusingStore(MemoryCredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  Status write(const CredentialKey&, std::string_view, std::string_view) override {
    return Error("the keyring is locked");
  }
  Status remove(const CredentialKey& key) override { return inner_.remove(key); }

 private:
  MemoryCredentialStore& inner_;
};

class AppCreate : public testing::AppFixture {};

// The new home has no settings file, so this counts as a first start. The token must end up in the
// App and under the own service, and the flag must be saved so that later starts skip the
// takeover.
TEST_F(AppCreate, FirstStartTakesOverTheEarlierSignInAndWritesTheSettings) {
  credentials_.put(LegacyService(), kTokenUser, "legacy-token");

  App app = App::create();

  EXPECT_EQ(app.api.token(), "legacy-token");
  EXPECT_EQ(credentials_.secret(OwnService(), kTokenUser), "legacy-token");
  EXPECT_EQ(app.api.base_address(), "http://api.studio.test");
  EXPECT_FALSE(app.catalogue.has_value());
  ASSERT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(read_settings().legacy_imported);
}

// The own secret must survive unchanged, not be overwritten by the earlier one. The flag is still
// set, so the earlier entry isn't considered again on a later start.
TEST_F(AppCreate, AnOwnTokenWinsOverTheEarlierSignIn) {
  credentials_.put(OwnService(), kTokenUser, "own-token");
  credentials_.put(LegacyService(), kTokenUser, "legacy-token");

  App app = App::create();

  EXPECT_EQ(app.api.token(), "own-token");
  EXPECT_EQ(credentials_.secret(OwnService(), kTokenUser), "own-token");
  EXPECT_TRUE(read_settings().legacy_imported);
}

TEST_F(AppCreate, OnceTakenOverTheEarlierSignInIsNeitherReadNorTheFileWritten) {
  credentials_.put(LegacyService(), kTokenUser, "legacy-token");
  const std::string text = "{\"legacy_imported\": true}";
  write_text(settings_path(), text);

  App app = App::create();

  EXPECT_FALSE(app.api.token().has_value());
  // The text is compared whole, so a rewrite that only added members or changed the spacing would
  // show up here too.
  EXPECT_EQ(read_text(settings_path()), text);
}

TEST_F(AppCreate, AnEarlierSignInThatCannotBeStoredStartsSignedOut) {
  credentials_.put(LegacyService(), kTokenUser, "legacy-token");
  WriteRefusingStore refusing(credentials_);
  // Takes the place of the fixture's store for this test. It is declared after `refusing` and so
  // is destroyed before it.
  ScopedCredentialStore scoped(refusing);

  App app = App::create();

  EXPECT_FALSE(app.api.token().has_value());
  // The takeover is attempted once: the flag is saved although the store refused the token. The
  // second start below therefore finds no own token, doesn't go back to the earlier one, and is
  // signed out as well.
  EXPECT_TRUE(read_settings().legacy_imported);
  EXPECT_FALSE(App::create().api.token().has_value());
}

TEST_F(AppCreate, ATokenFileInUseKeepsTheEarlierSignInUntouched) {
  credentials_.put(LegacyService(), kTokenUser, "legacy-token");
  // The fixture cleared this variable. Once it is set, the start neither uses the earlier secret
  // nor copies it to the own service.
  Set("QMW_TOKEN_FILE", "");

  App app = App::create();

  EXPECT_FALSE(app.api.token().has_value());
  EXPECT_FALSE(credentials_.secret(OwnService(), kTokenUser).has_value());
}

TEST_F(AppCreate, TheStagingOverrideChoosesItsAddressAndIsStoredAtTheNextWrite) {
  App app = App::create(Environment::Staging);

  EXPECT_EQ(app.environment(), Environment::Staging);
  EXPECT_EQ(app.api.base_address(), "http://api.staging.studio.test");
  // The override is only an argument, but the first start writes the settings, and the environment
  // goes with them. That is why the plain App::create() on the next line gets the staging address
  // without being told.
  EXPECT_EQ(read_settings().environment, Environment::Staging);
  EXPECT_EQ(App::create().api.base_address(), "http://api.staging.studio.test");
}

TEST_F(AppCreate, LoadsTheSavedCatalogueAndIgnoresABrokenOne) {
  SaveCatalogue(MakeCatalogue({MakeGame("hollow")}));
  App app = App::create();
  ASSERT_TRUE(app.catalogue.has_value());
  EXPECT_EQ(app.catalogue->games.at(0).id, "hollow");
  EXPECT_EQ((*find_game(app, "hollow"))->id, "hollow");
  // An unknown id gives the same error kind as having no catalogue at all, as the end of this test
  // shows, so a caller can handle both alike.
  EXPECT_TRUE(find_game(app, "other").error().is<NoSuchGame>());

  // Both files are spoiled at once: the catalogue is JSON without a signed envelope and the
  // settings aren't JSON. App::create must still return a usable App that simply has no catalogue.
  write_text(catalogue_cache_path(Environment::Production), "{\"format\": 1}");
  write_text(settings_path(), "not json");
  App broken = App::create();
  EXPECT_FALSE(broken.catalogue.has_value());
  EXPECT_TRUE(find_game(broken, "hollow").error().is<NoSuchGame>());
}

class AppChannels : public testing::AppFixture {};

TEST_F(AppChannels, DefaultChannelPrefersTheAccountsFirstOfferedChannel) {
  struct Case {
    const char* name;
    std::vector<ChannelInfo> offered;
    std::vector<std::string> account;
    std::string expected;
  };
  const std::vector<ChannelInfo> release_beta = {{"release", "Release", ""}, {"beta", "Beta", ""}};
  // The offered list is walked in catalogue order and the first id the account also lists wins:
  // with release and beta offered, an account listing beta then release still gets release.
  // Without a match these rows yield the first offered id, and with nothing offered the answer is
  // "release". Ids are compared with case, so "beta" doesn't match "Beta" and the last row falls
  // back to "live".
  const Case cases[] = {
      {"account lists beta", release_beta, {"beta"}, "beta"},
      {"account lists both: catalogue order", release_beta, {"beta", "release"}, "release"},
      {"empty account list", release_beta, {}, "release"},
      {"account lists only unknown ids", release_beta, {"gold"}, "release"},
      {"nothing offered", {}, {"beta"}, "release"},
      {"one other offered", {{"live", "Live", ""}}, {}, "live"},
      {"case counts", {{"live", "Live", ""}, {"Beta", "Beta", ""}}, {"beta"}, "live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game game = MakeGame("g");
    game.channels = c.offered;
    game.you.channels = c.account;
    EXPECT_EQ(default_channel(game), c.expected);
  }
}

TEST_F(AppChannels, ChosenChannelKeepsASavedChannelOnlyWhileItIsOffered) {
  App app = DetachedApp(std::nullopt);
  Game game = MakeGame("g");
  EXPECT_EQ(chosen_channel(app, game), "live");

  game_settings_mut(app.settings, "g").channel = "beta";
  EXPECT_EQ(chosen_channel(app, game), "beta");

  // Withdrawing beta changes the answer but not the saved choice. The setting stays "beta", so it
  // would count again if the channel came back.
  game.channels = {{"live", "Live", ""}};
  EXPECT_EQ(chosen_channel(app, game), "live");
  EXPECT_EQ(game_settings(app.settings, "g").channel, "beta");
}

TEST_F(AppChannels, GameLinkGivesTextValuesOnly) {
  Game game = MakeGame("g");
  game.links = {{"wiki", "http://wiki.test"},
                {"count", 3},
                {"nested", {{"url", "http://x.test"}}},
                {"none", nullptr},
                {"empty", ""}};
  // An empty text is still a value and differs from a missing link. Numbers, objects and null give
  // nothing, and the name is matched with case, so "Wiki" doesn't find "wiki".
  EXPECT_EQ(game_link(game, "wiki"), "http://wiki.test");
  EXPECT_EQ(game_link(game, "empty"), "");
  for (const char* name : {"count", "nested", "none", "missing", "Wiki"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(game_link(game, name).has_value());
  }
}

class AppInstallFolder : public testing::AppFixture {
 protected:
  // The body runs after all the members below are initialised, so using folder_ here is fine, and
  // home_ belongs to the base and is ready even earlier. The entry is set in memory only; nothing
  // is saved yet.
  AppInstallFolder() {
    GameSettings& entry = game_settings_mut(app_.settings, game_.id);
    entry.channel = "beta";
    entry.install_dir = folder_.string();
    entry.installed_build = "b2";
    entry.installed_channel = "beta";
  }

  // Build b2 installed, with b1's file kept in the previous folder.
  void PlaceTwoBuilds() {
    write_text(folder_ / "bin/g.sh", "v2");
    write_text(folder_ / ".launcher/previous/bin/g.sh", "v1");
    InstallIndex index;
    index.build = "b2";
    // A failed ASSERT leaves only this helper, not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE so that they stop as well.
    ASSERT_TRUE(save_install_index(folder_, index).ok());
  }

  Game game_ = MakeGame("g");
  App app_ = DetachedApp(std::nullopt);
  Path folder_ = home_ / "games" / "G";
};

TEST_F(AppInstallFolder, RollbackWithoutAnEarlierBuildLeavesTheSettingsAlone) {
  // Only the current build is placed, with no previous folder, so the rollback has to refuse
  // before it changes or saves any setting.
  write_text(folder_ / "bin/g.sh", "v2");
  Status rolled = rollback_game(app_, game_);
  ASSERT_FALSE(rolled.ok());
  EXPECT_EQ(rolled.error().message(), "there is no earlier build to go back to");
  EXPECT_EQ(game_settings(app_.settings, "g").installed_build, "b2");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(AppInstallFolder, RollbackEmptiesTheInstalledBuildAndKeepsTheRest) {
  ASSERT_NO_FATAL_FAILURE(PlaceTwoBuilds());

  Status rolled = rollback_game(app_, game_);
  ASSERT_TRUE(rolled.ok()) << rolled.error().chain();

  EXPECT_EQ(read_text(folder_ / "bin/g.sh"), "v1");
  GameSettings saved = game_settings(read_settings(), "g");
  // The restored build isn't named in the settings: installed_build becomes empty while the
  // channel and folder stay. Reading from disk shows that the change was saved, not just made in
  // app_.
  EXPECT_FALSE(saved.installed_build.has_value());
  EXPECT_EQ(saved.installed_channel, "beta");
  EXPECT_EQ(saved.channel, "beta");
  EXPECT_EQ(saved.install_dir, folder_.string());
}

// The player's report of a refused folder must say which one.
TEST_F(AppInstallFolder, AFailedRollbackNamesTheFolder) {
  ASSERT_NO_FATAL_FAILURE(PlaceTwoBuilds());
  testing::FaultFileSystem faults;
  const std::string folder = folder_.string();
  // A returned errno makes the operation fail and 0 lets it through. rfind(folder, 0) == 0 means
  // "starts with folder", so renames elsewhere, such as that of the settings file, aren't hit.
  faults.set_rule([&](testing::FsOp op, const Path& path) {
    return op == testing::FsOp::Rename && path.string().rfind(folder, 0) == 0 ? EACCES : 0;
  });

  // The lambda limits the faulty file system to the rollback itself; its scope ends before the
  // checks run.
  Status rolled = [&] {
    ScopedFileSystem use(faults);
    return rollback_game(app_, game_);
  }();

  ASSERT_FALSE(rolled.ok());
  // The added slash demands a path inside the folder. The errno must also still be reachable as an
  // IoError after context was added to the error.
  EXPECT_NE(rolled.error().chain().find(folder + "/"), std::string::npos) << rolled.error().chain();
  EXPECT_EQ(rolled.error().find<IoError>()->code, EACCES);
}

TEST_F(AppInstallFolder, UninstallForgetsTheBuildEvenWhereNothingWasInstalled) {
  // No file was placed, and that isn't an error. Unlike a rollback, an uninstall clears
  // installed_channel too, but it keeps the player's chosen channel and folder.
  Status removed = uninstall_game(app_, game_);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  GameSettings saved = game_settings(read_settings(), "g");
  EXPECT_FALSE(saved.installed_build.has_value());
  EXPECT_FALSE(saved.installed_channel.has_value());
  EXPECT_EQ(saved.channel, "beta");
  EXPECT_EQ(saved.install_dir, folder_.string());
}

TEST_F(AppInstallFolder, UninstallRemovesTheFilesAndReportsAFailedWrite) {
  write_text(folder_ / "bin/g.sh", "v2");
  write_text(folder_ / ".launcher/install.json", "{}");
  // A folder where the settings file belongs makes the write fail.
  std::filesystem::create_directories(settings_path() / "blocked");

  Status removed = uninstall_game(app_, game_);

  // The files go first and the save comes after, so a failed save can't bring them back. The call
  // reports the failure, yet the entry in memory already says that nothing is installed, which
  // matches the folder.
  EXPECT_FALSE(removed.ok());
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".launcher"));
  EXPECT_FALSE(game_settings(app_.settings, "g").installed_build.has_value());
}

}  // namespace
}  // namespace hd
