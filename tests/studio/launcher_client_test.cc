// The launcher's own API client against the studio, with the proxy taken from the
// environment as the end-to-end tests and the demo run it.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/game_status.h"
#include "envelope/envelope.h"
#include "studio/studio_fixture.h"
#include "support/scoped_env.h"

namespace hd::studio {
namespace {

// Runs the launcher's real client functions against a started studio, so the parsing of replies
// and errors is tested together with the server that produces them. Setup starts the studio first
// and then points the proxy variables at it. The client is created for an environment and a token,
// and its requests to the product's API host reach the studio through that proxy. One test reads
// good replies into their records, the other turns refusals into typed errors.
class LauncherClientTest : public StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    Start();
    proxy_ = std::make_unique<testing::ScopedEnv>("http_proxy", studio_->proxy_address());
    no_proxy_ = std::make_unique<testing::ScopedEnv>("NO_PROXY", "127.0.0.1,localhost");
  }

  std::unique_ptr<testing::ScopedEnv> proxy_;
  std::unique_ptr<testing::ScopedEnv> no_proxy_;
};

TEST_F(LauncherClientTest, ReadsEveryReplyAsItsRecord) {
  ApiClient client = ApiClient::create(Environment::Production, studio_->sign_in_token());

  auto envelope = api_request<Envelope>(client, HttpMethod::Get, "/launcher/catalogue");
  ASSERT_TRUE(envelope.ok()) << envelope.error().chain();
  // The client was created for Production, so the envelope has to open with the production
  // catalogue key.
  EXPECT_TRUE(open_envelope(*envelope, "qmw-catalogue",
                            product().environments.production.cataloguePublicKey)
                  .ok());

  auto status = fetch_game_status(client, kGame);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(status->account.email, "player@studio.test");
  EXPECT_FALSE(status->expiresAt.has_value());

  auto news = fetch_news(client);
  ASSERT_TRUE(news.ok()) << news.error().chain();
  EXPECT_EQ(news->size(), 2u);
  // The second post has no summary, which must come out as an empty optional and not fail the
  // whole news reply.
  EXPECT_FALSE((*news)[1].summary.has_value());
}

TEST_F(LauncherClientTest, SeesScriptedFailuresAsApiErrors) {
  ApiClient client = ApiClient::create(Environment::Production, studio_->sign_in_token());
  // The limit of one lets the fault spend itself on the next request, so the stale token further
  // down gets its own 401 and not this 500.
  studio_->add_fault(ApiFault::error(500, "server", "Down for maintenance.").limit(1));
  auto failed = fetch_game_status(client, kGame);
  ASSERT_FALSE(failed.ok());
  // The API error is looked up by type in the returned error, and the lookup can give null, hence
  // the fatal check before the pointer is used.
  const ApiError* error = failed.error().find<ApiError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->variant, ApiError::Variant::Api);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->code, "server");
  EXPECT_EQ(error->message, "Down for maintenance.");

  ApiClient stale = ApiClient::create(Environment::Production, std::string("stale"));
  EXPECT_EQ(fetch_game_status(stale, kGame).error().find<ApiError>()->status, 401);
}

}  // namespace
}  // namespace hd::studio
