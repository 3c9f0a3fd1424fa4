// The page's file and folder pickers in the real window: GTK's chooser driven from the
// keyboard with xdotool.
#include "state/folders.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class Picker : public WindowFixture {
 protected:
  // Opens a picker from the page, which keeps its answer under `name` once it is closed;
  // the driver is free meanwhile.
  void Open(const std::string& name, const nlohmann::json& options) {
    driver_->execute(
        "const [name, options] = arguments; window.answers = window.answers || {};"
        "window.__hearthdock_ipc.invoke('dialog:open', {options}).then("
        "  (ok) => { window.answers[name] = {ok}; },"
        "  (err) => { window.answers[name] = {err: String(err)}; });"
        "return true;",
        {name, options});
  }

  // The picker window of that title, once shown; none after 30 s.
  std::optional<std::string> FindPicker(const std::string& title) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> found =
          X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
      if (found && !found->empty()) return found->substr(0, found->find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  // Types keys into the picker. Without a window manager nothing hands it the keyboard.
  void Keys(const std::string& picker, const std::vector<std::string>& keys) {
    X({"xdotool", "mousemove", "--window", picker, "40", "40"});
    X({"xdotool", "windowfocus", "--sync", picker});
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "100"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    X(argv);
  }

  // Types `keys` into the picker until it answers: while it still loads its folder, a
  // choice may find nothing to choose. A picker still open after 20 s is closed and counts
  // as no answer.
  nlohmann::json ChooseWith(const std::string& name, const std::string& picker,
                            const std::vector<std::string>& keys) {
    std::string answered = "window.answers && window.answers['" + name + "'] !== undefined";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Keys(picker, keys);
      if (driver_->wait_until(answered, std::chrono::seconds(1))) {
        return driver_->execute("return window.answers[arguments[0]];", {name});
      }
    }
    return Answer(name, picker);
  }

  // The picker's answer; a picker still open after 20 s is closed and counts as no answer.
  nlohmann::json Answer(const std::string& name, const std::string& picker) {
    std::string answered = "window.answers && window.answers['" + name + "'] !== undefined";
    if (!driver_->wait_until(answered, std::chrono::seconds(20))) {
      Keys(picker, {"Escape"});
      driver_->wait_until(answered, std::chrono::seconds(20));
      return nlohmann::json{{"err", "the picker did not answer"}};
    }
    return driver_->execute("return window.answers[arguments[0]];", {name});
  }

  bool Shown(const std::string& title) {
    std::optional<std::string> found =
        X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    return found && !found->empty();
  }
};

TEST_F(Picker, AFolderPickerOpensInTheNearestFolderThatExistsAndSelectsIt) {
  Path games = home_ / "games";
  std::filesystem::create_directories(games);
  // The library folder is not made before the first install.
  StartDriven();
  Open("folder", {{"directory", true},
                  {"title", "Choose a folder"},
                  {"defaultPath", (games / "Library" / "QMW").string()}});
  std::optional<std::string> picker = FindPicker("Choose a folder");
  ASSERT_TRUE(picker) << "no picker appeared";
  EXPECT_EQ(ChooseWith("folder", *picker, {"alt+s"}), (nlohmann::json{{"ok", games.string()}}));
}

// Before the first install the library folder is not made yet; the install-folder picker
// then opens in the home folder, not in the launcher's own data folder beside its
// settings. Once the library exists, it opens there.
TEST_F(Picker, TheInstallFolderPickerOpensInTheLibraryOrAtHomeNeverInTheDataFolder) {
  Path home = home_ / "home";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(data_dir());
  write_text(data_dir() / "settings.json", "{}");
  StartDriven();
  nlohmann::json view = invoke_bridge(*driver_, "get_view", nlohmann::json::object());
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  const std::string library = view["ok"]["libraryDir"].get<std::string>();
  ASSERT_EQ(Path(library), library_dir());
  ASSERT_FALSE(std::filesystem::exists(library));

  const nlohmann::json options = {
      {"directory", true}, {"title", "Choose where to install"}, {"defaultPath", library}};
  Open("first", options);
  std::optional<std::string> picker = FindPicker("Choose where to install");
  ASSERT_TRUE(picker) << "no picker appeared";
  EXPECT_EQ(ChooseWith("first", *picker, {"alt+s"}), (nlohmann::json{{"ok", home.string()}}));

  std::filesystem::create_directories(library);
  Open("later", options);
  picker = FindPicker("Choose where to install");
  ASSERT_TRUE(picker) << "no picker appeared";
  EXPECT_EQ(ChooseWith("later", *picker, {"alt+s"}), (nlohmann::json{{"ok", library}}));
}

// A default path longer than any path is refused at once, and no picker opens.
TEST_F(Picker, ADefaultPathLongerThanAPathIsRefused) {
  StartDriven();
  for (const std::string& path :
       {"/" + std::string(100 * 1024, 'a'), std::string(40 * 1024, '/') + "x",
        "/games/" + std::string(256, 'n')}) {
    EXPECT_EQ(invoke_bridge(*driver_, "dialog:open",
                            {{"options", {{"title", "Too long"}, {"defaultPath", path}}}}),
              (nlohmann::json{{"err", "The picker's default path is longer than a path can be."},
                              {"type", "string"}}));
  }
  EXPECT_FALSE(Shown("Too long"));
}

TEST_F(Picker, AFilePickerChoosesSeveralFilesThroughItsFilter) {
  Path pick = home_ / "pick";
  write_text(pick / "a.png", "a");
  write_text(pick / "B.PNG", "b");
  write_text(pick / "notes.txt", "c");
  StartDriven();
  const std::vector<std::string> expected = {(pick / "B.PNG").string(), (pick / "a.png").string()};
  std::vector<std::string> chosen;
  // A choice made before the picker has listed its folder is replaced by the first file
  // when the listing arrives; such a picker is asked again.
  for (int attempt = 0; attempt < 3 && chosen != expected; ++attempt) {
    std::string name = "images" + std::to_string(attempt);
    Open(name, {{"multiple", true},
                {"title", "Choose images"},
                {"defaultPath", pick.string()},
                {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}});
    std::optional<std::string> picker = FindPicker("Choose images");
    ASSERT_TRUE(picker) << "no picker appeared";
    // Everything the filter shows, then Open.
    nlohmann::json answer = ChooseWith(name, *picker, {"ctrl+a", "alt+o"});
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_array()) << answer.dump();
    chosen = answer["ok"].get<std::vector<std::string>>();
    std::sort(chosen.begin(), chosen.end());
  }
  EXPECT_EQ(chosen, expected);
}

TEST_F(Picker, AFilePickerOpensWithItsDefaultFileChosen) {
  Path save = home_ / "saves" / "slot1.sav";
  write_text(save, "save");
  write_text(home_ / "saves" / "slot2.sav", "other");
  StartDriven();
  Open("save", {{"title", "Choose a save"}, {"defaultPath", save.string()}});
  std::optional<std::string> picker = FindPicker("Choose a save");
  ASSERT_TRUE(picker) << "no picker appeared";
  EXPECT_EQ(ChooseWith("save", *picker, {"alt+o"}), (nlohmann::json{{"ok", save.string()}}));
}

TEST_F(Picker, OnePickerAtATime) {
  StartDriven();
  Open("first", {{"directory", true}, {"title", "First picker"}});
  std::optional<std::string> picker = FindPicker("First picker");
  ASSERT_TRUE(picker) << "no picker appeared";
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(
        invoke_bridge(*driver_, "dialog:open", {{"options", {{"title", "Second picker"}}}}),
        (nlohmann::json{{"err", "A file or folder picker is already open."}, {"type", "string"}}));
  }
  EXPECT_FALSE(Shown("Second picker"));
  Keys(*picker, {"Escape"});
  EXPECT_EQ(Answer("first", *picker), (nlohmann::json{{"ok", nullptr}}));
  // Closed, the next one opens.
  Open("next", {{"title", "Next picker"}});
  std::optional<std::string> next_picker = FindPicker("Next picker");
  ASSERT_TRUE(next_picker) << "no picker appeared";
  Keys(*next_picker, {"Escape"});
  EXPECT_EQ(Answer("next", *next_picker), (nlohmann::json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace hd::testing
