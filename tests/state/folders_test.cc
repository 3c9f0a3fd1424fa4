/*
 * Works out the launcher's folders from environment variables, registry values and the home
 * folder, and checks which source wins. Both sources are fakes, put in place by scoped objects for
 * as long as a test or a table row lasts. The data folder is found first; the catalogue file, the
 * library and the default install folders build on it unless a setting overrides them. The folder
 * for a game's own data follows separate rules and ignores the launcher's data folder.
 */
#include "state/folders.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/game_folders.h"
#include "state/settings.h"
#include "support/fake_environment.h"
#include "support/fake_registry.h"

namespace hd {
namespace {

using testing::FakeEnvironmentVariables;
using testing::FakeRegistry;
using testing::FakeRegistryValue;
using testing::registry_sz_bytes;

// Must match the key that the folder code opens; under another spelling the registry rows would
// read as if nothing were set.
const std::string kKey = "Software\\Quillfen Marrowby Works\\QMW Launcher";

// Sets only the fields that the folder rules read. The default data folder is the "Realm" that
// ends the game data paths in the table below.
Game GameNamed(std::string id, std::string name, std::string data_folder = "Realm") {
  Game game;
  game.id = std::move(id);
  game.name = std::move(name);
  game.folders.data = std::move(data_folder);
  return game;
}

class FoldersTest : public ::testing::Test {
 protected:
  FakeEnvironmentVariables variables_{{{"HOME", "/home/player"}}};
  FakeRegistry registry_;
  // Declared after the fakes they refer to. Members are destroyed in reverse order, so each scope
  // ends while its fake still exists.
  ScopedEnvironmentVariables use_variables_{variables_};
  ScopedRegistry use_registry_{registry_};
};

// QMW_DATA_DIR comes first, then the DataDir registry value, then the user's data home. When the
// variable is set, LibraryDir is ignored too: the library is then /srv/launcher/Games and not
// /reg/library.
TEST_F(FoldersTest, RulesOverVariablesAndRegistry) {
  struct Case {
    const char* name;
    // Added to HOME=/home/player, which a row can override by naming HOME itself.
    std::map<std::string, std::string> variables;
    std::map<std::string, FakeRegistryValue> values;
    std::string data;
    std::string library;
    std::string catalogue;
    std::string game_data;
  };
  // The data home under HOME when XDG_DATA_HOME is not set or is a relative path.
  const std::string local = "/home/player/.local/share";
  // The two sources treat blanks differently. A variable is used exactly as set, so an empty one
  // counts and gives the relative library "Games", while " /srv/d/" keeps its leading space.
  // Registry text is trimmed, and counts as absent when nothing is left or when its type isn't
  // text: "  /reg/data folder " becomes "/reg/data folder", and "   " leads to the default. A
  // LibraryDir value is the library itself, with no "Games" added. An empty HOME leaves ".", hence
  // "./QMW Launcher".
  const Case cases[] = {
      {"nothing set",
       {},
       {},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       local + "/Realm"},
      {"data folder variable wins over both registry values",
       {{"QMW_DATA_DIR", "/srv/launcher"}},
       {{"DataDir", {kRegSz, registry_sz_bytes("/reg/data")}},
        {"LibraryDir", {kRegSz, registry_sz_bytes("/reg/library")}}},
       "/srv/launcher",
       "/srv/launcher/Games",
       "/srv/launcher/catalogue-production.json",
       local + "/Realm"},
      {"empty data folder variable is set",
       {{"QMW_DATA_DIR", ""}},
       {},
       "",
       "Games",
       "catalogue-production.json",
       local + "/Realm"},
      {"variable used untrimmed, trailing slash not doubled",
       {{"QMW_DATA_DIR", " /srv/d/"}},
       {},
       " /srv/d/",
       " /srv/d/Games",
       " /srv/d/catalogue-production.json",
       local + "/Realm"},
      {"variable that is not UTF-8 counts as not set",
       {{"QMW_DATA_DIR", "/srv/\xff"}},
       {{"DataDir", {kRegSz, registry_sz_bytes("/reg/data")}}},
       "/reg/data",
       "/reg/data/Games",
       "/reg/data/catalogue-production.json",
       local + "/Realm"},
      {"registry data folder trimmed",
       {},
       {{"DataDir", {kRegSz, registry_sz_bytes("  /reg/data folder ")}}},
       "/reg/data folder",
       "/reg/data folder/Games",
       "/reg/data folder/catalogue-production.json",
       local + "/Realm"},
      {"registry data folder of spaces is absent",
       {},
       {{"DataDir", {kRegSz, registry_sz_bytes("   ")}}},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       local + "/Realm"},
      {"registry data folder of a number type is absent",
       {},
       {{"DataDir", {kRegDword, std::string("\1\0\0\0", 4)}}},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       local + "/Realm"},
      {"registry library folder used as it is",
       {},
       {{"LibraryDir", {kRegSz, registry_sz_bytes(" /reg/library ")}}},
       local + "/QMW Launcher",
       "/reg/library",
       local + "/QMW Launcher/catalogue-production.json",
       local + "/Realm"},
      {"both registry values",
       {},
       {{"DataDir", {kRegSz, registry_sz_bytes("/reg/data")}},
        {"LibraryDir", {kRegSz, registry_sz_bytes("/reg/library")}}},
       "/reg/data",
       "/reg/library",
       "/reg/data/catalogue-production.json",
       local + "/Realm"},
      {"game data variable",
       {{"QMW_GAME_DATA_DIR", "/e/GameData"}},
       {},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       "/e/GameData/Realm"},
      {"empty game data variable",
       {{"QMW_GAME_DATA_DIR", ""}},
       {},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       "Realm"},
      {"data folder variable leaves game data alone",
       {{"QMW_DATA_DIR", "/srv/launcher"}},
       {},
       "/srv/launcher",
       "/srv/launcher/Games",
       "/srv/launcher/catalogue-production.json",
       local + "/Realm"},
      {"XDG data home",
       {{"XDG_DATA_HOME", "/xdg/data"}},
       {},
       "/xdg/data/QMW Launcher",
       "/xdg/data/QMW Launcher/Games",
       "/xdg/data/QMW Launcher/catalogue-production.json",
       "/xdg/data/Realm"},
      {"relative XDG data home ignored",
       {{"XDG_DATA_HOME", "relative"}},
       {},
       local + "/QMW Launcher",
       local + "/QMW Launcher/Games",
       local + "/QMW Launcher/catalogue-production.json",
       local + "/Realm"},
      {"no known folder",
       {{"HOME", ""}},
       {},
       "./QMW Launcher",
       "./QMW Launcher/Games",
       "./QMW Launcher/catalogue-production.json",
       "./Realm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each row, so no variable or value carries over to the next; they hide the
    // fixture's own.
    FakeEnvironmentVariables variables{{{"HOME", "/home/player"}}};
    for (const auto& [name, value] : c.variables) variables.set(name, value);
    FakeRegistry registry;
    // The key exists even in rows without values, so those rows test a missing value and not a
    // missing key.
    registry.add_key(kKey);
    for (const auto& [name, value] : c.values) registry.set_value(kKey, name, value);
    // Takes the place of the fixture's fakes until the end of this pass of the loop.
    ScopedEnvironmentVariables use_variables(variables);
    ScopedRegistry use_registry(registry);

    // Compared as text, because paths compare element by element: "/srv/d//Games" would equal
    // "/srv/d/Games" and a doubled slash would go unnoticed.
    EXPECT_EQ(data_dir().string(), c.data);
    EXPECT_EQ(library_dir().string(), c.library);
    EXPECT_EQ(catalogue_cache_path(Environment::Production).string(), c.catalogue);
    EXPECT_EQ(game_data_dir(GameNamed("realm", "Realm")).string(), c.game_data);
    // Every key opened by the calls above must have been closed again, also when its value was
    // absent or of the wrong type.
    EXPECT_EQ(registry.open_keys(), 0);
  }
}

TEST_F(FoldersTest, StagingCatalogueName) {
  variables_.set("QMW_DATA_DIR", "/d");
  EXPECT_EQ(catalogue_cache_path(Environment::Staging), Path("/d/catalogue-staging.json"));
}

// Nothing may be kept between calls. Each step changes one source, and the next call must already
// follow it.
TEST_F(FoldersTest, EveryCallReadsAfresh) {
  EXPECT_EQ(data_dir(), Path("/home/player/.local/share/QMW Launcher"));
  registry_.set_value(kKey, "DataDir", {kRegSz, registry_sz_bytes("/reg/data")});
  EXPECT_EQ(data_dir(), Path("/reg/data"));
  variables_.set("QMW_DATA_DIR", "/env/data");
  EXPECT_EQ(data_dir(), Path("/env/data"));
  // With the variable gone the registry value counts again, and not the default from the first
  // call.
  variables_.unset("QMW_DATA_DIR");
  EXPECT_EQ(data_dir(), Path("/reg/data"));
}

TEST_F(FoldersTest, DefaultInstallFolderFromName) {
  variables_.set("QMW_DATA_DIR", "/d");
  struct Case {
    const char* name;
    const char* folder;
  };
  // Only ASCII letters, digits, spaces, - and _ are kept, and the ends are trimmed. "a/../../b\c"
  // loses its dots and both kinds of slash and becomes "abc", so a name can't lead out of the
  // library. If nothing is left, as with "..." or a name without ASCII letters, the game's id is
  // used.
  const Case cases[] = {
      {"  Star Fall: The Return  ", "/d/Games/Star Fall The Return"},
      {"Caf\xc3\xa9-Racer_2", "/d/Games/Caf-Racer_2"},
      {"\xe6\x98\x9f\xe3\x81\xae\xe6\x97\x85", "/d/Games/fallback-id"},
      {"...", "/d/Games/fallback-id"},
      {"", "/d/Games/fallback-id"},
      {"  ", "/d/Games/fallback-id"},
      {"It's a Game.exe", "/d/Games/Its a Gameexe"},
      {"a/../../b\\c", "/d/Games/abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_install_dir(GameNamed("fallback-id", c.name)).string(), c.folder);
  }
}

TEST_F(FoldersTest, InstallFolderFromSettingsAsStored) {
  variables_.set("QMW_DATA_DIR", "/d");
  Game game = GameNamed("realm", "Realm");
  Settings settings;
  EXPECT_EQ(game_install_dir(settings, game), Path("/d/Games/Realm"));
  // Looking up the folder must not add an entry for the game to the settings.
  EXPECT_TRUE(settings.games.empty());
  game_settings_mut(settings, "realm").install_dir = "/elsewhere/My Realm/";
  // The stored text comes back unchanged, with its trailing slash and without the name rules
  // above.
  EXPECT_EQ(game_install_dir(settings, game).string(), "/elsewhere/My Realm/");
  // Ids are case-sensitive: this adds a second entry, and the game "realm" keeps its own folder.
  game_settings_mut(settings, "Realm").install_dir = "/wrong/case";
  EXPECT_EQ(game_install_dir(settings, game).string(), "/elsewhere/My Realm/");
}

}  // namespace
}  // namespace hd
