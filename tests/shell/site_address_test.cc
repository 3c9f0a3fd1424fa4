// The address rules of open_site: absolute texts, bases, the slug and what is refused.
#include "site_address.h"

#include <gtest/gtest.h>

namespace hd::shell {
namespace {

// Each row is one call of site_address with its text, base and optional slug. A row with no
// address expects a refusal, which is an empty optional and not an empty string.
TEST(SiteAddress, JoinsEncodesAndRefuses) {
  struct Case {
    const char* name;
    std::string text;
    std::string base;
    std::optional<std::string> slug;
    std::optional<std::string> address;  // none: "That link isn't available."
  };
  const std::string site = "https://www.example.test";
  const Case cases[] = {
      {"relative text", "/help", site, std::nullopt, site + "/help"},
      {"absolute text whatever the base", "https://other.test/x?a=1", "", std::nullopt,
       "https://other.test/x?a=1"},
      {"missing key reads as the root", "/", site, std::nullopt, site + "/"},
      {"nothing is put between base and text", "help", site, std::nullopt, site + "help"},
      {"http text is relative", "http://a.test", site, std::nullopt, site + "http://a.test"},
      {"http text with no base", "http://a.test", "", std::nullopt, std::nullopt},
      {"http base", "/help", "http://www.example.test", std::nullopt, std::nullopt},
      {"upper-case scheme", "HTTPS://a.test/", "", std::nullopt, std::nullopt},
      {"empty base, relative text", "/help", "", std::nullopt, std::nullopt},
      {"only the scheme", "https:/", "", std::nullopt, std::nullopt},
      {"slug in place", "/news/{slug}", site, "patch-2_b.c~d", site + "/news/patch-2_b.c~d"},
      {"slug in every place", "/n/{slug}/{slug}", site, "x", site + "/n/x/x"},
      {"slug with / ? # space and %", "/news/{slug}", site, "a/b?c#d e%f",
       site + "/news/a%2Fb%3Fc%23d%20e%25f"},
      {"slug with a control character and UTF-8", "/news/{slug}", site, "\n\xc3\xa9",
       site + "/news/%0A%C3%A9"},
      {"slug that looks like the placeholder", "/n/{slug}", site, "{slug}", site + "/n/%7Bslug%7D"},
      {"slug without a placeholder", "/news", site, "x", site + "/news"},
      {"placeholder without a slug", "/news/{slug}", site, std::nullopt, site + "/news/{slug}"},
      {"slug cannot make a host", "{slug}/x", "https:/", "/evil.test", std::nullopt},
      {"space in the text", "/a b", site, std::nullopt, std::nullopt},
      {"newline in the text", "/a\nb", site, std::nullopt, std::nullopt},
      {"tab in the base", "/a", site + "\t", std::nullopt, std::nullopt},
      {"delete in the text", "/a\x7f", site, std::nullopt, std::nullopt},
      {"C1 control in the text", "/a\xc2\x85", site, std::nullopt, std::nullopt},
      {"line separator in the text", "/a\xe2\x80\xa8z", site, std::nullopt, std::nullopt},
      {"direction override in the text", "/a\xe2\x80\xaez", site, std::nullopt, std::nullopt},
      {"no-break space in the text", "/a\xc2\xa0z", site, std::nullopt, std::nullopt},
      {"byte order mark in the text", "/a\xef\xbb\xbfz", site, std::nullopt, std::nullopt},
      {"other UTF-8 passes", "/caf\xc3\xa9", site, std::nullopt, site + "/caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(site_address(c.text, c.base, c.slug), c.address);
  }
}

// The staging site is used only for the staging environment, and only when the game names one.
TEST(SiteAddress, GameBaseFollowsTheEnvironment) {
  Game game;
  game.site = "https://game.test";
  game.siteStaging = "https://staging.game.test";
  EXPECT_EQ(game_link_base(game, Environment::Production), "https://game.test");
  EXPECT_EQ(game_link_base(game, Environment::Staging), "https://staging.game.test");
  // An empty staging site falls back to the production one, so staging links still have a base.
  game.siteStaging.clear();
  EXPECT_EQ(game_link_base(game, Environment::Staging), "https://game.test");
}

}  // namespace
}  // namespace hd::shell
