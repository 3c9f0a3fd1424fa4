// Where the picker opens, and the filters' patterns.
#include "framework/picker_options.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hd::window {
namespace {

// Checks how a default path becomes the folder and file a picker starts with, and how a filter's
// extension becomes an fnmatch pattern. The first test builds a small tree in a temporary home and
// runs picker_start over a table of paths. The second hands extension_pattern's result straight to
// fnmatch, so it judges what a pattern matches and not how it is spelled.
TEST(PickerStart, OpensInTheNearestExistingFolderNeverNowhere) {
  testing::TempDir home;
  std::filesystem::create_directories(home / "games" / "kept");
  testing::write_text(home / "games" / "save.dat", "x");
  struct Case {
    const char* name;
    std::optional<std::string> default_path;
    bool directory;
    Path folder;
    // Set only when the path names an existing file and the picker picks files; a missing file or
    // a folder picker leaves just the folder.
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
    PickerStart start = picker_start(options, home.path());
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_EQ(start.file, c.file);
  }
  // Nothing of the path exists below the root: the root is the nearest folder.
  PickerOptions options;
  // The result is the root and not the home folder passed beside it: home is the answer only for
  // an absent or empty path.
  options.default_path = "/no-such-folder-here/at/all";
  EXPECT_EQ(picker_start(options, home.path()).folder, Path("/"));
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
    // fnmatch returns 0 for a match. Its flags are 0, so ignoring letter case is up to the pattern
    // itself. The star in "a*" has to be taken literally, as f.a* matches and f.ab does not, while
    // a lone "*" matches even a name without a dot.
    EXPECT_EQ(::fnmatch(extension_pattern(c.extension).c_str(), c.name, 0) == 0, c.matches)
        << extension_pattern(c.extension);
  }
}

}  // namespace
}  // namespace hd::window
