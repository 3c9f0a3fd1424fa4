// The View as the page receives it, over real folders and the local studio.
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "app/catalogue_refresh.h"
#include "catalogue/game_folders.h"
#include "install/install_index.h"
#include "shell/shell_fixture.h"
#include "state/folders.h"
#include "state/settings.h"
#include "studio/studio.h"
#include "support/fake_registry.h"
#include "view.h"

namespace hd {
namespace {

using testing::kGame;
using testing::write_text;

// Helpers for reading the View through the dispatcher, as the page does, instead of from the
// shell's state.
class ShellView : public testing::ShellFixture {
 protected:
  // Works for any command that answers with a View, such as "refresh". A refusal is recorded as a
  // failure but doesn't end the test, because the fatal ASSERT macros can't be used in a function
  // that returns a value.
  nlohmann::ordered_json View(std::string_view command = "get_view") {
    shell::Answer answer = Call(command);
    EXPECT_TRUE(answer.ok) << answer.refusal;
    return answer.value;
  }
  // The reference points into `view`, which must outlive it. A missing key or an empty list makes
  // at() throw, so the test fails there instead of reading past the end.
  static const nlohmann::ordered_json& GameOf(const nlohmann::ordered_json& view) {
    return view.at("games").at(0);
  }
  // Leaves the studio's catalogue saved on disk, as a previous run would.
  void SaveStudioCatalogue() {
    // This App is separate from the shell's and is gone when the helper returns; only what it
    // saved remains. Call the helper before StartShell: the tests then find the game in the
    // shell's state without a refresh.
    App app = App::create();
    auto refreshed = refresh_catalogue(app);
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().chain();
  }
  // ordered_json iterates in insertion order, while plain nlohmann::json would sort the keys and
  // hide a change of order.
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

  // The whole list is compared, so an added, missing or moved key fails. The parentheses around
  // the vector keep the commas in its braces from splitting the macro's arguments.
  EXPECT_EQ(Keys(view),
            (std::vector<std::string>{"environment", "version", "signedIn", "offline",
                                      "bandwidthLimit", "autoUpdate", "lastGame", "dataDir",
                                      "libraryDir", "games", "busy", "running", "legacyLauncher"}));
  ASSERT_EQ(view["games"].size(), 1u);
  const auto& game_view = GameOf(view);
  EXPECT_EQ(Keys(game_view),
            (std::vector<std::string>{"game", "channel", "installDir", "customFolder",
                                      "installedBuild", "installed", "freeBytes", "canRollBack"}));
  EXPECT_EQ(
      Keys(game_view["game"]),
      (std::vector<std::string>{"id", "state", "sort", "name", "studio", "tagline", "site",
                                "siteStaging", "links", "channels", "build", "folders", "contract",
                                "releasePublicKey", "theme", "art", "text", "legacy", "you"}));
  EXPECT_EQ(Keys(game_view["game"]["build"]),
            (std::vector<std::string>{"executables", "prerequisites", "passDataDirArg"}));
  EXPECT_EQ(Keys(game_view["game"]["you"]),
            (std::vector<std::string>{"visible", "install", "tester", "grade", "channels"}));
  // The key list checked above is what proves that "legacy" exists; looking up a missing key with
  // [] on a const object is undefined.
  EXPECT_TRUE(game_view["game"]["legacy"].is_null()) << "present, and null";

  EXPECT_EQ(view["environment"], "production");
  EXPECT_EQ(view["version"], product().version);
  EXPECT_EQ(view["signedIn"], true);
  EXPECT_EQ(view["offline"], false);
  EXPECT_EQ(view["bandwidthLimit"], 0u);
  EXPECT_EQ(view["autoUpdate"], true);
  // On a non-const object [] inserts null for a missing key, so this check alone would also pass
  // if "lastGame" were absent. The key list above rules that out.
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
  // empty() is also true for a JSON null, so the type is checked separately: the page must get a
  // list even when there is no catalogue.
  EXPECT_TRUE(view["games"].is_array());
  EXPECT_TRUE(view["games"].empty());
  EXPECT_EQ(view["signedIn"], false);
}

TEST_F(ShellView, InstallFolderStates) {
  SaveStudioCatalogue();
  StartShell();
  // Needs the catalogue saved above, or there is no game to dereference. The copy stays usable
  // while the cases below change the settings.
  const Game hollow = *copy_game(State(), kGame);
  const Path standard = default_install_dir(hollow);
  const Path chosen = home_ / "Chosen Games" / "Hollow";
  struct Case {
    const char* name;
    bool custom;
    // Puts the row's files into its folder, after both candidate folders have been removed. An
    // ASSERT inside ends only the lambda, not the row.
    std::function<void(const Path&)> lay_out;
    std::optional<std::string> installed_build;
    bool installed;
    bool can_roll_back;
  };
  // The three answers come from different files. The build is read from the index, `installed`
  // depends on the program file, and the rollback on a program kept under .launcher/previous. An
  // index naming "b1" without a program therefore gives build "b1" but not installed, and a
  // program without an index gives installed with a null build. An index that doesn't parse counts
  // as none and doesn't make the command fail.
  const Case cases[] = {
      {"no folder yet", false, [](const Path&) {}, std::nullopt, false, false},
      {"index naming a build, no program", false,
       [](const Path& folder) {
         InstallIndex index;
         index.build = "b1";
         ASSERT_TRUE(save_install_index(folder, index).ok());
       },
       "b1", false, false},
      {"an index that does not read", false,
       [](const Path& folder) { write_text(folder / ".launcher" / "install.json", "{nope"); },
       std::nullopt, false, false},
      {"program without an index", false,
       [](const Path& folder) { write_text(folder / "bin/hollow.sh", "#!/bin/sh\n"); },
       std::nullopt, true, false},
      {"previous build kept", false,
       [](const Path& folder) {
         write_text(folder / "bin/hollow.sh", "#!/bin/sh\n");
         write_text(folder / ".launcher" / "previous" / "bin/hollow.sh", "old");
       },
       std::nullopt, true, true},
      {"a folder the user chose", true,
       [](const Path& folder) {
         InstallIndex index;
         index.build = "b2";
         ASSERT_TRUE(save_install_index(folder, index).ok());
         write_text(folder / "bin/hollow.sh", "#!/bin/sh\n");
       },
       "b2", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path folder = c.custom ? chosen : standard;
    // Both folders go, whichever this row uses, so no file of an earlier row remains. Otherwise
    // the broken index of the third row would still lie beside the program of the fourth. Removing
    // a folder that doesn't exist is no error.
    std::filesystem::remove_all(standard);
    std::filesystem::remove_all(chosen);
    {
      // The block releases `core` before View is called below; get_view waits for `core`, so
      // holding it there would keep the answer from coming.
      auto core = State().core();
      if (c.custom) {
        game_settings_mut(core->app.settings, kGame).install_dir = chosen.string();
      } else {
        // Erasing the whole entry returns the game to its default folder, and does nothing if
        // there is no entry.
        core->app.settings.games.erase(kGame);
      }
    }
    c.lay_out(folder);

    // Copied out, because the View returned here is a temporary that ends with this statement.
    nlohmann::ordered_json game_view = GameOf(View());

    EXPECT_EQ(game_view["installDir"], folder.string());
    EXPECT_EQ(game_view["customFolder"], c.custom);
    if (c.installed_build) {
      EXPECT_EQ(game_view["installedBuild"], *c.installed_build);
    } else {
      EXPECT_TRUE(game_view["installedBuild"].is_null()) << game_view["installedBuild"];
    }
    EXPECT_EQ(game_view["installed"], c.installed);
    EXPECT_EQ(game_view["canRollBack"], c.can_roll_back);
    // In the first row the install folder doesn't exist, yet a number is still required; null
    // would fail.
    EXPECT_TRUE(game_view["freeBytes"].is_number_unsigned()) << "from the nearest parent";
  }
  EXPECT_EQ(standard.parent_path(), library_dir()) << "the default folder is in the library";
}

// A folder name on Linux is bytes; the page still gets a View it can read.
TEST_F(ShellView, FoldersThatAreNotUtf8) {
  // The bytes FF and FE never occur in UTF-8, so this name can't go into JSON unchanged.
  const Path odd = home_ / "share-\xff\xfe";
  std::filesystem::create_directories(odd);
  // Set before the catalogue is saved and the shell starts, so that both use the odd folder.
  Set("XDG_DATA_HOME", odd.string());
  SaveStudioCatalogue();
  StartShell();

  nlohmann::ordered_json view = View();

  // Each invalid byte becomes one replacement character, U+FFFD, which is EF BF BD in UTF-8: two
  // bad bytes give six bytes.
  const std::string replaced = "share-\xef\xbf\xbd\xef\xbf\xbd";
  for (const char* key : {"dataDir", "libraryDir"}) {
    SCOPED_TRACE(key);
    const std::string text = view[key];
    // Searched for and not compared whole, because the home folder stands before the name and the
    // launcher's own folders follow it.
    EXPECT_NE(text.find(replaced), std::string::npos) << text;
  }
  const std::string install_dir = GameOf(view)["installDir"];
  EXPECT_NE(install_dir.find(replaced), std::string::npos) << install_dir;
  // By default dump() throws on a string that isn't valid UTF-8, so this covers every string in
  // the View and not just the three read above.
  EXPECT_NO_THROW(static_cast<void>(view.dump())) << "valid UTF-8 throughout";
}

// No catalogue is saved here, so the two ids belong to no known game and the View must still pass
// them on. They differ, so swapped fields would show.
TEST_F(ShellView, BusyAndRunningNameTheirOwnGames) {
  StartShell();
  {
    // Each slot is locked in its own block and released before the View is asked for.
    auto installing = State().installing();
    *installing = "marsh";
  }
  {
    auto running = State().running();
    *running = "fen";
  }
  nlohmann::ordered_json view = View();
  EXPECT_EQ(view["busy"], "marsh");
  EXPECT_EQ(view["running"], "fen");
}

TEST_F(ShellView, EarlierLauncherOnlyUntilTheQuestionIsAnswered) {
  // Skipping returns from the test, so `legacy` can be dereferenced below.
  if (!product().legacy) GTEST_SKIP() << "the embedded product has no earlier launcher";
  const Path uninstaller = home_ / "Old Launcher" / "unins000.exe";
  write_text(uninstaller, "MZ");
  // The View finds the earlier launcher through this uninstall entry, whose key is the product's
  // installer id followed by "_is1".
  registry_.set_value("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                          product().legacy->installerAppId + "_is1",
                      "UninstallString",
                      {kRegSz, testing::registry_sz_bytes(uninstaller.string())});
  StartShell();
  EXPECT_EQ(View()["legacyLauncher"], true);
  {
    auto core = State().core();
    // Only the setting changes. The registry entry and the file stay, so the false below comes
    // from the answer alone, and without a restart.
    core->app.settings.legacy_uninstall_answered = true;
  }
  EXPECT_EQ(View()["legacyLauncher"], false) << "still installed, but answered";
}

// What an install does to the two: it holds `core` from start to end.
TEST_F(ShellView, ViewsAskedDuringAHeldCoreAnswerAfterIt) {
  StartShell();
  // Held until the explicit unlock below; meanwhile nothing in this thread may wait for a command
  // that needs `core`.
  auto core = State().core();
  auto first = CallAsync("get_view");
  auto second = CallAsync("get_view");
  auto refreshed = CallAsync("refresh");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // A wait of zero is enough: this call and the refresh were both started before the 300 ms wait
  // above, so they have had that time too.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(refreshed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // However many calls wait for `core`, one that does not need it still answers.
  std::vector<std::future<shell::Answer>> waiting;
  // With the three calls above, 35 commands now wait for `core`. If they used up a fixed set of
  // threads, the cancel would never get its turn.
  for (int i = 0; i < 32; ++i) waiting.push_back(CallAsync("get_view"));
  auto cancel = CallAsync("cancel_sign_in");
  EXPECT_EQ(cancel.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Written while `core` is still held, so no waiting call can have read the old value; every View
  // checked below must show 4096.
  core->app.settings.bandwidth_limit = 4096;
  // Must come before the waits below, which would otherwise run into their time limits.
  core.unlock();
  for (auto& answer : waiting) {
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  for (auto* answer : {&first, &second, &refreshed}) {
    // Fatal, because get() on an answer that isn't ready would block the test.
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(60)), std::future_status::ready);
    shell::Answer got = answer->get();
    ASSERT_TRUE(got.ok) << got.refusal;
    EXPECT_EQ(got.value["bandwidthLimit"], 4096u) << "the View of that moment";
  }
}

TEST_F(ShellView, RefreshOnlineAndOffline) {
  SignIn();
  SaveStudioCatalogue();
  StartShell();

  // Gives the reference for the comparison below: the game as the server sent it.
  nlohmann::ordered_json online = View("refresh");
  EXPECT_EQ(online["offline"], false);
  EXPECT_EQ(online["signedIn"], true);
  ASSERT_EQ(online["games"].size(), 1u);

  studio_->stop();
  nlohmann::ordered_json offline = View("refresh");
  EXPECT_EQ(offline["offline"], true);
  ASSERT_EQ(offline["games"].size(), 1u);
  EXPECT_EQ(GameOf(offline)["game"], GameOf(online)["game"]) << "the saved catalogue stays";
  // A server that can't be reached says nothing about the token, so the player stays signed in,
  // unlike after a 401.
  EXPECT_EQ(offline["signedIn"], true);
  EXPECT_EQ(View()["offline"], true) << "the flag stays as the last refresh left it";
}

// With neither a server nor a saved catalogue, refresh still answers with a View and doesn't
// refuse.
TEST_F(ShellView, RefreshWithNothingAtHandIsOfflineAndEmpty) {
  studio_->stop();
  StartShell();
  nlohmann::ordered_json view = View("refresh");
  EXPECT_EQ(view["offline"], true);
  EXPECT_TRUE(view["games"].empty());
}

TEST_F(ShellView, RefreshWithABadlySignedCatalogueIsOffline) {
  SaveStudioCatalogue();
  StartShell();
  auto payload = studio_->catalogue_payload(Environment::Production, false);
  ASSERT_TRUE(payload.ok());
  // The production payload is signed for staging. It is well formed and arrives with status 200,
  // so only the check of its signature can turn it down.
  auto document = studio_->sign_catalogue(*payload, Environment::Staging);
  ASSERT_TRUE(document.ok());
  // Only the catalogue address gets this reply; the studio keeps running, so "offline" here
  // doesn't mean that the server is unreachable.
  studio_->add_fault(studio::ApiFault::reply(200, *document).on("/launcher/catalogue"));

  nlohmann::ordered_json view = View("refresh");

  EXPECT_EQ(view["offline"], true);
  ASSERT_EQ(view["games"].size(), 1u) << "the saved catalogue stays";
  EXPECT_EQ(GameOf(view)["game"]["id"], kGame);
}

TEST_F(ShellView, RefreshAnswered401IsSignedOut) {
  SignIn();
  SaveStudioCatalogue();
  StartShell();
  // Shows that the token was accepted at the start, so the change below comes from the refresh.
  ASSERT_EQ(View()["signedIn"], true);
  // Revoked on the server only. The launcher still holds its token and learns of this from the 401
  // that the refresh gets.
  studio_->revoke_sign_in_tokens();

  nlohmann::ordered_json view = View("refresh");

  EXPECT_EQ(view["signedIn"], false);
  EXPECT_EQ(view["offline"], false) << "the signed-out catalogue came";
  // The stored token goes too, or the next start would read the revoked one again.
  EXPECT_FALSE(credentials_.secret(OwnService(), kTokenUser).has_value());
}

}  // namespace
}  // namespace hd
