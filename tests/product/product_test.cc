/*
 * Checks the product document in the source tree and the code that parses it, turns it back into
 * JSON and serves it to the rest of the program. Cases about the document start from the same text
 * on disk, then compare parsed fields, damage a JSON copy to see it refused, or write a parsed
 * value out again. The later ones need no text: they read an Environment from short literals, or
 * call product() and product_link directly.
 */
#include "product/product.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace hd {
namespace {

std::string shipped_text() {
  return testing::read_text(std::string(HEARTHDOCK_SOURCE_DIR) + "/product.json");
}

TEST(ShippedProduct, HoldsTheFixedValues) {
  auto parsed = parse_product(shipped_text());
  ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
  const Product& p = *parsed;
  EXPECT_EQ(p.id, "qmw");
  EXPECT_EQ(p.name, "QMW Launcher");
  EXPECT_EQ(p.envPrefix, "QMW");
  EXPECT_EQ(p.ids.registryKey, "Software\\Quillfen Marrowby Works\\QMW Launcher");
  EXPECT_EQ(p.ids.urlScheme, std::optional<std::string>("qmw"));
  EXPECT_EQ(p.folders.library, "Games");
  EXPECT_EQ(p.environments.production.credentialSuffix, "");
  EXPECT_EQ(p.environments.staging.credentialSuffix, " (staging)");
  for (const EnvironmentInfo* env : {&p.environments.production, &p.environments.staging}) {
    // With a start position of 0, rfind can match only at the front, so 0 means the prefix is
    // there and npos that it is not.
    EXPECT_EQ(env->site.rfind("https://", 0), 0u);
    EXPECT_EQ(env->api.rfind("https://", 0), 0u);
    EXPECT_EQ(env->cataloguePublicKey.size(), 44u);
    EXPECT_EQ(env->cataloguePublicKey.back(), '=');
    EXPECT_NE(env->updateFeed.find("/qmw-launcher/latest.json"), std::string::npos);
  }
  // One key pasted into both environments would pass the length checks above, so the two are
  // compared as well.
  EXPECT_NE(p.environments.production.cataloguePublicKey,
            p.environments.staging.cataloguePublicKey);
  EXPECT_EQ(p.updaterPublicKey.size(), 152u);
  EXPECT_NE(p.updaterPublicKey.back(), '=');
  EXPECT_EQ(p.branding["colors"]["accent"], "#c9a24a");
  // An assertion, because the next line dereferences the optional.
  ASSERT_TRUE(p.legacy.has_value());
  EXPECT_EQ(p.legacy->game, "thornvale");
}

TEST(ProductJsonValue, ByteOrderedKeysAndNulls) {
  auto parsed = parse_product(shipped_text());
  ASSERT_TRUE(parsed.ok());
  Product p = *parsed;
  // Both optionals are emptied to show that the writer keeps their keys and gives them null.
  p.legacy.reset();
  p.ids.urlScheme.reset();
  nlohmann::json value = product_json_value(p);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // nlohmann::json keeps object keys sorted by byte, so capitals come before small letters:
  // "envPrefix" precedes "environments" because 'P' is 0x50 and 'i' is 0x69.
  EXPECT_EQ(keys, (std::vector<std::string>{"branding", "copyright", "envPrefix", "environments",
                                            "folders", "id", "ids", "launcherName", "legacy",
                                            "links", "name", "publisher", "studio",
                                            "updaterPublicKey", "version"}));
  EXPECT_TRUE(value["legacy"].is_null());
  EXPECT_TRUE(value["ids"]["urlScheme"].is_null());
  // contains only asks; operator[] on a value that is not const would add the missing key.
  EXPECT_FALSE(value["environments"]["production"].contains("publish"));
  EXPECT_FALSE(value.contains("$comment"));
}

TEST(ProductReader, RefusesBadDocuments) {
  nlohmann::json base = nlohmann::json::parse(shipped_text());
  struct Case {
    const char* name;
    std::string text;
    const char* message_start;
  };
  nlohmann::json missing = base;
  missing.erase("envPrefix");
  nlohmann::json number = base;
  number["name"] = 5;
  std::string dump = base.dump();
  // A json object cannot hold a key twice, so the text is spliced: substr(1) drops the opening
  // brace and the rest, with its own "id", follows {"id":"x",.
  std::string duplicate = "{\"id\":\"x\"," + dump.substr(1);
  const Case cases[] = {
      {"missing key", missing.dump(), "missing field `envPrefix`"},
      {"number for text", number.dump(), "invalid type: integer `5`, expected a string"},
      {"duplicate key", duplicate, "duplicate field `id`"},
      {"trailing characters", dump + " x", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_product(c.text);
    ASSERT_FALSE(parsed.ok());
    // Only the start of the message is fixed, so what the parser adds after it may vary.
    EXPECT_EQ(parsed.error().message().rfind(c.message_start, 0), 0u) << parsed.error().message();
  }
  nlohmann::json no_legacy = base;
  no_legacy.erase("legacy");
  auto parsed = parse_product(no_legacy.dump());
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->legacy.has_value());
}

TEST(EnvironmentValue, ReadsTextAndUnitVariantObject) {
  struct Case {
    const char* text;
    bool ok;
    Environment value;
  };
  // The object form takes null and nothing else, so {"staging":1} is refused, and letter case
  // counts. The value of a refused row is not looked at.
  const Case cases[] = {{"\"staging\"", true, Environment::Staging},
                        {"\"production\"", true, Environment::Production},
                        {"{\"staging\":null}", true, Environment::Staging},
                        {"\"Staging\"", false, Environment::Production},
                        {"{\"staging\":1}", false, Environment::Production},
                        {"3", false, Environment::Production}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_json_text<Environment>(c.text);
    ASSERT_EQ(read.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.value);
    }
  }
}

TEST(EmbeddedProduct, LoadsOnceAcrossThreads) {
  std::vector<const Product*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size beforehand and each thread writes a slot of its own, so no lock
  // is needed; the joins make the writes visible to the comparison.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &product(); });
  for (auto& t : threads) t.join();
  for (const Product* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->name, "QMW Launcher");
}

TEST(ProductLink, StringsOnlyElseRoot) {
  EXPECT_EQ(product_link("signup"), "/account/signup");
  EXPECT_EQ(product_link("studio").rfind("http", 0), 0u);
  // An unknown key falls back to the root, and so does a known one in other letter case.
  EXPECT_EQ(product_link("nothing"), "/");
  EXPECT_EQ(product_link("Signup"), "/");
}

}  // namespace
}  // namespace hd
