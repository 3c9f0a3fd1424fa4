/*
 * Checks, on literal texts, that versions are ordered by the number in each part, that feed JSON
 * is read with its optional fields left empty when missing, and that an address needs both a
 * scheme and a host. The tests walk tables of inputs, and SCOPED_TRACE names the entry that
 * failed.
 */
#include "update/update_feed.h"

#include <gtest/gtest.h>

namespace hd::testing {
namespace {

TEST(VersionTest, ComparesPartsAsNumbers) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {{"1.0.9", "1.0.10"}, {"1.0.1", "1.0.2"}, {"1.9", "1.10.0"},
                        {"0.9.9", "1"},      {"1.0", "1.0.0.1"}, {"2", "10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
    auto older = Version::parse(c.older);
    auto newer = Version::parse(c.newer);
    ASSERT_TRUE(older.ok() && newer.ok());
    EXPECT_TRUE(*older < *newer);
    EXPECT_FALSE(*newer <= *older);
  }
  EXPECT_TRUE(*Version::parse("1.0") == *Version::parse("1.0.0"));
  // The twenty nines exceed what 64 bits can hold, so such a part has to be refused rather than
  // wrapped round to a small number.
  for (const char* bad :
       {"", "1..2", ".1", "1.", "1.0.2-beta", "v1", "1.0 ", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Version::parse(bad).ok());
  }
}

TEST(UpdateFeedTest, ReadsTheFeed) {
  auto feed = read_json_text<UpdateFeed>(
      R"({"version": "1.0.2", "windows-x86_64": {"url": "x"},
          "linux-x86_64": {"url": "http://media.studio.test/p", "signature": "c2ln"}})");
  ASSERT_TRUE(feed.ok()) << feed.error().chain();
  EXPECT_EQ(feed->version, "1.0.2");
  EXPECT_FALSE(feed->notes);
  EXPECT_FALSE(feed->date);
  ASSERT_TRUE(feed->linux_x86_64);
  EXPECT_EQ(feed->linux_x86_64->signature, "c2ln");

  // A missing signature does not fail the reading; it leaves the field empty, so a caller that
  // needs one has to look.
  auto without_signature = read_json_text<UpdateFeed>(
      R"({"version": "1", "notes": null, "linux-x86_64": {"url": "u"}})");
  ASSERT_TRUE(without_signature.ok());
  EXPECT_FALSE(without_signature->linux_x86_64->signature);

  auto dated = read_json_text<UpdateFeed>(R"({"version": "1", "date": "2025-05-01T12:00:00Z"})");
  ASSERT_TRUE(dated.ok());
  EXPECT_EQ(dated->date, "2025-05-01T12:00:00Z");

  // A repeated key is refused outright, so neither "1" nor "2" wins, and numbers are not turned
  // into text.
  for (const char* bad :
       {R"({"notes": "x"})", R"({"version": 2})", R"({"version": "1", "version": "2"})",
        R"({"version": "1", "date": 20250501})", "[", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_json_text<UpdateFeed>(bad).ok());
  }
}

TEST(AbsoluteAddressTest, AcceptsOnlyAbsoluteAddresses) {
  for (const char* good :
       {"https://media.example/qmw-launcher/latest.json", "http://h", "http://user@h:8080/x?y"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(check_absolute_address(good).ok());
  }
  for (const char* bad : {"", "/qmw-launcher/latest.json", "media.example/latest.json", "https://",
                          "https:///path", "https://h/a b", "1http://h", "https:/h"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(check_absolute_address(bad).ok());
  }
}

}  // namespace
}  // namespace hd::testing
