// A private home for each test: temporary HOME and XDG folders, the launcher's folder
// variables cleared, an in-memory credential store and an empty fake registry.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/token_store.h"
#include "app/app.h"
#include "catalogue/catalogue_cache.h"
#include "envelope/envelope.h"
#include "json/record.h"
#include "platform/credential_store.h"
#include "platform/registry.h"
#include "state/folders.h"
#include "state/settings.h"
#include "support/fake_registry.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace hd::testing {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    for (const char* name : {"QMW_DATA_DIR", "QMW_GAME_DATA_DIR", "QMW_TOKEN_FILE"}) {
      Set(name, std::nullopt);
    }
    Set("HOME", (home_ / "home").string());
    Set("XDG_DATA_HOME", (home_ / "local-share").string());
    Set("XDG_CONFIG_HOME", (home_ / "config").string());
  }

  void Set(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  // A game that passes the catalogue's checks.
  static Game MakeGame(const std::string& id) {
    Game game;
    game.id = id;
    game.state = "available";
    game.name = "Game " + id;
    game.site = "http://www.studio.test/games/" + id;
    game.channels = {{"live", "Live", ""}, {"beta", "Beta", ""}};
    game.build.executables = {"bin/" + id + ".sh"};
    game.folders = {"Data " + id, "Game", {}};
    game.contract = {id, "G"};
    game.releasePublicKey = test_key("release").public_text;
    return game;
  }

  static Catalogue MakeCatalogue(std::vector<Game> games, std::int64_t at = 1000) {
    Catalogue catalogue;
    catalogue.v = 1;
    catalogue.env = "production";
    catalogue.at = at;
    catalogue.games = std::move(games);
    return catalogue;
  }

  // Leaves `catalogue` as the saved production catalogue, signed with the test key.
  static void SaveCatalogue(const Catalogue& catalogue) {
    Envelope envelope = sealed(kCatalogueFormat, write_json_text(catalogue, JsonStyle::Compact),
                               "catalogue-production");
    write_text(catalogue_cache_path(Environment::Production), write_envelope_json(envelope));
  }

  static std::string OwnService() { return token_service(Environment::Production); }
  static std::string LegacyService() { return product().legacy->credentialService; }

  // An App over this home, without a network and without anything from disk.
  static App DetachedApp(std::optional<Catalogue> catalogue) {
    return App{ApiClient("http://127.0.0.1:9", std::nullopt), Settings{}, std::move(catalogue)};
  }

  TempDir home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  MemoryCredentialStore credentials_;
  ScopedCredentialStore scoped_credentials_{credentials_};
  FakeRegistry registry_;
  ScopedRegistry scoped_registry_{registry_};
};

}  // namespace hd::testing
