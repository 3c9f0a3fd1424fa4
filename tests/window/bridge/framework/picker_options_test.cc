// Where the picker opens, and the filters' patterns.
#include "bridge/framework/picker_options.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hd::window {
namespace {

TEST(PickerStart, OpensInTheNearestExistingFolderNeverNowhere) {
  testing::TempDir home;
  std::filesystem::create_directories(home / "games" / "kept");
  testing::write_text(home / "games" / "save.dat", "x");
  struct Case {
    const char* name;
    std::optional<std::string> default_path;
    bool directory;
    Path folder;
    std::optional<Path> file;
  } cases[] = {
      {"a folder", (home / "games" / "kept").string(), true, home / "games" / "kept", {}},
      {"a folder, trailing slash", (home / "games").string() + "/", true, home / "games", {}},
      {"a library folder not made yet",
       (home / "games" / "Library" / "QMW").string(),
       true,
       home / "games",
       {}},
      {"a file, for a file picker", (home / "games" / "save.dat").string(), false, home / "games",
       home / "games" / "save.dat"},
      {"a file, for a folder picker",
       (home / "games" / "save.dat").string(),
       true,
       home / "games",
       {}},
      {"a missing file", (home / "games" / "missing.dat").string(), false, home / "games", {}},
      {"nothing", std::nullopt, true, home.path(), {}},
      {"empty", std::string(), false, home.path(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerOptions options;
    options.directory = c.directory;
    options.default_path = c.default_path;
    PickerStart start = picker_start(options, home.path(), home / "data");
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_EQ(start.file, c.file);
  }
  // Nothing of the path exists below the root: the root is the nearest folder.
  PickerOptions options;
  options.default_path = "/no-such-folder-here/at/all";
  EXPECT_EQ(picker_start(options, home.path(), home / "data").folder, Path("/"));
}

// The install-folder picker asks for the library folder, which before the first install
// is not made yet inside the launcher's own data folder: it opens in the home folder, never
// among the launcher's settings.
TEST(PickerStart, NeverOpensInTheLaunchersOwnDataFolder) {
  testing::TempDir root;
  Path home = root / "home";
  Path data = root / "share" / "QMW Launcher";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(data / "logs");
  testing::write_text(data / "settings.json", "{}");
  std::filesystem::create_directory_symlink(data, root / "data-link");
  struct Case {
    const char* name;
    Path default_path;
    bool directory;
    Path folder;
  } cases[] = {
      {"the library not made yet", data / "Games", true, home},
      {"a game's folder in it", data / "Games" / "QMW", true, home},
      {"the data folder itself", data, true, home},
      {"the data folder, written another way", root / "share" / "." / "x" / ".." / "QMW Launcher",
       true, home},
      {"a file of the data folder", data / "settings.json", false, home},
      {"the data folder through a link", root / "data-link" / "Games", true, home},
      {"a folder of its own inside it", data / "logs", true, data / "logs"},
      {"the folder above it", root / "share", true, root / "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerOptions options;
    options.directory = c.directory;
    options.default_path = c.default_path.string();
    PickerStart start = picker_start(options, home, data);
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_FALSE(start.file);
  }
  // Once the first install made it, the library is where the picker opens.
  std::filesystem::create_directories(data / "Games");
  PickerOptions options;
  options.directory = true;
  options.default_path = (data / "Games").string();
  EXPECT_EQ(picker_start(options, home, data).folder, data / "Games");
  options.default_path = (data / "Games" / "QMW").string();
  EXPECT_EQ(picker_start(options, home, data).folder, data / "Games");
}

// A default path longer than a path can be, or with a name longer than a name, is refused
// before anything looks for it; up to the bounds the nearest folder is found however deep.
TEST(PickerStart, ADefaultPathIsNoLongerThanAPath) {
  auto fits = [](std::string path) {
    PickerOptions options;
    options.default_path = std::move(path);
    return picker_path_fits(options);
  };
  std::string name_255(255, 'n');
  EXPECT_TRUE(fits("/" + name_255 + "/" + name_255));
  EXPECT_FALSE(fits("/" + name_255 + "n/x"));
  EXPECT_FALSE(fits("relative/" + name_255 + "n"));
  std::string longest = "/";
  while (longest.size() + 2 <= kLongestPickerPath) longest += "a/";
  longest.resize(kLongestPickerPath, 'a');
  EXPECT_TRUE(fits(longest));
  EXPECT_FALSE(fits(longest + "a"));
  EXPECT_FALSE(fits(std::string(100 * 1024, '/')));
  EXPECT_FALSE(fits("/" + std::string(100 * 1024, 'x')));
  EXPECT_TRUE(fits(""));

  testing::TempDir root;
  Path deep = root.path();
  for (int level = 0; level < 40; ++level) deep /= "d";
  std::filesystem::create_directories(deep);
  std::string below = deep.string();
  while (below.size() + 2 <= kLongestPickerPath) below += "/m";
  PickerOptions options;
  options.directory = true;
  options.default_path = below;
  EXPECT_EQ(picker_start(options, root / "home", root / "data").folder, deep);
  // Past the bound the picker starts at home, as for no path at all.
  options.default_path = below + std::string(kLongestPickerPath, 'm');
  EXPECT_EQ(picker_start(options, root / "home", root / "data").folder, root / "home");
}

TEST(PickerFilters, MatchAnExtensionInAnyLetterCase) {
  struct Case {
    const char* extension;
    const char* name;
    bool matches;
  } cases[] = {
      {"png", "a.png", true},      {"png", "B.PNG", true}, {"png", "c.Png", true},
      {"png", "d.png.txt", false}, {"png", "png", false},  {"tar.gz", "e.TAR.GZ", true},
      {"*", "anything", true},     {"a*", "f.a*", true},   {"a*", "f.ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + c.name);
    EXPECT_EQ(::fnmatch(extension_pattern(c.extension).c_str(), c.name, 0) == 0, c.matches)
        << extension_pattern(c.extension);
  }
}

}  // namespace
}  // namespace hd::window
