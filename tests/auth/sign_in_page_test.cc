/*
 * Checks the building blocks of the browser sign-in separately, without a network: the random
 * values and their challenge, form encoding and query lookup, the HTML page and the HTTP reply
 * that carries it. The page and reply tests compare exact text, so a change of markup or header
 * order has to be made here too.
 */
#include <gtest/gtest.h>

#include "auth/form_encoding.h"
#include "auth/pkce.h"
#include "auth/sign_in_page.h"
#include "encoding/base64.h"
#include "files/sha256.h"

namespace hd {
namespace {

TEST(Pkce, HoldsFreshUrlSafeValuesWithTheS256Challenge) {
  Pkce first = new_pkce().value();
  Pkce second = new_pkce().value();
  // The challenge is a 32-byte SHA-256 digest: 256 bits at 6 bits a character need 43 characters
  // without padding. A state of 22 characters is the length that 16 bytes take in the same
  // encoding.
  EXPECT_EQ(first.verifier.size(), 64u);
  EXPECT_EQ(first.challenge.size(), 43u);
  EXPECT_EQ(first.state.size(), 22u);
  EXPECT_NE(first.verifier, second.verifier);
  EXPECT_NE(first.state, second.state);
  for (const std::string& text : {first.verifier, first.challenge, first.state}) {
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << text;
  }
  // The challenge is the hash of the verifier's text as sent, not of any bytes it might decode to.
  Sha256 hash;
  hash.update(first.verifier);
  Digest digest = hash.finish();
  EXPECT_EQ(first.challenge, encode_base64_url(std::string_view(
                                 reinterpret_cast<const char*>(digest.data()), digest.size())));
}

TEST(FormEncoding, EncodesAndDecodesByTheFormRules) {
  EXPECT_EQ(form_encode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  // A space becomes a plus, the characters * - . _ stay, and the tilde is escaped, unlike in plain
  // URL encoding. The two bytes of the accented letter are escaped one by one.
  EXPECT_EQ(form_encode("a b*-._~\xC3\xA9"), "a+b*-._%7E%C3%A9");
  // An escaped plus has to survive as a plus, so plus signs turn into spaces before or during the
  // percent decoding, not after it. The malformed %zz and the cut-off %4 are kept as they stand.
  EXPECT_EQ(form_decode("a+b%20c%2b%zz%4"), "a b c+%zz%4");
  // A lone FF byte is not valid UTF-8 and comes out as the replacement character U+FFFD.
  EXPECT_EQ(form_decode("%FFx"), "\xEF\xBF\xBDx");
}

TEST(FormEncoding, QueryParamTakesTheFirstPieceWithTheDecodedName) {
  struct Case {
    const char* query;
    const char* key;
    // No value means the name is absent, while a name without an equals sign, such as "error",
    // gives an empty string.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"code=a&state=b", "state", "b"},
      {"&&code=1&code=2", "code", "1"},
      {"error", "error", ""},
      {"a=x=y", "a", "x=y"},
      {"c%6Fde=one+two%20three", "code", "one two three"},
      {"codes=1", "code", std::nullopt},
      {"", "code", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_param(c.query, c.key), c.expected);
  }
}

TEST(SignInPage, IsOneLineWithTheBrandingAndTheSizedMark) {
  Product branded = product();
  branded.name = "Q&M <Launcher>";
  // The empty text colour is a string, so it is used as given and the page holds "color:;" rather
  // than the default.
  branded.branding = {{"colors", {{"bg", "#010203"}, {"text", ""}, {"highlight", "#abc"}}}};
  std::string mark(product_mark_svg());
  // The insertion below counts on these five characters: position 5 is just after "<svg ".
  ASSERT_EQ(mark.rfind("<svg ", 0), 0u);
  mark.insert(5, "width=\"56\" height=\"56\" ");
  const std::string expected =
      "<!doctype html><meta charset=\"utf-8\"><title>Q&amp;M &lt;Launcher&gt;</title>"
      "<body style=\"margin:0;display:grid;place-items:center;height:100vh;background:#010203;"
      "color:;font:18px Georgia,serif\"><div style=\"text-align:center;max-width:460px;"
      "padding:24px\">" +
      mark +
      "<p style=\"font:600 12px Arial,sans-serif;letter-spacing:.22em;text-transform:uppercase;"
      "color:#abc;margin:18px 0 6px\">Q&amp;M &lt;Launcher&gt;</p><h1 style=\"font-weight:600;"
      "margin:0 0 10px\">a &lt;b&gt; &amp;amp; \"c\"</h1><p style=\"opacity:.75;font:16px/1.5 "
      "Arial,sans-serif\">don't</p></div></body>";
  // Text is escaped even if it looks escaped already, so &amp; turns into &amp;amp;. Quotes and
  // apostrophes stay as they are.
  EXPECT_EQ(sign_in_page(branded, "a <b> &amp; \"c\"", "don't"), expected);
}

TEST(SignInPage, FallsBackToDefaultColoursWhereTheBrandingGivesNoString) {
  // The cases are no colours at all, colours of the wrong type, a colours value that is not an
  // object, and a null branding. None may throw, and they share the same defaults.
  const nlohmann::json brandings[] = {
      nlohmann::json::object(),
      {{"colors", {{"bg", 1}, {"text", nullptr}}}},
      {{"colors", "red"}},
      nullptr,
  };
  for (const nlohmann::json& branding : brandings) {
    SCOPED_TRACE(branding.dump());
    Product plain = product();
    plain.branding = branding;
    std::string page = sign_in_page(plain, "t", "x");
    EXPECT_NE(page.find("background:#111;color:#eee;"), std::string::npos);
    EXPECT_NE(page.find("color:#ea4;margin"), std::string::npos);
  }
  // Without a product argument the page takes the built-in branding, whose colours differ from the
  // defaults above.
  std::string built_in = sign_in_page("t", "x");
  EXPECT_NE(built_in.find("background:#121315;color:#ece6d8;"), std::string::npos);
  EXPECT_NE(built_in.find("color:#e2c27a;margin"), std::string::npos);
}

TEST(HtmlReply, CountsTheBodyInUtf8Bytes) {
  // The accented letter takes two bytes, so the body counts 3 although it shows two characters.
  EXPECT_EQ(html_reply("h\xC3\xA9"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nh\xC3\xA9");
}

}  // namespace
}  // namespace hd
