// The framework's path module: the texts it answers for joining, normalising, resolving and
// splitting paths, and the standard folders it names from the environment.
#include "bridge/framework/path_module.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "files/file_utils.h"
#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Checks path functions as text: the test creates none of these paths first. Join skips empty
// parts, lets a slash inside a later part start nothing anew, and answers "." when nothing is
// left. A ".." removes the name before it and is dropped when there is none, so {"a", "..", ".."}
// loses a, then has nothing more to remove.
TEST(PathModule, JoinAndNormaliseAsTheFrameworkDoes) {
  struct Case {
    std::vector<std::string> parts;
    const char* joined;
  } joins[] = {
      {{""}, "."},
      {{"", ""}, "."},
      {{"a"}, "a"},
      {{"", "a"}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a", "", "b"}, "a/b"},
      {{"a", "/b", "c"}, "a/b/c"},
      {{"a", "b/c", "d"}, "a/b/c/d"},
      {{"a/", "b"}, "a/b"},
      {{"/a", "..", "b"}, "/b"},
      {{"a", "..", ".."}, "."},
      {{"/", ".."}, "/"},
  };
  for (const Case& c : joins) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(path_module::join(c.parts), c.joined);
  }
  // Unlike join, normalize keeps an empty text empty and keeps a closing slash. In "/a/../../b"
  // the first ".." removes a, the second stops at the root, and "/b" is left. A lone ".." stays,
  // though "../a" becomes "a".
  struct Normal {
    const char* path;
    const char* normal;
  } normals[] = {
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a//b/", "a/b/"},
      {"/a/../../b", "/b"},
      {"a/b/..", "a"},
      {"/", "/"},
      {"../a", "a"},
      {"/x/y/../z/", "/x/z/"},
  };
  for (const Normal& c : normals) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_module::normalize(c.path), c.normal);
  }
  // The first argument is the folder that relative parts start from; with no parts it is the
  // answer itself. For {"a", "../b"} the path grows to /home/p/a, then ".." takes a away again.
  EXPECT_EQ(path_module::resolve("/home/p", {}), "/home/p");
  EXPECT_EQ(path_module::resolve("/home/p", {"a", "../b"}), "/home/p/b");
  // Each absolute part discards what came before: /foo/bar replaces /home/p, /tmp/file replaces
  // /foo/bar, and only baz is appended.
  EXPECT_EQ(path_module::resolve("/home/p", {"/foo/bar", "/tmp/file", "baz"}), "/tmp/file/baz");
}

// Asks three questions of each path, each refused or answered on its own: "a/.." has the parent
// "a" but neither a name nor an extension, because its last part is "..".
TEST(PathModule, SplitIntoFolderNameAndExtension) {
  struct Case {
    const char* path;
    const char* dirname;  // null: refused
    const char* basename;
    // Null means refused, while an empty text is a real answer: "name." ends in a dot and has an
    // empty extension, but ".bashrc" has none, as its only dot opens the name.
    const char* extname;
  } cases[] = {
      {"/path/to/file.json", "/path/to", "file.json", "json"},
      {"file.tar.gz", "", "file.tar.gz", "gz"},
      {"/a/b/", "/a", "b", nullptr},
      {".bashrc", "", ".bashrc", nullptr},
      {"name.", "", "name.", ""},
      {"/", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"a/..", "a", nullptr, nullptr},
      {"./a", ".", "a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A bare name such as "file.tar.gz" gives an empty parent, not a refusal; only "/" and the
    // empty path are refused here.
    Result<std::string> dirname = path_module::dirname(c.path);
    if (c.dirname != nullptr) {
      EXPECT_EQ(dirname.value(), c.dirname);
    } else {
      EXPECT_EQ(dirname.error().message(), "path does not have a parent");
    }
    // Without a suffix to strip, the name comes back whole, extension included.
    Result<std::string> basename = path_module::basename(c.path, std::nullopt);
    if (c.basename != nullptr) {
      EXPECT_EQ(basename.value(), c.basename);
    } else {
      EXPECT_EQ(basename.error().message(), "path does not have a basename");
    }
    Result<std::string> extname = path_module::extname(c.path);
    if (c.extname != nullptr) {
      EXPECT_EQ(extname.value(), c.extname);
    } else {
      EXPECT_EQ(extname.error().message(), "path does not have an extension");
    }
  }
  // The suffix is cut as plain text and only from the end: "json" leaves the dot behind, and
  // ".json" in the middle of some-file.json.html stays.
  EXPECT_EQ(path_module::basename("/p/some-file.json", ".json").value(), "some-file");
  EXPECT_EQ(path_module::basename("/p/some-file.json", "json").value(), "some-file.");
  EXPECT_EQ(path_module::basename("/p/some-file.json.html", ".json").value(),
            "some-file.json.html");
  EXPECT_TRUE(path_module::is_absolute("/a"));
  EXPECT_FALSE(path_module::is_absolute("a/b"));
  EXPECT_FALSE(path_module::is_absolute(""));
}

// Gives the folder tests a fixed environment and one owner. The tests change variables through Set
// and read every outcome through Resolve, except where they need a raw number.
class StandardFolders : public testing::AppFixture {
 protected:
  // Clears the variables that would move the cache, program and temporary folders, so the expected
  // defaults hold on any machine. The runtime folder gets a value because the test expects it
  // exactly.
  StandardFolders() {
    for (const char* name : {"XDG_CACHE_HOME", "XDG_BIN_HOME", "TMPDIR"}) Set(name, std::nullopt);
    Set("XDG_RUNTIME_DIR", "/run/user/1000");
  }

  // Folds a folder and a refusal into one text, so a single table column can hold either; the
  // "refused: " prefix keeps an error from passing for a path.
  std::string Resolve(path_module::BaseDirectory directory,
                      std::optional<std::string> path = std::nullopt) {
    Result<std::string> folder =
        path_module::resolve_directory(static_cast<int>(directory), path, owner_);
    return folder.ok() ? *folder : "refused: " + folder.error().message();
  }

  // The first text is the folder name added for the App folders; the resource folder is the one
  // holding the second, here /opt/launcher.
  path_module::FolderOwner owner_{"dev.example.launcher", "/opt/launcher/hearthdock",
                                  "QMW Launcher"};
};

TEST_F(StandardFolders, NameTheSystemsFoldersAndTheApplicationsOwn) {
  // home_ is the root of the test's own tree, and the user's home is the folder "home" inside it,
  // so the two must not be mixed up in expected paths.
  std::string data = (home_ / "local-share").string();
  std::string config = (home_ / "config").string();
  std::string home = (home_ / "home").string();
  struct Case {
    path_module::BaseDirectory directory;
    std::string folder;
  } cases[] = {
      {path_module::BaseDirectory::Home, home},
      {path_module::BaseDirectory::Cache, home + "/.cache"},
      {path_module::BaseDirectory::Config, config},
      {path_module::BaseDirectory::Data, data},
      {path_module::BaseDirectory::LocalData, data},
      {path_module::BaseDirectory::AppConfig, config + "/dev.example.launcher"},
      {path_module::BaseDirectory::AppData, data + "/dev.example.launcher"},
      {path_module::BaseDirectory::AppLocalData, data + "/dev.example.launcher"},
      {path_module::BaseDirectory::AppCache, home + "/.cache/dev.example.launcher"},
      {path_module::BaseDirectory::AppLog, data + "/dev.example.launcher/logs"},
      {path_module::BaseDirectory::Font, data + "/fonts"},
      {path_module::BaseDirectory::Executable, data + "/../bin"},
      {path_module::BaseDirectory::Runtime, "/run/user/1000"},
      {path_module::BaseDirectory::Temp, "/tmp"},
      {path_module::BaseDirectory::Resource, "/opt/launcher"},
      // No user-dirs.dirs: the named folders are unknown.
      {path_module::BaseDirectory::Download, "refused: unknown path"},
      {path_module::BaseDirectory::Desktop, "refused: unknown path"},
  };
  // The trace carries the folder's number, which tells apart rows expecting the same text, such as
  // Data and LocalData.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.directory));
    EXPECT_EQ(Resolve(c.directory), c.folder);
  }
  EXPECT_EQ(Resolve(path_module::BaseDirectory::AppData, "saves/one.json"),
            data + "/dev.example.launcher/saves/one.json");
  // An absolute path replaces the folder; a resource path stays inside its folder.
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Home, "/etc/hostname"), "/etc/hostname");
  // The parts that could lead out are renamed, not followed: the leading slash becomes _root_ and
  // ".." becomes _up_, so a stays in the path.
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Resource, "/a/../b"),
            "/opt/launcher/_root_/a/_up_/b");
  // Zero names no folder, and the error is the same one a known folder gives when the environment
  // cannot place it.
  EXPECT_EQ(path_module::resolve_directory(0, std::nullopt, owner_).error().message(),
            "unknown path");

  // A relative value is refused, not resolved against the current folder. These changes come last
  // because the rows above need the variables as they were.
  Set("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Runtime), "refused: unknown path");
  Set("HOME", std::nullopt);
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Home), "refused: unknown path");
}

TEST_F(StandardFolders, ReadTheUsersNamedFolders) {
  std::string home = (home_ / "home").string();
  std::filesystem::create_directories(home_ / "config");
  // Each line tries one rule: a comment is skipped, $HOME is expanded, and spaces before the name
  // and around the equals sign are accepted.
  ASSERT_TRUE(write_file_atomic(home_ / "config" / "user-dirs.dirs",
                                "# written by xdg-user-dirs-update\n"
                                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                "  XDG_MUSIC_DIR = \"/srv/music\"\n"
                                "XDG_VIDEOS_DIR=\"videos\"\n")
                  .ok());
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Desktop), home + "/Desktop");
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Download, "x.zip"), home + "/Downloads/x.zip");
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Audio), "/srv/music");
  // Both end in the same refusal for different reasons: the videos entry is relative, and no line
  // of the file names a templates folder.
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Video), "refused: unknown path");
  EXPECT_EQ(Resolve(path_module::BaseDirectory::Template), "refused: unknown path");
}

class PathCommandsTest : public BridgeFixture {};

// Sends the same questions as commands, with folders given by number as a page would. A number
// outside the known ones, 24, is refused as a wrong `directory` argument, not as an unknown path.
// One wrong element refuses the whole `paths` list, and a wrong `ext` is refused although the
// argument may be left out.
TEST_F(PathCommandsTest, AnswersThePathCommands) {
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json answer;
  } cases[] = {
      {"path:join", {{"paths", {"a", "/b", "c"}}}, {{"ok", "a/b/c"}}},
      {"path:normalize", {{"path", "/a/./b/../c/"}}, {{"ok", "/a/c/"}}},
      {"path:resolve", {{"paths", {"/x", "y", ".."}}}, {{"ok", "/x"}}},
      {"path:dirname", {{"path", "/"}}, Refusal("path does not have a parent")},
      {"path:basename", {{"path", "/a/b.json"}, {"ext", ".json"}}, {{"ok", "b"}}},
      {"path:extname", {{"path", "/a/b.json"}}, {{"ok", "json"}}},
      {"path:is_absolute", {{"path", "a"}}, {{"ok", false}}},
      {"path:resolve_directory", {{"directory", 21}}, {{"ok", (home_ / "home").string()}}},
      {"path:resolve_directory",
       {{"directory", 14}, {"path", "x"}},
       {{"ok", (home_ / "local-share").string() + "/" + app_.identifier + "/x"}}},
      {"path:resolve_directory",
       {{"directory", 24}},
       Refusal("invalid args `directory` for command path:resolve_directory: missing or of the "
               "wrong type")},
      {"path:join",
       {{"paths", {"a", 1}}},
       Refusal("invalid args `paths` for command path:join: missing or of the wrong type")},
      {"path:basename",
       {{"path", "/a/b"}, {"ext", 1}},
       Refusal("invalid args `ext` for command path:basename: missing or of the wrong type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    // Compares the whole answer, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(Call(c.command, c.args), c.answer);
  }
}

}  // namespace
}  // namespace hd::window
