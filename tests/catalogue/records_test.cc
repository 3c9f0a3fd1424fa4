/*
 * Pins down how the catalogue records are read from JSON and written back: which members are
 * required, what the others default to, and the exact error text for bad input. Records can be
 * read from an object by key or from an array by position, and the two forms have different rules
 * for what may be left out. Most tests add members to one valid game text or read small records
 * directly, then compare whole values or the full error chain.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue.h"

namespace hd {
namespace {

// The members of a game with only its required keys, as JSON object text without braces.
const std::string kRequired =
    R"("id": "realm", "state": "live", "name": "Realm", "site": "http://realm.test",
       "channels": [{"id": "stable", "label": "Stable"}],
       "build": {"executables": ["Realm.exe"]},
       "folders": {"data": "Realm", "defaultGame": "Game"},
       "contract": {"formatPrefix": "realm", "envPrefix": "REALM"},
       "releasePublicKey": "MafKN1DfLMFTj3CnGLkWsy8ahnmSFsQKwfffbIblq5E=",
       "you": {"visible": true, "install": true})";

// The extra text follows the last required member, so it must be empty or start with a comma.
// Repeating a required key in it produces a duplicate.
Result<Game> ReadGame(const std::string& extra_members) {
  return read_json_text<Game>("{" + kRequired + extra_members + "}");
}

TEST(GameRecord, RequiredKeysOnlyTakeTheDefaults) {
  Result<Game> game = ReadGame("");
  ASSERT_TRUE(game.ok()) << game.error().chain();
  EXPECT_EQ(game->id, "realm");
  EXPECT_EQ(game->sort, 0);
  EXPECT_EQ(game->studio, "");
  EXPECT_EQ(game->tagline, "");
  EXPECT_EQ(game->siteStaging, "");
  EXPECT_TRUE(game->links.empty());
  // The free-form members hold a JSON null when they are absent, while legacy is an optional
  // without a value.
  EXPECT_TRUE(game->theme.is_null());
  EXPECT_TRUE(game->art.is_null());
  EXPECT_TRUE(game->text.is_null());
  EXPECT_FALSE(game->legacy.has_value());
  EXPECT_EQ(game->channels, (std::vector<ChannelInfo>{{"stable", "Stable", ""}}));
  EXPECT_EQ(game->build, (Build{{"Realm.exe"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(game->folders, (GameFolders{"Realm", "Game", {}}));
  EXPECT_EQ(game->contract, (Contract{"realm", "REALM"}));
  // Only visible and install are required in this record; the tester flag, grade and channels take
  // their defaults.
  EXPECT_EQ(game->you, (You{true, true, false, "", {}}));
}

TEST(GameRecord, ReadsOptionalAndFreeValues) {
  // An explicit null counts as absent for legacy and theme. Unknown members are skipped whatever
  // they contain, so a newer list with more keys still reads.
  Result<Game> game = ReadGame(
      R"(, "sort": -5, "studio": "S", "legacy": null, "theme": null,
         "art": {"hero": "a.png"}, "text": [1, "x"],
         "links": {"store": "a", "store": "b", "count": 3, "nested": {"x": 1}},
         "unknown": [1, {"deep": null}], "more": {"a": 1})");
  ASSERT_TRUE(game.ok()) << game.error().chain();
  EXPECT_EQ(game->sort, -5);
  EXPECT_EQ(game->studio, "S");
  EXPECT_FALSE(game->legacy.has_value());
  EXPECT_TRUE(game->theme.is_null());
  EXPECT_EQ(game->art, nlohmann::json({{"hero", "a.png"}}));
  EXPECT_EQ(game->text, nlohmann::json::parse(R"([1, "x"])"));
  // The repeated "store" counts once and its last value wins. Links is a free map, so it does not
  // refuse duplicates the way the record's own fields do.
  ASSERT_EQ(game->links.size(), 3u);
  EXPECT_EQ(game->links.at("store"), "b");
  EXPECT_EQ(game->links.at("count"), 3);
  EXPECT_TRUE(game->links.at("nested").is_object());

  // A legacy object is kept as free JSON, with no check of its members.
  Result<Game> with_legacy = ReadGame(R"(, "legacy": {"settingsFile": "x.json"})");
  ASSERT_TRUE(with_legacy.ok()) << with_legacy.error().chain();
  ASSERT_TRUE(with_legacy->legacy.has_value());
  EXPECT_EQ((*with_legacy->legacy)["settingsFile"], "x.json");
}

TEST(GameRecord, RefusesEachBrokenRule) {
  struct Case {
    const char* name;
    std::string members;  // replaces the required members when `whole` is set
    // Cases for a missing member have to bring the whole object, because ReadGame would supply the
    // member they leave out.
    bool whole;
    std::string message;
  };
  // A member with a default may be left out but may not be null, as studio, sort and links show.
  // An integer must be written as one: 1e3 is refused although its value is whole.
  // 9223372036854775808 is one above the largest signed 64-bit value, so it is reported as an
  // invalid value and not as an invalid type.
  const Case cases[] = {
      {"name twice", R"(, "name": "Again")", false, "duplicate field `name`"},
      {"sort twice", R"(, "sort": 1, "sort": 2)", false, "duplicate field `sort`"},
      {"studio null", R"(, "studio": null)", false, "invalid type: null, expected a string"},
      {"sort null", R"(, "sort": null)", false, "invalid type: null, expected i64"},
      {"sort fraction", R"(, "sort": 1.5)", false,
       "invalid type: floating point `1.5`, expected i64"},
      {"sort exponent", R"(, "sort": 1e3)", false,
       "invalid type: floating point `1e3`, expected i64"},
      {"sort text", R"(, "sort": "3")", false, "invalid type: string \"3\", expected i64"},
      {"sort too large", R"(, "sort": 9223372036854775808)", false,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"links null", R"(, "links": null)", false, "invalid type: null, expected a map"},
      {"links a list", R"(, "links": [])", false, "invalid type: sequence, expected a map"},
      {"without you",
       R"("id": "realm", "state": "live", "name": "Realm", "site": "s", "channels": [],
          "build": {"executables": []}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f", "envPrefix": "E"}, "releasePublicKey": "k")",
       true, "missing field `you`"},
      {"without id",
       R"("state": "live", "name": "Realm", "site": "s", "channels": [],
          "build": {"executables": []}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f", "envPrefix": "E"}, "releasePublicKey": "k",
          "you": {"visible": true, "install": false})",
       true, "missing field `id`"},
      {"build without executables",
       R"("id": "realm", "state": "live", "name": "Realm", "site": "s", "channels": [],
          "build": {}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f", "envPrefix": "E"}, "releasePublicKey": "k",
          "you": {"visible": true, "install": false})",
       true, "missing field `executables`"},
      {"you without install",
       R"("id": "realm", "state": "live", "name": "Realm", "site": "s", "channels": [],
          "build": {"executables": []}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f", "envPrefix": "E"}, "releasePublicKey": "k",
          "you": {"visible": true})",
       true, "missing field `install`"},
      {"contract without envPrefix",
       R"("id": "realm", "state": "live", "name": "Realm", "site": "s", "channels": [],
          "build": {"executables": []}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f"}, "releasePublicKey": "k",
          "you": {"visible": true, "install": false})",
       true, "missing field `envPrefix`"},
      {"channel without label",
       R"("id": "realm", "state": "live", "name": "Realm", "site": "s",
          "channels": [{"id": "stable"}],
          "build": {"executables": []}, "folders": {"data": "D", "defaultGame": "G"},
          "contract": {"formatPrefix": "f", "envPrefix": "E"}, "releasePublicKey": "k",
          "you": {"visible": true, "install": false})",
       true, "missing field `label`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Game> game = c.whole ? read_json_text<Game>("{" + c.members + "}") : ReadGame(c.members);
    ASSERT_FALSE(game.ok());
    // The chain equals the bare message, so reading a record adds no layer that says which member
    // or position failed.
    EXPECT_EQ(game.error().chain(), c.message);
  }
}

TEST(SubRecords, ArrayForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: reads
  };
  // In array form a build needs its three elements, even though the last two may be null. The
  // length in a message is the number of elements found, so [["game.exe"]] counts as 1, and
  // surplus elements are counted too, giving 4 in the last case.
  const Case cases[] = {
      {"build of three", R"([["game.exe"]])",
       "invalid length 1, expected struct Build with 3 elements"},
      // Values are read in order: a value of the wrong type is found before the length.
      {"wrong value before the length", R"(["game.exe"])",
       "invalid type: string \"game.exe\", expected a sequence"},
      {"build of two", R"([["game.exe"], null])",
       "invalid length 2, expected struct Build with 3 elements"},
      {"build of four", R"([["game.exe"], null, null, null])",
       "invalid length 4, expected struct Build with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Build> build = read_json_text<Build>(c.text);
    ASSERT_FALSE(build.ok());
    EXPECT_EQ(build.error().chain(), c.message);
  }

  Result<Build> build = read_json_text<Build>(R"([["game.exe"], null, null])");
  ASSERT_TRUE(build.ok()) << build.error().chain();
  EXPECT_EQ(*build, (Build{{"game.exe"}, std::nullopt, std::nullopt}));
  // An empty list of executables is accepted, since the rule is that the member exists and not
  // that it holds something.
  build = read_json_text<Build>(R"([[], "setup.exe", "--d={dataDir}"])");
  ASSERT_TRUE(build.ok()) << build.error().chain();
  EXPECT_EQ(*build, (Build{{}, "setup.exe", "--d={dataDir}"}));
  // In object form the optional members may be null or missing, here one of each.
  build = read_json_text<Build>(R"({"executables": [], "prerequisites": null})");
  ASSERT_TRUE(build.ok());
  EXPECT_FALSE(build->prerequisites.has_value());

  // The saves at the end may be left out, unlike the last elements of a build.
  Result<GameFolders> folders = read_json_text<GameFolders>(R"(["Data", "Game"])");
  ASSERT_TRUE(folders.ok()) << folders.error().chain();
  EXPECT_EQ(*folders, (GameFolders{"Data", "Game", {}}));
  // The message names the full count of 3 although two elements are enough.
  EXPECT_EQ(read_json_text<GameFolders>(R"(["Data"])").error().chain(),
            "invalid length 1, expected struct GameFolders with 3 elements");
  // Leaving out the tail is allowed but adding to it is not, so a fourth element is refused.
  EXPECT_EQ(read_json_text<GameFolders>(R"(["D", "G", [], 1])").error().chain(),
            "invalid length 4, expected struct GameFolders with 3 elements");

  // The third element defaults to an empty string, while the label in second place is required.
  Result<ChannelInfo> channel = read_json_text<ChannelInfo>(R"(["beta", "Beta"])");
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ(*channel, (ChannelInfo{"beta", "Beta", ""}));
  EXPECT_FALSE(read_json_text<ChannelInfo>(R"(["beta"])").ok());

  // Two elements are enough, and the last three take the same defaults as in object form.
  Result<You> you = read_json_text<You>(R"([true, false])");
  ASSERT_TRUE(you.ok());
  EXPECT_EQ(*you, (You{true, false, false, "", {}}));
  you = read_json_text<You>(R"([true, true, true, "gold", ["beta"]])");
  ASSERT_TRUE(you.ok());
  EXPECT_EQ(*you, (You{true, true, true, "gold", {"beta"}}));
  EXPECT_EQ(read_json_text<You>(R"([true])").error().chain(),
            "invalid length 1, expected struct You with 5 elements");
  EXPECT_FALSE(read_json_text<You>(R"([true, true, true, "g", [], 1])").ok());

  // Neither prefix has a default, so both elements must be present.
  EXPECT_TRUE(read_json_text<Contract>(R"(["realm", "REALM"])").ok());
  EXPECT_EQ(read_json_text<Contract>(R"(["realm"])").error().chain(),
            "invalid length 1, expected struct Contract with 2 elements");
}

TEST(GameRecord, ArrayFormNeedsAllNineteen) {
  // Eighteen values in field order, with the brackets left to the callers so that the nineteenth,
  // the record for you, can be added or left out. The nulls stand for theme, art, text and legacy,
  // which cannot be skipped here because position alone tells the fields apart.
  const std::string values =
      R"("realm", "live", 3, "Realm", "", "", "http://realm.test", "", {},
         [["stable", "Stable"]], [["Realm.exe"], null, null], ["Realm", "Game"],
         ["realm", "REALM"], "key", null, null, null, null)";
  // The nested records are in array form too, and the shortened ones keep their own rules: [true,
  // true] is enough for the last one.
  Result<Game> game = read_json_text<Game>("[" + values + R"(, [true, true]])");
  ASSERT_TRUE(game.ok()) << game.error().chain();
  EXPECT_EQ(game->sort, 3);
  EXPECT_EQ(game->you, (You{true, true, false, "", {}}));
  EXPECT_EQ(read_json_text<Game>("[" + values + "]").error().chain(),
            "invalid length 18, expected struct Game with 19 elements");
}

TEST(CatalogueRecord, ReadsAndRefuses) {
  // The account may be missing, and a negative time stamp is valid.
  Result<Catalogue> catalogue =
      read_json_text<Catalogue>(R"({"v": 1, "env": "production", "at": -7, "games": []})");
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().chain();
  EXPECT_EQ(catalogue->at, -7);
  EXPECT_FALSE(catalogue->account.has_value());

  // By position the account comes fourth, before the games.
  catalogue = read_json_text<Catalogue>(R"([1, "staging", 5, "acct-1", []])");
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().chain();
  EXPECT_EQ(catalogue->account, "acct-1");

  struct Case {
    const char* text;
    const char* message;
  };
  // 4294967296 is one above the largest unsigned 32-bit value. In [1, "production", 0, null] the
  // null reads as no account and the games are then missing, giving length 4. With [] in that
  // place the list is taken for the account, so its type fails before the length is looked at. In
  // the last case the object takes 51 characters and a space follows, which puts the "x" at column
  // 53.
  const Case cases[] = {
      {R"({"v": 4294967296, "env": "production", "at": 0, "games": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"v": -1, "env": "production", "at": 0, "games": []})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"v": 1, "env": "production", "games": []})", "missing field `at`"},
      {R"({"v": 1, "env": "production", "at": 0, "account": 5, "games": []})",
       "invalid type: integer `5`, expected a string"},
      {R"([1, "production", 0, null])",
       "invalid length 4, expected struct Catalogue with 5 elements"},
      {R"([1, "production", 0, []])", "invalid type: sequence, expected a string"},
      {R"({"v": 1, "env": "production", "at": 0, "games": [{}]})", "missing field `id`"},
      {R"({"v": 1, "env": "production", "at": 0, "games": []} x)",
       "trailing characters at line 1, column 53"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Catalogue> refused = read_json_text<Catalogue>(c.text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain(), c.message);
  }
}

TEST(GameRecord, WritesKeysInOrderWithNulls) {
  // The links are given out of order, z before a, to show that they are written sorted by key.
  Result<Game> game = ReadGame(R"(, "links": {"z": 1, "a": "x"})");
  ASSERT_TRUE(game.ok());
  // Members come out in the same order as the array form reads them. Defaults are written in full,
  // and absent optional values appear as null instead of being left out.
  EXPECT_EQ(write_json_text(*game, JsonStyle::Compact),
            R"({"id":"realm","state":"live","sort":0,"name":"Realm","studio":"","tagline":"",)"
            R"("site":"http://realm.test","siteStaging":"","links":{"a":"x","z":1},)"
            R"("channels":[{"id":"stable","label":"Stable","about":""}],)"
            R"("build":{"executables":["Realm.exe"],"prerequisites":null,"passDataDirArg":null},)"
            R"("folders":{"data":"Realm","defaultGame":"Game","saves":[]},)"
            R"("contract":{"formatPrefix":"realm","envPrefix":"REALM"},)"
            R"("releasePublicKey":"MafKN1DfLMFTj3CnGLkWsy8ahnmSFsQKwfffbIblq5E=",)"
            R"("theme":null,"art":null,"text":null,"legacy":null,)"
            R"("you":{"visible":true,"install":true,"tester":false,"grade":"","channels":[]}})");
  // The indented style has to read back to an equal game, which also shows that the written nulls
  // and empty defaults mean the same as the missing members they came from.
  Result<Game> again = read_json_text<Game>(write_json_text(*game, JsonStyle::Pretty));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *game);
}

}  // namespace
}  // namespace hd
