/*
 * Checks the rules a game entry in the catalogue must pass, from single names and paths up to a
 * whole entry. The first two tables try the folder-name and relative-path checks on their own,
 * with cases on each side of a limit. The last table starts from an entry that passes, applies one
 * change to it and compares the verdict of validate_game, so a wrong verdict points to the rule
 * that the change touches.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogue/catalogue.h"

namespace hd {
namespace {

// The baseline for ValidateGame must pass as it stands. If it broke a rule itself, the refused
// cases would succeed for the wrong reason, which is why the first case there changes nothing.
Game ValidGame() {
  Game game;
  game.id = "realm";
  game.name = "Realm";
  game.folders = GameFolders{"Realm", "Game", {"Saves"}};
  game.build = Build{{"Realm.exe", "bin/Realm.exe"}, "redist/setup.exe", "--data-dir={dataDir}"};
  return game;
}

TEST(ValidFolderName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // 64 characters pass and 65 fail, which fixes the limit. A dot is refused only at the start:
  // "ends." passes, ".cache" doesn't. The last case gives its length of 4, because without it the
  // string would stop at the zero byte and become the valid name "nul".
  const Case cases[] = {
      {"Data", true},
      {"My Saves", true},
      {"save.1", true},
      {"a_b-c", true},
      {std::string(64, 'a'), true},
      {"ends with space ", true},
      {"ends.", true},
      {"", false},
      {std::string(65, 'a'), false},
      {".cache", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"Caf\xc3\xa9", false},
      {"tab\there", false},
      {std::string("nul\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_folder_name(c.name), c.valid);
  }
}

TEST(SafeRelativePath, Table) {
  struct Case {
    const char* path;
    bool safe;
  };
  // Two dots are refused even inside a name, as in "bin/a..b.exe", not just as a whole path
  // segment.
  const Case cases[] = {
      {"game.exe", true},       {"bin/game.exe", true}, {"", false},
      {"/game.exe", false},     {"../game.exe", false}, {"bin/a..b.exe", false},
      {"bin\\game.exe", false}, {"C:game.exe", false},  {"bin/..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_safe_relative_path(c.path), c.safe);
  }
}

TEST(ValidateGame, EachRule) {
  struct Case {
    const char* name;
    std::function<void(Game&)> change;
    bool passes;
  };
  // An optional field may be absent but not present and empty: prerequisites pass after reset()
  // and fail as "". Lists may be empty, but their entries may not.
  const Case cases[] = {
      {"valid as it is", [](Game&) {}, true},
      {"id game-1", [](Game& g) { g.id = "game-1"; }, true},
      {"id 7days", [](Game& g) { g.id = "7days"; }, true},
      {"id with an upper-case letter", [](Game& g) { g.id = "Game-1"; }, false},
      {"id with underscore", [](Game& g) { g.id = "game_1"; }, false},
      {"id with a dot", [](Game& g) { g.id = "game.1"; }, false},
      {"id with a space", [](Game& g) { g.id = "game 1"; }, false},
      {"empty id", [](Game& g) { g.id = ""; }, false},
      {"id with a letter outside ASCII", [](Game& g) { g.id = "caf\xc3\xa9"; }, false},
      {"data folder", [](Game& g) { g.folders.data = ".hidden"; }, false},
      {"default game folder", [](Game& g) { g.folders.defaultGame = "a/b"; }, false},
      {"second save folder",
       [](Game& g) {
         // The bad entry comes second, so a check of the first entry alone would miss it.
         g.folders.saves = {"Saves", ""};
       },
       false},
      {"empty saves list", [](Game& g) { g.folders.saves.clear(); }, true},
      {"executable with ..",
       [](Game& g) {
         g.build.executables = {"ok.exe", "../x.exe"};
       },
       false},
      {"empty executable list", [](Game& g) { g.build.executables.clear(); }, true},
      {"empty executable", [](Game& g) { g.build.executables = {""}; }, false},
      {"prerequisites absolute", [](Game& g) { g.build.prerequisites = "/setup.exe"; }, false},
      {"prerequisites empty", [](Game& g) { g.build.prerequisites = ""; }, false},
      {"no prerequisites", [](Game& g) { g.build.prerequisites.reset(); }, true},
      {"argument -={dataDir}", [](Game& g) { g.build.passDataDirArg = "-={dataDir}"; }, true},
      {"argument with a tab", [](Game& g) { g.build.passDataDirArg = "--a\tb={dataDir}"; }, true},
      {"argument without dash", [](Game& g) { g.build.passDataDirArg = "data-dir={dataDir}"; },
       false},
      {"argument with space before placeholder",
       [](Game& g) { g.build.passDataDirArg = "--data-dir {dataDir}"; }, false},
      {"argument with inner space",
       [](Game& g) { g.build.passDataDirArg = "--data dir={dataDir}"; }, false},
      {"argument with trailing space",
       [](Game& g) { g.build.passDataDirArg = "--data-dir={dataDir} "; }, false},
      {"argument ={dataDir}", [](Game& g) { g.build.passDataDirArg = "={dataDir}"; }, false},
      {"argument empty", [](Game& g) { g.build.passDataDirArg = ""; }, false},
      {"argument without placeholder", [](Game& g) { g.build.passDataDirArg = "--data-dir"; },
       false},
      {"no argument", [](Game& g) { g.build.passDataDirArg.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh game for each case keeps one change from reaching the next.
    Game game = ValidGame();
    c.change(game);
    EXPECT_EQ(validate_game(game), c.passes);
  }
}

}  // namespace
}  // namespace hd
