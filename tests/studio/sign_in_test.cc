// The sign-in page's redirect to the launcher's loopback address and the token exchange
// with its PKCE check.
#include <gtest/gtest.h>

#include "encoding/base64.h"
#include "files/sha256.h"
#include "studio/studio_fixture.h"

namespace hd::studio {
namespace {

// Plays the launcher's part in the browser sign-in: it opens the sign-in page with a PKCE
// challenge, reads the code from the redirect and posts it with the verifier to get a token. The
// verifier and redirect address are shared by both steps, since the exchange must repeat what the
// sign-in was opened with. Other tests change one of these values, or tell the studio to decline
// or to send back a wrong state. Redirects are read from the reply's location header, so nothing
// needs to listen on the port.
constexpr const char* kVerifier =
    "a-verifier-of-the-launcher-that-is-long-enough-for-pkce-0123456789";
constexpr const char* kRedirect = "http://127.0.0.1:45678/callback";

// Makes the S256 challenge of PKCE: the raw digest bytes are encoded as base64url, not their hex
// text, or the exchange would not match.
std::string challenge_of(const std::string& verifier) {
  Sha256 hash;
  hash.update(verifier);
  Digest digest = hash.finish();
  return encode_base64_url(std::string(digest.begin(), digest.end()));
}

std::string query_of(const std::string& address, const std::string& key) {
  std::size_t question = address.find('?');
  if (question == std::string::npos) return "(none)";
  // The leading & lets the first parameter be found like the others, and keeps a search for "code"
  // from matching inside a longer name such as "xcode".
  std::string query = "&" + address.substr(question + 1);
  std::size_t at = query.find("&" + key + "=");
  if (at == std::string::npos) return "(none)";
  // Skips the & and the = around the name. For "?code=ab&state=x" and the key state, the match is
  // at 8, so the value starts at 8 + 5 + 2 = 15. The value is returned without percent-decoding.
  std::size_t start = at + key.size() + 2;
  return query.substr(start, query.find('&', start) - start);
}

class SignInTest : public StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    Start();
  }

  HttpReply OpenSignIn(const std::string& redirect, const std::string& state = "st4te") {
    std::string encoded;
    // Encodes just the two reserved characters that occur in the redirect addresses used here; one
    // with & or % would need more.
    for (char c : redirect) {
      if (c == ':')
        encoded += "%3A";
      else if (c == '/')
        encoded += "%2F";
      else
        encoded += c;
    }
    return Get(product().environments.production.site + "/launcher/signin?challenge=" +
               challenge_of(kVerifier) + "&redirect_uri=" + encoded + "&state=" + state);
  }

  // The code of an approved sign-in.
  std::string Code() {
    HttpReply reply = OpenSignIn(kRedirect);
    EXPECT_EQ(reply.status, 302);
    return query_of(reply.headers["location"], "code");
  }

  HttpReply Exchange(const std::string& code, const std::string& redirect,
                     const std::string& verifier) {
    testing::HttpCall call;
    call.method = "POST";
    call.url = ApiUrl("/launcher/token");
    call.proxy = studio_->proxy_address();
    call.headers = {"Content-Type: application/json"};
    call.body =
        nlohmann::json({{"code", code}, {"redirectUri", redirect}, {"verifier", verifier}}).dump();
    return testing::http_call(call);
  }
};

TEST_F(SignInTest, RedirectsToTheLauncherAndTradesTheCodeForAToken) {
  HttpReply page = OpenSignIn(kRedirect, "abc-123_x");
  ASSERT_EQ(page.status, 302);
  const std::string location = page.headers["location"];
  EXPECT_EQ(location.rfind(std::string(kRedirect) + "?code=", 0), 0u) << location;
  EXPECT_EQ(query_of(location, "state"), "abc-123_x");
  std::string code = query_of(location, "code");

  // The same redirect address and the verifier behind the challenge go along with the code, which
  // is what the studio compares.
  HttpReply exchanged = Exchange(code, kRedirect, kVerifier);
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  std::string token = nlohmann::json::parse(exchanged.body)["token"];
  EXPECT_FALSE(token.empty());
  // The token is tried on a request that needs a signed-in account, which proves more than its not
  // being empty.
  EXPECT_EQ(Api("/launcher/games/hollow/status", token).status, 200);

  // A code works once.
  EXPECT_EQ(Exchange(code, kRedirect, kVerifier).status, 400);
}

TEST_F(SignInTest, RefusesAnExchangeThatDoesNotMatchItsSignIn) {
  struct Case {
    const char* name;
    bool real_code;
    std::string redirect;
    std::string verifier;
  };
  const Case cases[] = {
      {"wrong verifier", true, kRedirect, std::string(kVerifier) + "x"},
      {"other redirect address", true, "http://127.0.0.1:45679/callback", kVerifier},
      {"unknown code", false, kRedirect, kVerifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Code() runs a new sign-in for each row that needs one, so the refusal comes from the
    // mismatch and not from a code already used.
    HttpReply reply = Exchange(c.real_code ? Code() : "0000", c.redirect, c.verifier);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["code"], "invalid_grant");
  }
  HttpReply no_body = Exchange("", "", "");
  EXPECT_EQ(no_body.status, 400);
}

TEST_F(SignInTest, AnswersAsTheTestAsks) {
  studio_->set_sign_in_answer(SignInAnswer::Decline);
  std::string declined = OpenSignIn(kRedirect).headers["location"];
  EXPECT_EQ(query_of(declined, "error"), "access_denied");
  EXPECT_EQ(query_of(declined, "code"), "(none)");

  studio_->set_sign_in_answer(SignInAnswer::WrongState);
  // The launcher's state is "mine", and the redirect must carry another one along with a real
  // code, so a client can notice the mismatch just by comparing states.
  std::string mismatched = OpenSignIn(kRedirect, "mine").headers["location"];
  EXPECT_NE(query_of(mismatched, "state"), "mine");
  EXPECT_NE(query_of(mismatched, "code"), "(none)");

  // Only the launcher's own loopback listener may receive a code.
  studio_->set_sign_in_answer(SignInAnswer::Approve);
  for (const std::string redirect :
       {"http://evil.test/callback", "http://127.0.0.1.evil.test/", ""}) {
    SCOPED_TRACE(redirect);
    HttpReply reply = OpenSignIn(redirect);
    EXPECT_EQ(reply.status, 400);
    // The refusal must be answered on the page itself; a location header would still send the
    // browser to the refused address.
    EXPECT_EQ(reply.headers.count("location"), 0u);
  }
}

}  // namespace
}  // namespace hd::studio
