// The sign-in's redirect listener driven by raw socket clients, with a loopback API that
// answers the token exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "auth/browser_sign_in.h"
#include "auth/form_encoding.h"
#include "auth/sign_in_page.h"
#include "support/loopback_server.h"

namespace hd {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ServerReply;

// A browser stand-in: one connection to the redirect's port.
class RawClient {
 public:
  // A failed connect is kept in `connected_` and not reported, because some tests expect it: that
  // is how they see that the listener has closed.
  explicit RawClient(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(socket_); }

  bool connected() const { return connected_; }
  // `MSG_NOSIGNAL` matters when the listener has already closed the connection: the send then
  // fails quietly where SIGPIPE would end the test program.
  void Send(std::string_view bytes) { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything the listener writes until it closes (or 10 s pass).
  std::string ReadToClose() {
    std::string out;
    char buffer[4096];
    pollfd entry{socket_, POLLIN, 0};
    // The 10 s start again for each chunk. A `recv` of 0 is the listener's close; an error such as
    // a reset also ends the loop, and what arrived before it is returned.
    while (::poll(&entry, 1, 10000) > 0) {
      ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
};

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Expected replies are built with the launcher's own page functions, so the tests fix the title
// and text but not the markup.
std::string Page(std::string_view title, std::string_view text) {
  return html_reply(sign_in_page(title, text));
}

class BrowserSignInTest : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again for a new listener, port and state, since a
  // finished sign-in has used up the old ones.
  void SetUp() override {
    api_.reply("POST", "/v1/launcher/token", ServerReply(200, R"({"token":"st-new"})"));
    pending_ = std::make_unique<PendingSignIn>(begin_sign_in(Environment::Production).value());
    // These values are copied now because `Finish` moves `*pending_` away, and the tests still
    // need the port and state afterwards.
    port_ = pending_->listener.port().value();
    state_ = pending_->pkce.state;
    verifier_ = pending_->pkce.verifier;
    redirect_ = pending_->redirect;
  }

  // Runs `finish_sign_in` on its own thread.
  void Finish(std::chrono::milliseconds limit = 20s) {
    // The client starts with an old token, so a test can tell it from the `st-new` that the
    // exchange returns.
    ApiClient client(api_.url(), std::string("st-old"));
    // `std::launch::async` forces a real thread; a deferred call would not accept connections
    // until the result was asked for. The lambda is `mutable` so that its copy of the client can
    // be moved on.
    result_ = std::async(std::launch::async, [this, client, limit]() mutable {
      return finish_sign_in(std::move(*pending_), std::move(client), cancel_, limit);
    });
  }

  // Waits 150 ms for a result that should not come, so each use costs that time when the test
  // passes.
  bool StillWaiting() { return result_.wait_for(150ms) == std::future_status::timeout; }

  // `get` empties the future, so call this once for each `Finish`. The timed wait reports a hang
  // as a failure first, but `get` would then go on blocking.
  Result<std::string> Result_() {
    EXPECT_EQ(result_.wait_for(20s), std::future_status::ready);
    return result_.get();
  }

  // Both values are form-encoded, so a reserved character in them cannot split the query.
  std::string Callback(std::string_view code, std::string_view state) {
    return "/callback?code=" + form_encode(code) + "&state=" + form_encode(state);
  }

  // The right redirect, answered with the success page.
  void CompleteAndExpectToken() {
    // Needs a running `Finish`, and ends it: no further callback can follow.
    RawClient browser(port_);
    browser.Send(Get(Callback("c-1", state_)));
    EXPECT_EQ(browser.ReadToClose(),
              Page("You're signed in", "You can close this tab and go back to the QMW Launcher."));
    Result<std::string> token = Result_();
    ASSERT_TRUE(token.ok()) << token.error().chain();
    EXPECT_EQ(*token, "st-new");
  }

  LoopbackServer api_;
  std::unique_ptr<PendingSignIn> pending_;
  std::uint16_t port_ = 0;
  std::string state_, verifier_, redirect_;
  std::shared_ptr<CancelSignal> cancel_ = CancelSignal::create();
  // Declared last so that it is destroyed first. The destructor of a `std::async` future waits for
  // its thread, which still uses `cancel_` and `api_`.
  std::future<Result<std::string>> result_;
};

TEST_F(BrowserSignInTest, BeginsWithTheSignInAddressOnTheSite) {
  // The port is already in the redirect, so the listener is bound before the browser is given an
  // address.
  EXPECT_EQ(redirect_, "http://127.0.0.1:" + std::to_string(port_) + "/callback");
  EXPECT_EQ(pending_->address,
            "http://www.studio.test/launcher/signin?challenge=" + pending_->pkce.challenge +
                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port_) +
                "%2Fcallback&state=" + state_);
  Pkce pkce{"v", "c", "s"};
  // Scheme and host are lower-cased while the parameters stay as given, and the three always
  // follow in the order challenge, redirect, state.
  EXPECT_EQ(sign_in_address("HTTP://WWW.Studio.Test", pkce, "r").value(),
            "http://www.studio.test/launcher/signin?challenge=c&redirect_uri=r&state=s");
  EXPECT_FALSE(sign_in_address("not an address", pkce, "r").ok());
}

TEST_F(BrowserSignInTest, ExchangesTheDecodedCodeWithTheVerifier) {
  Finish();
  RawClient browser(port_);
  // The parameters come in the other order, which must not matter. Both `%20` and `+` decode to a
  // space, so the code sent on is `a b c`.
  browser.Send(Get("/callback?state=" + state_ + "&code=a%20b+c"));
  EXPECT_EQ(browser.ReadToClose(),
            Page("You're signed in", "You can close this tab and go back to the QMW Launcher."));
  Result<std::string> token = Result_();
  ASSERT_TRUE(token.ok()) << token.error().chain();
  EXPECT_EQ(*token, "st-new");

  std::vector<testing::ServerRequest> requests = api_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The redirect goes out as plain text in the JSON body, not percent-encoded as in the sign-in
  // address.
  EXPECT_EQ(requests[0].body, R"({"code":"a b c","redirectUri":")" + redirect_ +
                                  R"(","verifier":")" + verifier_ + R"("})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer st-old");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// Connections the loop answers or drops and then waits on.
TEST_F(BrowserSignInTest, KeepsWaitingAfterRequestsItCannotUse) {
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  // An empty `reply` means the connection is closed without an answer. Other paths get a 404,
  // while a callback lacking its code or state, or a request with no target, is just dropped. The
  // noise is given its length of 4 because the string would otherwise end at the zero byte, after
  // two.
  const Case cases[] = {
      {"page icon", Get("/favicon.ico"), not_found},
      {"short target", Get("/callbac"), not_found},
      {"other path", Get("/other?code=1&state=" + state_), not_found},
      {"code without state", Get("/callback?code=1"), ""},
      {"state without code", Get("/callback?state=" + state_), ""},
      {"no target", "GET\r\n\r\n", ""},
      {"empty line", "\r\n", ""},
      {"binary noise", std::string("\xFF\xFE\x00\x01", 4), ""},
  };
  // One listener serves the whole table, so each case also shows that the loop survived the one
  // before.
  Finish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient browser(port_);
    browser.Send(c.request);
    EXPECT_EQ(browser.ReadToClose(), c.reply);
    EXPECT_TRUE(StillWaiting());
  }
  {
    SCOPED_TRACE("closes without sending");
    // Connects and is closed at once by the end of the scope, so the listener reads an end of
    // input with no bytes.
    RawClient browser(port_);
  }
  EXPECT_TRUE(StillWaiting());
  EXPECT_TRUE(api_.requests().empty());
  // A full sign-in at the end proves that the listener still works and has not merely stayed open.
  CompleteAndExpectToken();
}

TEST_F(BrowserSignInTest, ATargetThatOnlyBeginsWithCallbackCounts) {
  Finish();
  RawClient browser(port_);
  // The path is matched by its beginning: `/callbackish` passes, whereas `/callbac` in the table
  // above is one letter short and gets a 404.
  browser.Send(Get("/callbackish?code=x&state=" + state_));
  browser.ReadToClose();
  EXPECT_EQ(Result_().value(), "st-new");
}

TEST_F(BrowserSignInTest, EndsOnAnErrorOrAnotherState) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> target;
    SignInError::Variant variant;
    std::string page;
  };
  // An `error` parameter is looked at first. It counts even without a value, outweighs a code with
  // the right state, and needs no state of its own. Only without it does the state decide, and one
  // extra `x` is enough for a mismatch.
  const Case cases[] = {
      {"error with code and right state",
       [](const std::string& state) { return "/callback?code=1&error&state=" + state; },
       SignInError::Variant::Cancelled,
       Page("Sign-in cancelled", "Nothing was changed. You can close this tab.")},
      {"declined", [](const std::string&) { return std::string("/callback?error=access_denied"); },
       SignInError::Variant::Cancelled,
       Page("Sign-in cancelled", "Nothing was changed. You can close this tab.")},
      {"wrong state",
       [](const std::string& state) { return "/callback?code=1&state=" + state + "x"; },
       SignInError::Variant::StateMismatch,
       Page("Sign-in didn't work", "Please start it again from the launcher.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ended sign-in closes its listener, so each case needs a new one and must read `port_` and
    // `state_` after this call.
    SetUp();
    Finish();
    RawClient browser(port_);
    browser.Send(Get(c.target(state_)));
    EXPECT_EQ(browser.ReadToClose(), c.page);
    Result<std::string> result = Result_();
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().is<SignInError>());
    EXPECT_EQ(result.error().find<SignInError>()->variant, c.variant);
    EXPECT_FALSE(RawClient(port_).connected()) << "the listener is closed";
  }
  // Neither an error nor a wrong state may lead to a token exchange, even when a code was sent.
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(BrowserSignInTest, ACancelGivenBeforeTheWaitEndsItAtOnce) {
  // Given before the waiting thread exists, so the signal must stay set until the wait looks at
  // it.
  cancel_->signal();
  // A cancel left unseen would end the wait by its limit instead, another variant.
  Finish();
  Result<std::string> result = Result_();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().find<SignInError>()->variant, SignInError::Variant::Cancelled);
  EXPECT_EQ(result.error().message(), "Sign-in was cancelled.");
}

TEST_F(BrowserSignInTest, ACancelEndsTheWaitWhileAConnectionSendsNothing) {
  Finish();
  RawClient silent(port_);
  // Gives the loop time to accept the silent connection, so that the cancel arrives while it is
  // being waited on.
  EXPECT_TRUE(StillWaiting());
  cancel_->signal();
  Result<std::string> result = Result_();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().find<SignInError>()->variant, SignInError::Variant::Cancelled);
  // The silent client is disconnected without a page, as it never sent a request to answer.
  EXPECT_EQ(silent.ReadToClose(), "");
}

TEST_F(BrowserSignInTest, TheDeadlineEndsTheWaitWhileAConnectionSendsNothing) {
  // The limit covers the whole wait, so an open connection that sends nothing must not extend it
  // past 400 ms.
  Finish(400ms);
  RawClient silent(port_);
  Result<std::string> result = Result_();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().find<SignInError>()->variant, SignInError::Variant::TimedOut);
  EXPECT_EQ(result.error().message(), "Sign-in timed out. Please try again.");
  EXPECT_FALSE(RawClient(port_).connected()) << "a late callback meets a closed port";
}

// A 2xx exchange reply that carries no usable token fails the sign-in; it never yields
// an empty token for the caller to store.
TEST_F(BrowserSignInTest, AReplyWithoutANonEmptyTokenIsAFailedSignIn) {
  struct Case {
    const char* body;
    const char* text;
  };
  // An array and a body that is not JSON are both reported as a missing field, not as separate
  // errors.
  const Case cases[] = {
      {R"({"token":""})", "unexpected reply: `token` is empty"},
      {R"({"token":5})", "unexpected reply: `token` is not a string"},
      {R"({"other":"x"})", "unexpected reply: missing field `token`"},
      {R"(["st-new"])", "unexpected reply: missing field `token`"},
      {"<html>not json</html>", "unexpected reply: missing field `token`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SetUp();
    // Must follow `SetUp`, which registers the good reply for the same path.
    api_.reply("POST", "/v1/launcher/token", ServerReply(200, c.body));
    Finish();
    RawClient browser(port_);
    browser.Send(Get(Callback("c", state_)));
    // The browser is answered after the exchange, so its page can show how that ended. The page
    // puts "can't reach the servers: " in front, while the error's `text` holds just the part
    // after it.
    EXPECT_EQ(browser.ReadToClose(),
              Page("Sign-in didn't work", std::string("can't reach the servers: ") + c.text));
    Result<std::string> result = Result_();
    ASSERT_FALSE(result.ok());
    const ApiError* error = result.error().find<ApiError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->variant, ApiError::Variant::Network);
    EXPECT_EQ(error->text, c.text);
  }
}

TEST_F(BrowserSignInTest, ARefusedExchangeShowsTheServersMessage) {
  api_.reply(
      "POST", "/v1/launcher/token",
      ServerReply(400,
                  R"({"error":{"code":"invalid_grant","message":"This sign-in has expired."}})"));
  Finish();
  RawClient browser(port_);
  browser.Send(Get(Callback("c", state_)));
  // When the server sends its own error message, the page shows it word for word, with no prefix.
  EXPECT_EQ(browser.ReadToClose(), Page("Sign-in didn't work", "This sign-in has expired."));
  Result<std::string> result = Result_();
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().is<ApiError>());
  EXPECT_EQ(result.error().find<ApiError>()->status, 400);
}

TEST_F(BrowserSignInTest, ABrowserThatLeavesEarlyDoesNotStopTheSignIn) {
  Finish();
  {
    RawClient gone(port_);
    // Leaves without reading the 404. A failed write to this connection must not end the wait.
    gone.Send(Get("/favicon.ico"));
  }
  {
    RawClient gone(port_);
    // The callback itself is enough: the code is exchanged and the token returned even if the
    // success page reaches nobody.
    gone.Send(Get(Callback("c", state_)));
  }
  EXPECT_EQ(Result_().value(), "st-new");
}

}  // namespace
}  // namespace hd
