// get_product: the product description and the two drawings, answered at once.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "dispatcher.h"
#include "product/product.h"
#include "support/fake_host.h"

namespace hd::shell {
namespace {

// Sends get_product through a real Dispatcher over a context made of an AppState and a fake host,
// then checks the reply's shape and its two SVG drawings. No studio is opened and no sign-in
// happens in these tests; what they compare with comes from `product()`, the description built
// into the program. Each test goes through `Product()`, which demands the answer before `invoke`
// returns, so no test has to wait or poll.
class GetProduct : public testing::AppFixture {
 protected:
  // Answers before `invoke` returns, or fails the test.
  Answer Product() {
    // Empty until the callback runs, and nothing here waits, so a command that handed its answer
    // to another thread would be caught by the `has_value` check.
    std::optional<Answer> answer;
    EXPECT_TRUE(dispatcher_.invoke("get_product", nlohmann::json::object(),
                                   [&](Answer a) { answer = std::move(a); }));
    EXPECT_TRUE(answer.has_value()) << "answered on the calling thread";
    // The failed check above doesn't stop the test, so an empty optional must not be dereferenced
    // here.
    return answer ? std::move(*answer) : Answer::refuse("no answer");
  }
  // `ordered_json` iterates in the order the members were put in, so the comparisons below also
  // check order, which a plain sorted `json` object would hide.
  static std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }

  std::shared_ptr<ShellContext> context_ = [] {
    auto context = std::make_shared<ShellContext>();
    context->state = std::make_shared<AppState>(DetachedApp(std::nullopt));
    context->host = std::make_shared<testing::FakeHost>();
    return context;
  }();
  // Must stay declared after `context_`: members are initialised in declaration order, and this
  // one takes the finished context.
  Dispatcher dispatcher_{context_};
};

// Only the objects inside "product" are in byte order; the answer itself has product, logo, mark.
// Byte order puts capitals before small letters, so "envPrefix" comes before "environments": `P`
// is less than `i`.
TEST_F(GetProduct, TheDescriptionWithItsKeysInByteOrder) {
  Answer answer = Product();
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(Keys(answer.value), (std::vector<std::string>{"product", "logo", "mark"}));

  const nlohmann::ordered_json& sent = answer.value["product"];
  EXPECT_EQ(Keys(sent), (std::vector<std::string>{
                            "branding", "copyright", "envPrefix", "environments", "folders", "id",
                            "ids", "launcherName", "legacy", "links", "name", "publisher", "studio",
                            "updaterPublicKey", "version"}));
  EXPECT_EQ(Keys(sent["ids"]),
            (std::vector<std::string>{"appUserModelId", "bundleIdentifier", "credentialService",
                                      "installerAppId", "registryKey", "urlScheme"}));
  EXPECT_EQ(Keys(sent["environments"]["staging"]),
            (std::vector<std::string>{"api", "cataloguePublicKey", "credentialSuffix", "site",
                                      "updateFeed"}));
  EXPECT_EQ(sent["name"], product().name);
  EXPECT_EQ(sent["version"], product().version);
  // The round trip through text gives both sides the same JSON type. Objects of that type are
  // equal only if their members come in the same order.
  EXPECT_EQ(sent["branding"], nlohmann::ordered_json::parse(product().branding.dump()));
  // Without a legacy product the key is still sent, as null; the key list above requires it either
  // way.
  if (product().legacy) {
    EXPECT_EQ(sent["legacy"]["game"], product().legacy->game);
    EXPECT_EQ(Keys(sent["legacy"]),
              (std::vector<std::string>{"credentialService", "game", "installerAppId"}));
  } else {
    EXPECT_TRUE(sent["legacy"].is_null());
  }
}

TEST_F(GetProduct, TheLogoAndTheMark) {
  Answer answer = Product();
  ASSERT_TRUE(answer.ok) << answer.refusal;
  const std::string label = "aria-label=\"" + product().name + "\"";
  const std::string logo = answer.value["logo"];
  const std::string mark = answer.value["mark"];
  for (const auto& [name, svg] : {std::pair{"logo", logo}, std::pair{"mark", mark}}) {
    SCOPED_TRACE(name);
    // `rfind` with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svg;
    EXPECT_NE(svg.find("role=\"img\""), std::string::npos);
    EXPECT_NE(svg.find(label), std::string::npos);
    EXPECT_NE(svg.find("fill-rule=\"evenodd\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
  }
  EXPECT_NE(logo.find("viewBox=\"0 0 140 140\""), std::string::npos);
  EXPECT_NE(logo.find("rx=\"30\" fill=\"#121315\""), std::string::npos) << "the tile";
  EXPECT_NE(logo.find("fill=\"#c9a24a\" stroke=\"#c9a24a\""), std::string::npos) << "the mark";

  // The crop starts at x 24, y 8 and is 74 wide and 98 high, so it ends at 98, 106, inside the
  // logo's 140 by 140 square.
  EXPECT_NE(mark.find("viewBox=\"24 8 74 98\""), std::string::npos);
  // The page swaps this one fill for its text colour; the mark has no other colour.
  EXPECT_NE(mark.find("fill=\"#c9a24a\""), std::string::npos);
  EXPECT_EQ(mark.find("#121315"), std::string::npos);
  // The first and the last match are at the same offset, so there is no second path.
  EXPECT_EQ(mark.find("<path"), mark.rfind("<path")) << "one path";
}

// The three guards live until the test ends, so an answer here shows that the command waits for
// none of them, even in the middle of an install.
TEST_F(GetProduct, AnswersWhileTheCoreIsHeld) {
  auto core = context_->state->core();
  auto control = context_->state->control();
  auto installing = context_->state->installing();
  Answer answer = Product();
  EXPECT_TRUE(answer.ok) << answer.refusal;
}

}  // namespace
}  // namespace hd::shell
