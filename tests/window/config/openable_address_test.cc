// Which addresses from the page reach the system's opener.
#include "config/openable_address.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace hd::window {
namespace {

TEST(OpenableAddress, OnlyAddressesForAnotherProgramReachTheOpener) {
  struct Case {
    std::string address;
    bool openable;
  } cases[] = {
      {"https://studio.test/help", true},
      {"http://studio.test/", true},
      {"HTTPS://studio.test/", true},
      {"mailto:help@studio.test", true},
      {"tel:+4912345", true},
      {"https://studio.test/a%20b?q=%0A", true},
      {"https://studio.test/caf\xc3\xa9", true},
      // Files and paths, which the opener would show or run.
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"etc/passwd", false},
      {"~/.bashrc", false},
      {"C:\\Windows", false},
      // The opener's own options.
      {"--help", false},
      {"-https://studio.test/", false},
      // Other schemes: shares, other programs, scripts.
      {"smb://server/share", false},
      {"sftp://server/", false},
      {"hearthdock://app/index.html", false},
      {"steam://run/1", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"httpsx://studio.test/", false},
      {"xhttps://studio.test/", false},
      {" https://studio.test/", false},
      // Nothing after the scheme, or what a serialised address never holds raw.
      {"https:", false},
      {"mailto:", false},
      {"", false},
      {"https://studio.test/a b", false},
      {"https://studio.test/\n--help", false},
      {"https://studio.test/\t", false},
      {std::string("https://studio.test/\0x", 22), false},
      {"https://studio.test/\x7f", false},
      // C1 controls, separators and direction marks, which the site links refuse too.
      {"https://studio.test/\xc2\x85--help", false},
      {"https://studio.test/\xc2\x9f", false},
      {"https://studio.test/\xe2\x80\xa8x", false},
      {"https://studio.test/\xe2\x80\xa9", false},
      {"https://studio.test/\xe2\x80\xae", false},
      {"https://studio.test/\xe2\x80\xaa", false},
      {"https://studio.test/\xe2\x81\xa6", false},
      {"https://studio.test/\xe2\x80\x8f", false},
      {"https://studio.test/\xd8\x9c", false},
      // Their neighbours pass.
      {"https://studio.test/\xe2\x80\x94", true},
      {"https://studio.test/\xf0\x9f\x8e\xae", true},
      {"https://studio.test/\xc2\xa1", true},
      {"https://studio.test/\xe2\x80\x90", true},
      {"https://studio.test/\xe3\x80\x81", true},
      {"https://studio.test/\xef\xbb\xbc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
}

// Characters a shown address hides or shows as a plain space, so the player cannot see
// what would be opened: each is refused wherever it stands after the scheme.
TEST(OpenableAddress, InvisibleAndSpaceLikeCharactersAreRefused) {
  struct Case {
    const char* name;
    const char* utf8;
  } cases[] = {
      {"no-break space U+00A0", "\xc2\xa0"},
      {"soft hyphen U+00AD", "\xc2\xad"},
      {"combining grapheme joiner U+034F", "\xcd\x8f"},
      {"Arabic number sign U+0600", "\xd8\x80"},
      {"Hangul filler U+115F", "\xe1\x85\x9f"},
      {"Ogham space mark U+1680", "\xe1\x9a\x80"},
      {"Khmer inherent vowel U+17B4", "\xe1\x9e\xb4"},
      {"Mongolian vowel separator U+180E", "\xe1\xa0\x8e"},
      {"Mongolian variation selector U+180B", "\xe1\xa0\x8b"},
      {"en quad U+2000", "\xe2\x80\x80"},
      {"hair space U+200A", "\xe2\x80\x8a"},
      {"zero width space U+200B", "\xe2\x80\x8b"},
      {"zero width joiner U+200D", "\xe2\x80\x8d"},
      {"left-to-right mark U+200E", "\xe2\x80\x8e"},
      {"narrow no-break space U+202F", "\xe2\x80\xaf"},
      {"medium mathematical space U+205F", "\xe2\x81\x9f"},
      {"word joiner U+2060", "\xe2\x81\xa0"},
      {"invisible plus U+2064", "\xe2\x81\xa4"},
      {"nominal digit shapes U+206F", "\xe2\x81\xaf"},
      {"ideographic space U+3000", "\xe3\x80\x80"},
      {"Hangul filler U+3164", "\xe3\x85\xa4"},
      {"variation selector U+FE0F", "\xef\xb8\x8f"},
      {"byte order mark U+FEFF", "\xef\xbb\xbf"},
      {"halfwidth Hangul filler U+FFA0", "\xef\xbe\xa0"},
      {"interlinear annotation U+FFF9", "\xef\xbf\xb9"},
      {"Kaithi number sign U+110BD", "\xf0\x91\x82\xbd"},
      {"Egyptian hieroglyph joiner U+13430", "\xf0\x93\x90\xb0"},
      {"shorthand format letter overlap U+1BCA0", "\xf0\x9b\xb2\xa0"},
      {"musical beam U+1D173", "\xf0\x9d\x85\xb3"},
      {"language tag U+E0001", "\xf3\xa0\x80\x81"},
      {"tag letter U+E0041", "\xf3\xa0\x81\x81"},
      {"variation selector U+E0100", "\xf3\xa0\x84\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_openable_address(std::string("https://studio.test/a") + c.utf8 + "b"));
    EXPECT_FALSE(is_openable_address(std::string("https://studio.test/") + c.utf8));
    EXPECT_FALSE(is_openable_address(std::string("mailto:") + c.utf8 + "help@studio.test"));
  }
}

// A refusal says what was wrong: the scheme, or the one character that no opened address
// may hold, named by its code point.
TEST(OpenableAddress, ARefusalNamesTheCharacterItRefused) {
  const std::string schemes(kUnopenableAddressRefusal);
  auto holding = [](const char* code) {
    return "opener:open_url not allowed: the launcher opens no address holding " +
           std::string(code) + " (a space, control or invisible character)";
  };
  struct Case {
    std::string address;
    std::optional<std::string> refusal;
  } cases[] = {
      {"https://studio.test/help", std::nullopt},
      {"file:///etc/passwd", schemes},
      {"https:", schemes},
      // A scheme of another program is refused for its scheme, whatever it holds.
      {"smb://server/\xc2\xa0", schemes},
      {"https://studio.test/a\xc2\xa0"
       "b",
       holding("U+00A0")},
      {"https://studio.test/\xef\xbb\xbf", holding("U+FEFF")},
      {"mailto:\xe2\x80\x8bhelp@studio.test", holding("U+200B")},
      {"https://studio.test/\n--help", holding("U+000A")},
      {"https://studio.test/a b", holding("U+0020")},
      {"tel:\xf3\xa0\x81\x81"
       "1",
       holding("U+E0041")},
      // The first of several.
      {"https://studio.test/\xe2\x80\xae\xc2\xa0", holding("U+202E")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(unopenable_address_refusal(c.address), c.refusal);
    EXPECT_EQ(is_openable_address(c.address), !c.refusal);
  }
}

}  // namespace
}  // namespace hd::window
