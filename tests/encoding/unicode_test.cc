/*
 * Tests the text helpers: checking and repairing UTF-8, converting to and from UTF-16, trimming
 * white space and escaping control characters. The tables use raw byte escapes, so the cases don't
 * depend on the encoding of the source. A common thread is malformed input, which the converting
 * functions replace with U+FFFD while trimming and escaping let it through.
 */
#include "encoding/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace hd {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The case with a zero byte gives its length, as the text would otherwise end at "nul".
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"Caf\xc3\xa9 \xe6\x98\x9f \xf0\x9f\x8e\xae", true},
      {std::string("nul\0inside", 10), true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong '/'
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Utf16, ConvertsBothWays) {
  // One character of each UTF-8 length, from one to four bytes. The first three take one UTF-16
  // unit each and the last takes a surrogate pair, so 10 bytes become 5 units.
  const std::string text = "a\xc3\xa9\xe6\x98\x9f\xf0\x9f\x8e\xae";
  const std::u16string units = u"a\u00e9\u661f\U0001F3AE";
  EXPECT_EQ(utf8_to_utf16(text), units);
  EXPECT_EQ(utf16_to_utf8(units), text);
}

TEST(Utf16, ReplacesWhatCannotBeConverted) {
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800)}), "a\xef\xbf\xbd");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00), u'b'}),
            "\xef\xbf\xbd"
            "b");
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  EXPECT_EQ(utf8_to_utf16("a\xff"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xe6\x98"), u"\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xe6\x98"
                          "x"),
            u"\uFFFDx");
}

TEST(Utf8, MadeValid) {
  struct Case {
    std::string text;
    std::string valid;
  };
  // A sequence cut short gets one replacement for its two bytes, but an encoded surrogate gets one
  // for each of its three.
  const Case cases[] = {
      {"plain", "plain"},
      {"Caf\xc3\xa9 \xf0\x9f\x8e\xae", "Caf\xc3\xa9 \xf0\x9f\x8e\xae"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe6\x98"
       "x",
       "\xef\xbf\xbd"
       "x"},                                                     // cut short: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {std::string("nul\0", 4), std::string("nul\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_valid_utf8(c.text), c.valid);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
  }
}

TEST(TrimWhiteSpace, BothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The invalid byte \xff isn't white space: it stays while the space after it goes.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \n", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},  // no-break and ideographic spaces
      {"   ", ""},
      {"", ""},
      {"\xff ", "\xff"},
      {" \xe2\x80\x8b ", "\xe2\x80\x8b"},  // a zero-width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(EscapeControlCharacters, OnlyControlCharactersChange) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The control character U+009B takes two bytes in UTF-8, and each is escaped. U+00A0 starts with
  // the same byte but is no control character, so the second byte decides. A lone \xc2 at the end
  // stays as it is.
  const Case cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
      {"del\x7f", "del\\x7f"},
      {std::string("csi\xc2\x9b") + "[2J", "csi\\xc2\\x9b[2J"},
      {"no-break\xc2\xa0space caf\xc3\xa9", "no-break\xc2\xa0space caf\xc3\xa9"},
      {"back\\slash", "back\\slash"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const Case& c : cases) {
    // Traces the escaped form, which keeps raw control characters out of the test output.
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_control_characters(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace hd
