// The View as the page receives it, over real folders and the local studio.
#include <filesystem>

#include "app/catalogue_refresh.h"
#include "install/install_index.h"
#include "shell/shell_fixture.h"
#include "state/folders.h"
#include "state/settings.h"
#include "studio/studio.h"
#include "view.h"

namespace hd {
namespace {

using testing::kGame;
using testing::write_text;

class ShellView : public testing::ShellFixture {
 protected:
  nlohmann::ordered_json View(std::string_view command = "get_view") {
    shell::Answer answer = Call(command);
    EXPECT_TRUE(answer.ok) << answer.refusal;
    return answer.value;
  }
  static const nlohmann::ordered_json& GameOf(const nlohmann::ordered_json& view) {
    return view.at("games").at(0);
  }
  // Leaves the studio's catalogue saved on disk, as a previous run would.
  void SaveStudioCatalogue() {
    App app = App::create();
    auto refreshed = refresh_catalogue(app);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  }
  static std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }
};

TEST_F(ShellView, KeysKeepTheirDeclaredOrder) {
  SignIn();
  SaveStudioCatalogue();
  StartShell();
  nlohmann::ordered_json view = View();

  EXPECT_EQ(Keys(view), (std::vector<std::string>{
                            "environment", "version", "signedIn", "offline", "bandwidthLimit",
                            "autoUpdate", "lastGame", "dataDir", "libraryDir", "games", "busy",
                            "running", "legacyLauncher"}));
  ASSERT_EQ(view["games"].size(), 1u);
  const auto& game_view = GameOf(view);
  EXPECT_EQ(Keys(game_view),
            (std::vector<std::string>{"game", "channel", "installDir", "customFolder",
                                      "installedBuild", "installed", "freeBytes",
                                      "canRollBack"}));
  EXPECT_EQ(Keys(game_view["game"]),
            (std::vector<std::string>{"id", "state", "sort", "name", "studio", "tagline", "site",
                                      "siteStaging", "links", "channels", "build", "folders",
                                      "contract", "releasePublicKey", "theme", "art", "text",
                                      "legacy", "you"}));
  EXPECT_EQ(Keys(game_view["game"]["build"]),
            (std::vector<std::string>{"executables", "prerequisites", "passDataDirArg"}));
  EXPECT_EQ(Keys(game_view["game"]["you"]),
            (std::vector<std::string>{"visible", "install", "tester", "grade", "channels"}));
  EXPECT_TRUE(game_view["game"]["legacy"].is_null()) << "present, and null";

  EXPECT_EQ(view["environment"], "production");
  EXPECT_EQ(view["version"], product().version);
  EXPECT_EQ(view["signedIn"], true);
  EXPECT_EQ(view["offline"], false);
  EXPECT_EQ(view["bandwidthLimit"], 0u);
  EXPECT_EQ(view["autoUpdate"], true);
  EXPECT_TRUE(view["lastGame"].is_null());
  EXPECT_EQ(view["dataDir"], data_dir().string());
  EXPECT_EQ(view["libraryDir"], library_dir().string());
  EXPECT_TRUE(view["busy"].is_null());
  EXPECT_TRUE(view["running"].is_null());
  EXPECT_EQ(view["legacyLauncher"], false);
  EXPECT_EQ(game_view["channel"], "live");
}

TEST_F(ShellView, NoCatalogueIsAnEmptyList) {
  StartShell();
  nlohmann::ordered_json view = View();
  EXPECT_TRUE(view["games"].is_array());
  EXPECT_TRUE(view["games"].empty());
  EXPECT_EQ(view["signedIn"], false);
}

}  // namespace
}  // namespace hd
