/*
 * Checks that launcher settings survive the trip between memory and their JSON file, and that a
 * bad file or a failed write does no damage. Each file test points the data folder at a temporary
 * one, writes raw text there, and compares what read_settings returns with a Settings value, or
 * compares the exact text that write_settings leaves. Reading has no error result: anything it
 * can't accept gives the defaults. Writing returns a Status and leaves the old file in place when
 * it fails. The last test needs no file and covers access to the settings of one game.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fake_environment.h"
#include "support/fake_registry.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace hd {

// Failures show the settings as the file would hold them.
void PrintTo(const Settings& settings, std::ostream* out) {
  // Settings that have no text form, such as ones with an install folder that is not UTF-8, print
  // the error chain instead, so a failed comparison still says something.
  Result<std::string> text = settings_text(settings);
  *out << (text.ok() ? *text : text.error().chain());
}

namespace {

using testing::FakeEnvironmentVariables;
using testing::FakeRegistry;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The environment variable sends the settings file to dir_, and the empty fake registry keeps
// values of the machine running the tests out of the result. dir_ comes first because variables_
// reads its path.
class SettingsTest : public ::testing::Test {
 protected:
  // Writes the text as it stands, so tests can leave content that write_settings would not
  // produce.
  void WriteFile(std::string_view text) { write_text(dir_ / "launcher-settings.json", text); }
  std::string FileText() const { return read_text(dir_ / "launcher-settings.json"); }

  TempDir dir_;
  FakeEnvironmentVariables variables_{{{"QMW_DATA_DIR", dir_.path().string()}}};
  FakeRegistry registry_;
  ScopedEnvironmentVariables use_variables_{variables_};
  ScopedRegistry use_registry_{registry_};
};

TEST_F(SettingsTest, PathIsInTheDataFolder) {
  EXPECT_EQ(settings_path(), dir_ / "launcher-settings.json");
}

TEST_F(SettingsTest, UnreadableFilesGiveTheDefaults) {
  Settings defaults;
  EXPECT_EQ(read_settings(), defaults) << "no file";
  // One bad field rejects the whole file: several texts also hold a game "a", which would show up
  // in the result if the good parts were kept. 18446744073709551616 is one more than 64 bits hold.
  // The array forms have one element too many, an eighth for the settings and a sixth for a game.
  // A known field given twice is refused as well, even with equal values.
  const char* texts[] = {
      "",
      " \n\t ",
      "null",
      "5",
      R"({"bandwidth_limit": 5} {"bandwidth_limit": 6})",
      "\xEF\xBB\xBF{\"bandwidth_limit\": 5}",
      R"({"bandwidth_limit": -1, "games": {"a": {}}})",
      R"({"bandwidth_limit": 1.5, "games": {"a": {}}})",
      R"({"bandwidth_limit": 18446744073709551616})",
      R"({"environment": "Production", "games": {"a": {}}})",
      R"({"environment": null})",
      R"({"auto_update": null, "games": {"a": {}}})",
      R"({"auto_update": 1})",
      R"({"last_game": 5})",
      R"({"games": null})",
      R"({"games": []})",
      R"({"games": {"a": {"channel": "x", "channel": "y"}}})",
      R"({"games": {"a": ["x", null, null, null, true, "extra"]}})",
      R"({"games": {"a": {"auto_update": "yes"}}})",
      R"({"legacy_imported": true, "legacy_imported": true})",
      R"(["production", 0, true, null, {}, false, false, "extra"])",
      R"({"bandwidth_limit": 5)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    WriteFile(text);
    EXPECT_EQ(read_settings(), defaults);
    // Reading must not repair or delete the file, so the user's text can still be recovered by
    // hand.
    EXPECT_EQ(FileText(), text) << "the broken file stays on disk";
  }
}

TEST_F(SettingsTest, AFileFarLargerThanAnySettingsIsNotRead) {
  // Valid all the same: its size alone keeps it out of memory.
  WriteFile(R"({"bandwidth_limit": 5})" + std::string(17 << 20, ' '));
  EXPECT_EQ(read_settings(), Settings{});
  // One MiB of trailing spaces is still read and 17 MiB is not, so the limit lies somewhere
  // between the two.
  WriteFile(R"({"bandwidth_limit": 5})" + std::string(1 << 20, ' '));
  EXPECT_EQ(read_settings().bandwidth_limit, 5u);
}

TEST_F(SettingsTest, ReadsWhatIsThere) {
  struct Case {
    const char* text;
    Settings expected;
  };
  Settings staging_and_game;
  staging_and_game.environment = Environment::Staging;
  staging_and_game.games["realm"].channel = "beta";

  // In the array form the position names the field: environment first, then the bandwidth limit.
  // Fields past the end of a short array keep their defaults, so "[]" equals Settings{}.
  Settings array_form;
  array_form.environment = Environment::Staging;
  array_form.bandwidth_limit = 1000;

  Settings full;
  full.environment = Environment::Staging;
  // The largest 64-bit value, which a detour through a floating-point number would round.
  full.bandwidth_limit = 18446744073709551615u;
  full.auto_update = false;
  full.last_game = "realm";
  full.games["realm"] = GameSettings{"beta", "/g/Realm", "b-1", "stable", true};
  // The empty channel is a value of its own, distinct from the absent install folder beside it.
  full.games["astro"] = GameSettings{"", std::nullopt, "b-2", "beta", false};
  full.legacy_imported = true;
  full.legacy_uninstall_answered = true;

  // Unlike a repeated field, a repeated game id is accepted, and the second entry replaces the
  // first.
  Settings later_id_wins;
  later_id_wins.games["a"].channel = "second";

  // Unknown fields are skipped at both levels, whatever they contain, and the order of known
  // fields doesn't matter. An explicit null for an optional field reads the same as leaving it
  // out.
  const Case cases[] = {
      {R"({"environment": "staging", "games": {"realm": {"channel": "beta"}}})", staging_and_game},
      {R"(["staging", 1000])", array_form},
      {"[]", Settings{}},
      {"\r\n {} \t\n", Settings{}},
      {R"({"unknown_flag": {"nested": [1, {"x": null}]}, "environment": "staging",
           "games": {"realm": {"channel": "beta", "other": 1}}})",
       staging_and_game},
      {R"({"legacy_uninstall_answered": true, "legacy_imported": true,
           "games": {"astro": ["", null, "b-2", "beta", false],
                     "realm": {"auto_update": true, "installed_channel": "stable",
                               "installed_build": "b-1", "install_dir": "/g/Realm",
                               "channel": "beta"}},
           "last_game": "realm", "auto_update": false,
           "bandwidth_limit": 18446744073709551615, "environment": "staging"})",
       full},
      {R"({"games": {"a": {"channel": "first"}, "a": {"channel": "second"}}})", later_id_wins},
      {R"({"last_game": null, "games": {"a": {"channel": "second", "install_dir": null}}})",
       later_id_wins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(c.text);
    EXPECT_EQ(read_settings(), c.expected);
  }
}

TEST_F(SettingsTest, WritesTheDefaultsExactly) {
  ASSERT_TRUE(write_settings(Settings{}).ok());
  // Absent fields are written as null rather than left out, and no newline follows the last brace.
  EXPECT_EQ(FileText(),
            "{\n"
            "  \"environment\": \"production\",\n"
            "  \"bandwidth_limit\": 0,\n"
            "  \"auto_update\": true,\n"
            "  \"last_game\": null,\n"
            "  \"games\": {},\n"
            "  \"legacy_imported\": false,\n"
            "  \"legacy_uninstall_answered\": false\n"
            "}");
}

TEST_F(SettingsTest, WritesEveryFieldInOrderAndReadsItBack) {
  WriteFile(R"({"games": {"b": {"auto_update": true, "channel": "x\"y\\z"},
                          "a": {"installed_build": "b-7"}},
                "unknown_flag": {"kept": false}, "last_game": "Caf\u00e9\u0001"})");
  Settings settings = read_settings();
  // Asking for a game that isn't there adds an empty entry, and the file then lists it with every
  // field null.
  game_settings_mut(settings, "new");
  ASSERT_TRUE(write_settings(settings).ok());
  EXPECT_EQ(FileText(),
            "{\n"
            "  \"environment\": \"production\",\n"
            "  \"bandwidth_limit\": 0,\n"
            "  \"auto_update\": true,\n"
            "  \"last_game\": \"Caf\xc3\xa9\\u0001\",\n"
            "  \"games\": {\n"
            "    \"a\": {\n"
            "      \"channel\": null,\n"
            "      \"install_dir\": null,\n"
            "      \"installed_build\": \"b-7\",\n"
            "      \"installed_channel\": null,\n"
            "      \"auto_update\": null\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"channel\": \"x\\\"y\\\\z\",\n"
            "      \"install_dir\": null,\n"
            "      \"installed_build\": null,\n"
            "      \"installed_channel\": null,\n"
            "      \"auto_update\": true\n"
            "    },\n"
            "    \"new\": {\n"
            "      \"channel\": null,\n"
            "      \"install_dir\": null,\n"
            "      \"installed_build\": null,\n"
            "      \"installed_channel\": null,\n"
            "      \"auto_update\": null\n"
            "    }\n"
            "  },\n"
            "  \"legacy_imported\": false,\n"
            "  \"legacy_uninstall_answered\": false\n"
            "}");
  EXPECT_EQ(read_settings(), settings);
}

TEST_F(SettingsTest, RoundTripsEveryValue) {
  Settings settings;
  settings.environment = Environment::Staging;
  settings.bandwidth_limit = 18446744073709551615u;
  settings.auto_update = false;
  settings.last_game = "realm";
  settings.games["realm"] = GameSettings{"beta", "/g/\xe6\x98\x9f Realm", "b-1", "stable", false};
  // An empty id with nothing set must survive too; an entry without values is not the same as no
  // entry.
  settings.games[""] = GameSettings{};
  settings.legacy_imported = true;
  settings.legacy_uninstall_answered = true;
  ASSERT_TRUE(write_settings(settings).ok());
  EXPECT_EQ(read_settings(), settings);
}

TEST_F(SettingsTest, InstallFolderThatIsNotUtf8WritesNothing) {
  // Text that isn't even JSON, so any write at all would show.
  WriteFile("old");
  Settings settings;
  // The byte FF can't occur in UTF-8, and JSON text has no way to hold it, so the write is refused
  // before the file is touched.
  game_settings_mut(settings, "realm").install_dir = "/g/\xff";
  Status status = write_settings(settings);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(FileText(), "old");
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
  WriteFile(R"({"bandwidth_limit": 7})");
  FaultFileSystem faults;
  // The new text replaces the old file by a rename. Failing that step must leave the earlier
  // content whole, with the limit still 7.
  faults.fail_all(FsOp::Rename, EACCES);
  // Installed after WriteFile, so the starting file is in place before renames begin to fail.
  ScopedFileSystem use(faults);
  Status status = write_settings(Settings{});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "replace " + settings_path().string());
  EXPECT_TRUE(status.error().is<IoError>());
  EXPECT_EQ(read_settings().bandwidth_limit, 7u);
}

TEST(GameSettingsAccess, CopyLeavesTheMapMutAddsAnEntry) {
  Settings settings;
  settings.games["realm"].channel = "beta";
  EXPECT_EQ(game_settings(settings, "realm").channel, "beta");
  // Ids are compared with case, so "Realm" is unknown and gives empty settings.
  EXPECT_EQ(game_settings(settings, "Realm"), GameSettings{});
  EXPECT_EQ(game_settings(settings, "other"), GameSettings{});
  // The two lookups of unknown ids must not have added entries, as operator[] on the map would.
  EXPECT_EQ(settings.games.size(), 1u);

  // An existing entry is changed in place, so the channel set earlier stays.
  game_settings_mut(settings, "realm").installed_build = "b-2";
  EXPECT_EQ(settings.games["realm"].installed_build, "b-2");
  EXPECT_EQ(settings.games["realm"].channel, "beta");
  EXPECT_EQ(game_settings_mut(settings, "other"), GameSettings{});
  EXPECT_EQ(settings.games.size(), 2u);
}

}  // namespace
}  // namespace hd
