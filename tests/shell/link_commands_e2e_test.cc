// open_site and open_folder through the dispatcher, with the studio's game carrying links
// of every kind and the recording openers standing in for the browser and the file manager.
#include <gmock/gmock.h>

#include <filesystem>

#include "shell/shell_fixture.h"
#include "site_address.h"
#include "state/folders.h"

namespace hd {
namespace {

using ::testing::IsEmpty;

constexpr const char* kUnavailable = "That link isn't available.";

class LinkCommands : public testing::ShellFixture {
 protected:
  // Gives the game a link of each kind the tests need: a template with a slug, an absolute https
  // address, a value that is not text, a plain http address and a path with a space.
  studio::GameSpec Spec() override {
    studio::GameSpec game = ShellFixture::Spec();
    game.site = site_;
    game.site_staging = staging_site_;
    game.links = {{"news", "/news/{slug}"},
                  {"store", "https://store.test/hollow"},
                  {"patchNotes", 5},
                  {"plain", "http://plain.test/x"},
                  {"spaced", "/a b"}};
    return game;
  }

  // StartShell builds the App for the default environment, so the state is replaced by one for the
  // environment asked for. The dispatcher shares context_ and picks up the new state; the test
  // clock set on the first one is not carried over.
  void Start(Environment environment) {
    StartShell();
    context_->state = std::make_shared<shell::AppState>(App::create(environment));
    Call("refresh");
  }

  // The address opened, or the refusal.
  std::string Open(nlohmann::json args) {
    // The opener keeps its record across calls and across Start, so what this call opened is told
    // by the growth of the list: none after a refusal, one after a success.
    std::size_t before = url_opener_->opened().size();
    shell::Answer answer = Call("open_site", std::move(args));
    std::vector<std::string> opened = url_opener_->opened();
    if (!answer.ok) {
      EXPECT_EQ(opened.size(), before) << "opened after refusing";
      return answer.refusal;
    }
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(opened.size(), before + 1);
    // EXPECT lets the function run on after a failure, so an empty list must be caught before
    // back().
    return opened.empty() ? "" : opened.back();
  }

  std::string site_ = "https://hollow.test";
  std::string staging_site_ = "https://staging.hollow.test";
};

TEST_F(LinkCommands, GameLinksInProduction) {
  Start(Environment::Production);
  struct Case {
    nlohmann::json args;
    std::string expected;
  };
  // A slug is percent-encoded whole, "%" included, so it stays one path segment: "/" becomes %2F
  // and "%" becomes %25. A link without {slug} ignores it. The number 5 falls back to the site's
  // root. Only https counts as absolute, so the http link is joined to the site like a path. The
  // space in "/a b" makes the result unusable, and game ids match by exact case.
  const Case cases[] = {
      {{{"game", "hollow"}, {"link", "store"}}, "https://store.test/hollow"},
      {{{"game", "hollow"}, {"link", "site"}}, "https://hollow.test/"},
      {{{"game", "hollow"}, {"link", "patchNotes"}}, "https://hollow.test/"},
      {{{"game", "hollow"}, {"link", "plain"}}, "https://hollow.testhttp://plain.test/x"},
      {{{"game", "hollow"}, {"link", "news"}, {"slug", "a/b?c#d e%f"}},
       "https://hollow.test/news/a%2Fb%3Fc%23d%20e%25f"},
      {{{"game", "hollow"}, {"link", "store"}, {"slug", "x"}}, "https://store.test/hollow"},
      {{{"game", "hollow"}, {"link", "spaced"}}, kUnavailable},
      {{{"game", "nope"}, {"link", "help"}}, "That game isn't in your library."},
      {{{"game", "HOLLOW"}, {"link", "store"}}, "That game isn't in your library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(Open(c.args), c.expected);
  }
}

TEST_F(LinkCommands, GameLinksInStagingUseTheStagingSite) {
  Start(Environment::Staging);
  EXPECT_EQ(Open({{"game", "hollow"}, {"link", "news"}, {"slug", "s"}}),
            "https://staging.hollow.test/news/s");
}

// Replaces the site in the constructor, so that the value is there before SetUp and whatever it
// calls can ask Spec() for it.
class LinkCommandsWithoutSite : public LinkCommands {
 protected:
  // The studio fills an empty site in; a site it cannot serve as https is as good as none.
  LinkCommandsWithoutSite() { site_ = "http://"; }
};

// Without a usable site there is nothing to join a relative text to, while an absolute link such
// as the store's needs no site and still opens.
TEST_F(LinkCommandsWithoutSite, RelativeTextsAreNotAvailable) {
  Start(Environment::Production);
  EXPECT_EQ(Open({{"game", "hollow"}, {"link", "site"}}), kUnavailable);
  EXPECT_EQ(Open({{"game", "hollow"}, {"link", "store"}}), "https://store.test/hollow");
}

// Product links join the environment's site of the built-in product; whether the result is
// an https address depends on the product this program was built with.
TEST_F(LinkCommands, ProductLinksJoinTheEnvironmentsSite) {
  for (Environment environment : {Environment::Production, Environment::Staging}) {
    SCOPED_TRACE(std::string(environment_name(environment)));
    Start(environment);
    const std::string site = environment_info(product(), environment).site;
    for (const char* key : {"help", "no-such-link"}) {
      SCOPED_TRACE(key);
      std::string text = product_link(key);
      // Works out the expectation by the joining rule itself, so the test holds for any product:
      // absolute text stands alone, other text is put after the site, and a result that is still
      // not absolute means a refusal.
      std::string expected = shell::is_absolute_address(text) ? text : site + text;
      if (!shell::is_absolute_address(expected)) expected = kUnavailable;
      // A null game asks for the product's own link instead of a game's.
      EXPECT_EQ(Open({{"link", key}, {"game", nullptr}}), expected);
    }
  }
}

TEST_F(LinkCommands, BrowserThatCannotBeOpened) {
  Start(Environment::Production);
  url_opener_->on_open = [](const std::string&) { return Status(Error("no browser")); };
  shell::Answer answer = Call("open_site", {{"game", "hollow"}, {"link", "store"}});
  // The page gets a fixed sentence; the opener's own "no browser" is not passed on.
  EXPECT_EQ(answer.refusal, "Couldn't open your web browser.");
}

class FolderCommands : public testing::ShellFixture {};

TEST_F(FolderCommands, CreatesAndShowsTheFolder) {
  StartShell();
  // Both folders move below a folder that does not exist yet (the library inside the data
  // folder).
  Set(product().envPrefix + "_DATA_DIR", (home_ / "moved" / "launcher").string());
  // "data" has to come first. The library lies inside the data folder, so creating the library
  // would create the data folder too and break the check below that it does not exist yet.
  for (const char* which : {"data", "library"}) {
    SCOPED_TRACE(which);
    Path folder = std::string(which) == "library" ? library_dir() : data_dir();
    ASSERT_FALSE(std::filesystem::exists(folder));
    shell::Answer answer = Call("open_folder", {{"which", which}});
    ASSERT_TRUE(answer.ok) << answer.refusal;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_FALSE(folder_opener_->opened().empty());
    // The opener is expected to receive an absolute path, whatever form the configured folder has.
    EXPECT_EQ(folder_opener_->opened().back(), std::filesystem::absolute(folder));
  }
}

TEST_F(FolderCommands, RefusesWhatItCannotShow) {
  StartShell();
  // Names must match exactly: another letter case, an empty name and a trailing space are all
  // refused before the opener is reached.
  for (const char* which : {"Data", "games", "", "library "}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(Call("open_folder", {{"which", which}}).refusal, "Unknown folder.");
  }
  EXPECT_THAT(folder_opener_->opened(), IsEmpty());

  folder_opener_->on_open = [](const Path&) { return Status(Error("no file manager")); };
  EXPECT_EQ(Call("open_folder", {{"which", "data"}}).refusal, "Couldn't open File Explorer.");

  // A data folder below a file cannot be made: the I/O sentence, and nothing is opened.
  folder_opener_->on_open = nullptr;
  // Counted rather than expected to be empty, because the call with the failing opener above may
  // have been recorded.
  std::size_t opened = folder_opener_->opened().size();
  testing::write_text(home_ / "a-file", "x");
  Set(product().envPrefix + "_DATA_DIR", (home_ / "a-file" / "data").string());
  shell::Answer answer = Call("open_folder", {{"which", "data"}});
  EXPECT_FALSE(answer.ok);
  // The exact sentence is left open. It has to say something, and it must not blame the file
  // manager, which was not asked.
  EXPECT_NE(answer.refusal, "");
  EXPECT_NE(answer.refusal, "Couldn't open File Explorer.");
  EXPECT_EQ(folder_opener_->opened().size(), opened);
}

}  // namespace
}  // namespace hd
