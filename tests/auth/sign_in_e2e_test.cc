// The whole browser sign-in against the local studio: a stub `xdg-open` stands in for the
// browser and follows the sign-in page's redirect back to the launcher with curl.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "api/token_store.h"
#include "auth/browser_sign_in.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "studio/studio.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::ScopedEnv;

// Fixture that gives a test its own studio, stub browser, search path and in-memory credential
// store. SetUp starts the studio before it reads the proxy address, and the environment overrides
// sit in optionals because their values are known only then. SignIn runs the flow up to the
// returned token without storing it, so the tests check storing separately, and BrowserPage then
// reads what the stub browser was shown.
class SignInEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    studio::StudioOptions options;
    options.data_folder = temp_ / "studio";
    studio_ = std::move(studio::Studio::open(options)).value();
    ASSERT_TRUE(studio_->start().ok());
    // Requests for the production address reach the local studio through this proxy. The name is
    // in lower case because curl ignores an upper-case HTTP_PROXY.
    proxy_.emplace("http_proxy", studio_->proxy_address());
    // The redirect back to the launcher goes to this machine and must not pass through the
    // studio's proxy.
    no_proxy_.emplace("NO_PROXY", "127.0.0.1,localhost");

    std::filesystem::create_directories(temp_ / "bin");
    // The script hands its first argument to curl, quoted so that an address with & or ? stays one
    // word. With -L curl follows the redirect as a browser would, and the time limit keeps a stuck
    // request from running on after the test.
    testing::write_text(temp_ / "bin" / "xdg-open",
                        "#!/bin/sh\nexec curl -s -L --max-time 30 -o \"" +
                            (temp_ / "page.html").string() + "\" \"$1\"\n");
    // A newly written file has no execute permission, and the stub could not be started as a
    // program without it.
    std::filesystem::permissions(temp_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The stub's folder comes first so that it wins over a real xdg-open. The old search path
    // stays behind it because the script still has to find curl; the fallback covers an unset
    // PATH, where getenv returns null.
    path_.emplace("PATH",
                  (temp_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }

  // begin, open the browser, finish: what the programs do around their locks.
  Result<std::string> SignIn(const ApiClient& api) {
    ASSIGN_OR_RETURN(PendingSignIn pending, begin_sign_in(Environment::Production));
    RETURN_IF_ERROR(open_with_desktop(pending.address));
    // The pending sign-in is moved in, so it serves one attempt and a second attempt needs a new
    // begin_sign_in.
    return finish_sign_in(std::move(pending), api, CancelSignal::create(),
                          std::chrono::seconds(30));
  }

  // Polls up to 200 times with 25 ms between tries, about 5 seconds, then returns an empty string
  // so that the caller's search fails instead of hanging.
  std::string BrowserPage() {
    // The stub browser writes the page once curl is done; the page went out before
    // finish_sign_in returned, so only the file write can lag.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(temp_ / "page.html")) {
        std::string page = testing::read_text(temp_ / "page.html");
        // The file can exist while curl is still writing it, so the closing tag is what shows that
        // the page is whole.
        if (page.find("</body>") != std::string::npos) return page;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }

  testing::TempDir temp_;
  std::unique_ptr<studio::Studio> studio_;
  std::optional<ScopedEnv> proxy_, no_proxy_, path_;
  testing::MemoryCredentialStore store_;
  // Declared after store_, which it refers to, so it is destroyed first.
  ScopedCredentialStore installed_{store_};
};

TEST_F(SignInEndToEndTest, SignsInThroughTheBrowserAndStoresTheToken) {
  ApiClient api = ApiClient::create(Environment::Production, std::nullopt);
  Result<std::string> token = SignIn(api);
  ASSERT_TRUE(token.ok()) << token.error().chain();
  EXPECT_NE(BrowserPage().find("You're signed in"), std::string::npos);

  ASSERT_TRUE(set_token(api, Environment::Production, *token).ok());
  EXPECT_EQ(load_token(Environment::Production), *token);
  // The studio takes the new token.
  Result<JsonNode> catalogue = api_request_value(api, HttpMethod::Get, "/launcher/catalogue");
  EXPECT_TRUE(catalogue.ok()) << catalogue.error().chain();
}

TEST_F(SignInEndToEndTest, AnAnswerWithoutATokenLeavesTheStoredOneAsItWas) {
  ApiClient api = ApiClient::create(Environment::Production, std::string("st-old"));
  ASSERT_TRUE(store_token(Environment::Production, "st-old").ok());
  // The reply has status 200 and well-formed JSON, so it is the empty token itself that has to be
  // refused, not an HTTP failure.
  studio_->add_fault(studio::ApiFault::reply(200, R"({"token":""})").on("/launcher/token"));

  Result<std::string> token = SignIn(api);
  ASSERT_FALSE(token.ok());
  ASSERT_TRUE(token.error().is<ApiError>());
  EXPECT_EQ(token.error().find<ApiError>()->variant, ApiError::Variant::Network);
  EXPECT_NE(BrowserPage().find("Sign-in didn't work"), std::string::npos);
  // Both the stored token and the one held by the client must survive, since a failed attempt
  // should not sign the user out.
  EXPECT_EQ(load_token(Environment::Production), "st-old");
  EXPECT_EQ(api.token(), "st-old");
}

TEST_F(SignInEndToEndTest, TheStudiosRefusalsEndTheWait) {
  studio_->set_sign_in_answer(studio::SignInAnswer::Decline);
  ApiClient api = ApiClient::create(Environment::Production, std::nullopt);
  Result<std::string> declined = SignIn(api);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error().find<SignInError>()->variant, SignInError::Variant::Cancelled);
  EXPECT_NE(BrowserPage().find("Sign-in cancelled"), std::string::npos);

  // Without this, BrowserPage would find the complete page of the declined attempt and return it
  // at once.
  std::filesystem::remove(temp_ / "page.html");
  studio_->set_sign_in_answer(studio::SignInAnswer::WrongState);
  Result<std::string> mismatched = SignIn(api);
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error().find<SignInError>()->variant, SignInError::Variant::StateMismatch);
  EXPECT_NE(BrowserPage().find("Sign-in didn't work"), std::string::npos);
}

}  // namespace
}  // namespace hd
