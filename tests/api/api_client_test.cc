/*
 * Runs the API client against an HTTP server on the loopback interface and checks both directions:
 * the request that goes out and the Result that comes back. A typical test registers a reply for a
 * method and path, makes a client on the server's address, calls api_request, then looks at the
 * recorded requests or at the ApiError inside the failure. Errors come in two variants: Api when
 * the server answered with an error status, Network when no reply came or a success did not fit
 * the type asked for. The table tests register a new reply for the same path in each round and
 * count on the latest one being served.
 */
#include "api/api_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/game_status.h"
#include "errors/user_message.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace hd {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ServerReply;
using testing::ServerRequest;

// The fallback for error replies that carry no usable message. It is compared in full, so it has
// to match the client's own text word for word.
constexpr const char* kDefaultMessage = "Something went wrong on our servers. Please try again.";

// For the cases that wait out a time-out; every other test keeps the standard ones, so a
// busy machine cannot fail it.
HttpTimeouts short_timeouts() {
  // Two limits are lowered; whatever else HttpTimeouts holds keeps its default.
  HttpTimeouts timeouts;
  timeouts.request = 300ms;
  timeouts.content = 300ms;
  return timeouts;
}

class ApiClientTest : public ::testing::Test {
 protected:
  // Makes a new client on each call, with no token unless one is given, so one test can send both
  // signed-in and anonymous requests. They all end up in the same server_ log.
  ApiClient Client(std::optional<std::string> token = std::nullopt) {
    return ApiClient(server_.url(), std::move(token));
  }
  // The count is checked with EXPECT because gtest's ASSERT macros need a function that returns
  // void. The test therefore runs on after a wrong count, and an empty log has to give a blank
  // request, since front() on an empty vector is undefined.
  ServerRequest OnlyRequest() {
    std::vector<ServerRequest> requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ServerRequest{} : requests.front();
  }

  // gtest builds a new fixture object for each test, so replies and recorded requests do not carry
  // over from one to the next.
  LoopbackServer server_;
};

// Looks for the ApiError within an Error. When there is none, the failure is recorded and a blank
// static object is returned, so the caller's field checks can go on without a null pointer. The
// result may refer into `error`, which must outlive it.
const ApiError& api_error_of(const Error& error) {
  const ApiError* api = error.find<ApiError>();
  EXPECT_NE(api, nullptr) << error.diagnostic();
  static const ApiError none;
  return api != nullptr ? *api : none;
}

TEST_F(ApiClientTest, SendsTheRequestAsTheApiExpects) {
  // The registered paths start with /v1 but the paths given to api_request do not: the client adds
  // that part. The query is left out here, as it plays no part in finding the reply, yet it shows
  // up in the recorded target.
  server_.reply("GET", "/v1/content/posts", {200, "{}"});
  server_.reply("POST", "/v1/launcher/token", {200, "{}"});

  ASSERT_TRUE(
      api_request<nlohmann::json>(Client(), HttpMethod::Get, "/content/posts?kind=news&limit=5")
          .ok());
  ASSERT_TRUE(api_request<nlohmann::json>(Client("tok-1"), HttpMethod::Post, "/launcher/token",
                                          nlohmann::json{{"verifier", "v"}, {"code", "c d"}})
                  .ok());

  std::vector<ServerRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const ServerRequest& get = requests[0];
  EXPECT_EQ(get.target, "/v1/content/posts?kind=news&limit=5");
  // Without a token the header is left out altogether rather than sent with an empty value, and a
  // request without a body names no content type.
  EXPECT_FALSE(get.has_header("Authorization"));
  EXPECT_FALSE(get.has_header("Content-Type"));
  EXPECT_EQ(get.header("User-Agent"), "QMWLauncher/0.1.0 (qmw)");
  EXPECT_EQ(get.body, "");

  const ServerRequest& post = requests[1];
  EXPECT_EQ(post.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // nlohmann::json keeps object keys sorted, so "code" comes before "verifier" although the
  // request was built the other way round.
  EXPECT_EQ(post.body, R"({"code":"c d","verifier":"v"})");
}

TEST(UserAgent, IsTheLauncherNameWithoutSpacesAndTheProductId) {
  EXPECT_EQ(user_agent(), "QMWLauncher/0.1.0 (qmw)");
}

TEST_F(ApiClientTest, SortsErrorBodiesIntoCodeAndMessage) {
  // `code` and `message` are what the ApiError must hold once the defaults have been filled in,
  // not what the body contains.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string code;
    std::string message;
  };
  // Code and message fall back independently. A code that is missing or not a string becomes
  // "error", and a missing message becomes the default text: code 5 with "Five." gives "error" and
  // "Five.". An empty string counts as present, so the last case keeps "" instead of the default.
  const Case cases[] = {
      {"html 404", 404, "<html>Not here</html>", "text/html", "error", kDefaultMessage},
      {"code and message", 401, R"({"error":{"code":"expired","message":"Sign in again."}})",
       "application/json", "expired", "Sign in again."},
      {"error is a string", 400, R"({"error":"bad"})", "application/json", "error",
       kDefaultMessage},
      {"code is a number", 400, R"({"error":{"code":5,"message":"Five."}})", "application/json",
       "error", "Five."},
      {"code without message", 403, R"({"error":{"code":"no_channel"}})", "application/json",
       "no_channel", kDefaultMessage},
      {"message without code", 409, R"({"error":{"message":"Busy."}})", "application/json", "error",
       "Busy."},
      {"empty body", 500, "", "application/json", "error", kDefaultMessage},
      {"key given twice keeps the last", 429,
       R"({"error":{"code":"first","code":"rate_limited","message":"Slow down."}})",
       "application/json", "rate_limited", "Slow down."},
      {"top-level array", 502, R"([{"error":{"code":"x"}}])", "application/json", "error",
       kDefaultMessage},
      {"empty message stays empty", 418, R"({"error":{"code":"tea","message":""}})",
       "application/json", "tea", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("GET", "/v1/x", {c.status, c.body, c.content_type});
    Result<nlohmann::json> result = api_request<nlohmann::json>(Client(), HttpMethod::Get, "/x");
    ASSERT_FALSE(result.ok());
    // Refers into `result`, so it is good until the end of this round.
    const ApiError& error = api_error_of(result.error());
    EXPECT_EQ(error.variant, ApiError::Variant::Api);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    // The display text is the server's message alone.
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST_F(ApiClientTest, ASuccessfulReplyIsReadAsTheRecordAskedFor) {
  // The body has a field the record does not know, "extra", which must be skipped, and gives
  // "grade" first as "gold" and later as "silver".
  const std::string status_body =
      R"({"account":{"id":"a1","email":"e@x","verified":true,"extra":1},"grade":"gold",)"
      R"("channels":["main"],"grade":"silver"})";
  server_.reply("GET", "/v1/status", {200, status_body});
  Result<GameStatus> status = api_request<GameStatus>(Client(), HttpMethod::Get, "/status");
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(status->grade, "silver");  // a key given twice counts once, with its last value
  EXPECT_EQ(status->account.email, "e@x");

  // A free value follows the same rule for repeated keys: "a" is null first and "last" afterwards,
  // and one entry remains. The comparison is between parsed values, so the order of keys in the
  // text does not matter.
  server_.reply("GET", "/v1/value", {200, R"({"b":[1,2.5],"a":null,"a":"last"})"});
  Result<nlohmann::json> value = api_request<nlohmann::json>(Client(), HttpMethod::Get, "/value");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":"last","b":[1,2.5]})"));
}

TEST_F(ApiClientTest, ASuccessThatIsNotTheRecordIsAnUnexpectedReply) {
  // `text` is the ApiError's own text, without the prefix that the display message puts before it.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string text;
  };
  // An empty body and one that is not JSON both turn into null, and it is the null that the record
  // then refuses, which is why the 204 and the HTML page give the same text. A body that does
  // parse is refused for its missing field or wrong type.
  const Case cases[] = {
      {"204 empty", 204, "", "application/json",
       "unexpected reply: invalid type: null, expected struct Status"},
      {"200 html", 200, "<html></html>", "text/html",
       "unexpected reply: invalid type: null, expected struct Status"},
      {"missing field", 200, R"({"grade":"g","channels":[]})", "application/json",
       "unexpected reply: missing field `account`"},
      {"wrong type", 201,
       R"({"account":{"id":"a","email":"e","verified":"true"},"grade":"g","channels":[]})",
       "application/json", "unexpected reply: invalid type: string \"true\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("GET", "/v1/status", {c.status, c.body, c.content_type});
    Result<GameStatus> result = api_request<GameStatus>(Client(), HttpMethod::Get, "/status");
    ASSERT_FALSE(result.ok());
    const ApiError& error = api_error_of(result.error());
    // A 2xx status whose body does not fit is filed as Network, not Api, so its message gets the
    // same prefix as a failed connection.
    EXPECT_EQ(error.variant, ApiError::Variant::Network);
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(result.error().message(), "can't reach the servers: " + c.text);
  }

  // Asking for a plain value takes the same replies as null.
  server_.reply("GET", "/v1/empty", {204, ""});
  Result<nlohmann::json> value = api_request<nlohmann::json>(Client(), HttpMethod::Get, "/empty");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value->is_null());
}

TEST_F(ApiClientTest, ABodyThatBreaksOffReadsAsNull) {
  // The five bytes that arrive, {"pos, are not JSON. The status was already received, so the call
  // succeeds with null, where HttpClient::send would report a transfer failure.
  server_.reply("GET", "/v1/ok", ServerReply(200, R"({"posts":[1,2,3]})").cut_after(5));
  Result<nlohmann::json> value = api_request<nlohmann::json>(Client(), HttpMethod::Get, "/ok");
  ASSERT_TRUE(value.ok()) << value.error().diagnostic();
  EXPECT_TRUE(value->is_null());

  // The same holds for a refusal. The four bytes {"er contain no code, so status 401 survives
  // while code and message take their defaults.
  server_.reply("GET", "/v1/gone",
                ServerReply(401, R"({"error":{"code":"expired"}})").cut_after(4));
  Result<nlohmann::json> refused = api_request<nlohmann::json>(Client(), HttpMethod::Get, "/gone");
  ASSERT_FALSE(refused.ok());
  const ApiError& error = api_error_of(refused.error());
  EXPECT_EQ(error.variant, ApiError::Variant::Api);
  EXPECT_EQ(error.status, 401);
  EXPECT_EQ(error.code, "error");
  EXPECT_EQ(error.message, kDefaultMessage);
}

TEST(ApiClientNetwork, TransportFailuresAreNetworkErrorsOverTheHttpClientError) {
  // Has to live through the whole loop, because the first case connects to its address.
  testing::SilentListener silent;
  struct Case {
    const char* name;
    std::string base;
    HttpClientError::Class error_class;
  };
  // Connect covers more than a refused connection: an address that does not parse and a scheme
  // other than HTTP are put in that class too.
  const Case cases[] = {
      {"server never answers", silent.url(), HttpClientError::Class::TimedOut},
      {"connection refused", "http://127.0.0.1:" + std::to_string(testing::closed_port()),
       HttpClientError::Class::Connect},
      {"address does not parse", "http://[::1", HttpClientError::Class::Connect},
      {"not http", "ftp://127.0.0.1", HttpClientError::Class::Connect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the short limits the first case ends after about 300 ms.
    ApiClient client(c.base, "tok", short_timeouts());
    Result<nlohmann::json> result =
        api_request<nlohmann::json>(client, HttpMethod::Get, "/launcher/catalogue");
    ASSERT_FALSE(result.ok());
    const ApiError& error = api_error_of(result.error());
    EXPECT_EQ(error.variant, ApiError::Variant::Network);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(result.error().message(), "can't reach the servers: " + error.text);
    // The transport error stays reachable beneath the ApiError, so find can get either of them
    // from the same Error. Callers can tell a time-out from a refused connection this way,
    // although the text for the user is the same for both.
    const HttpClientError* http = result.error().find<HttpClientError>();
    ASSERT_NE(http, nullptr) << result.error().diagnostic();
    EXPECT_EQ(http->error_class, c.error_class);
    EXPECT_EQ(user_message(result.error()),
              "Can't reach the servers. Check your internet connection.");
  }
}

TEST_F(ApiClientTest, ATokenThatWouldBreakTheHeaderIsNeverSent) {
  server_.reply("GET", "/v1/x", {200, "{}"});
  // CR LF ends a header line in HTTP, so if this token were sent as it is, the part after it would
  // be read as a separate header.
  Result<nlohmann::json> result =
      api_request<nlohmann::json>(Client("tok\r\nX-Injected: 1"), HttpMethod::Get, "/x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(api_error_of(result.error()).variant, ApiError::Variant::Network);
  // A reply is registered for this path, so the empty log shows that the request was stopped on
  // the client's side and not by the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiClientTest, ACopyKeepsItsTokenAndSharesTheHttpClient) {
  ApiClient original = Client("old");
  ApiClient copy = original;
  // The token belongs to each copy, so this change must not show in `copy`. The HTTP client is
  // compared by address: both copies work through one object.
  original.replace_token("new");
  EXPECT_EQ(copy.token(), "old");
  EXPECT_EQ(&copy.http(), &original.http());
}

TEST_F(ApiClientTest, SignOutPostsAnEmptyObjectAndIgnoresTheOutcome) {
  // The 500 stands for a sign-out that the server fails to carry out. The log is read straight
  // after the call, so sign_out must have sent its request by the time it returns.
  server_.reply("POST", "/v1/auth/signout", {500, "oops"});
  sign_out(Client("tok"));
  ServerRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/auth/signout");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST(UnreachableServersError, KeepsOnlyTheDisplayText) {
  // The new error is built from the display text, so a search for ApiError finds nothing and there
  // is no cause. A Network error brings its prefix along, while an Api error is just the server's
  // message.
  Error network = unreachable_servers_error(ApiError::network("timed out"));
  EXPECT_EQ(network.message(), "can't reach the servers: timed out");
  EXPECT_FALSE(network.is<ApiError>());
  EXPECT_EQ(network.cause(), nullptr);

  Error api = unreachable_servers_error(ApiError::api(401, "expired", kDefaultMessage));
  EXPECT_EQ(api.message(), kDefaultMessage);
  EXPECT_FALSE(api.is<ApiError>());
}

// The product's hosts are not real; a proxy named in the environment reaches them, and
// NO_PROXY is honoured too.
TEST(ApiClientProxy, TakesTheProxyFromTheEnvironment) {
  LoopbackServer proxy;
  // A client sends a proxy the full address as the request target, so the whole URL is matched
  // here. The path is a regular expression, hence the escaped dots.
  proxy.reply("GET", "http://api\\.staging\\.studio\\.test/v1/launcher/catalogue", {200, "{}"});
  // Both spellings are cleared, as a value inherited from the machine could make the client go
  // round the proxy.
  testing::ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  {
    // Set before the client is made, and kept in this block so that the second half can name a
    // different proxy.
    testing::ScopedEnv http_proxy("http_proxy", proxy.url());
    ApiClient client = ApiClient::create(Environment::Staging, "tok");
    EXPECT_EQ(client.base_address(), "http://api.staging.studio.test");
    Result<nlohmann::json> result =
        api_request<nlohmann::json>(client, HttpMethod::Get, "/launcher/catalogue");
    ASSERT_TRUE(result.ok()) << result.error().chain();
    std::vector<ServerRequest> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The Host header names the API's host, not the proxy's address, which shows that the proxy
    // was used as one.
    EXPECT_EQ(requests[0].header("Host"), "api.staging.studio.test");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  }
  {
    LoopbackServer direct;
    direct.reply("GET", "/v1/ping", {200, "{}"});
    // Nothing listens at this proxy address, so the request can succeed only if NO_PROXY makes the
    // client connect to `direct` itself.
    testing::ScopedEnv http_proxy("http_proxy",
                                  "http://127.0.0.1:" + std::to_string(testing::closed_port()));
    testing::ScopedEnv bypass("NO_PROXY", "127.0.0.1");
    ApiClient client(direct.url(), std::nullopt);
    Result<nlohmann::json> result = api_request<nlohmann::json>(client, HttpMethod::Get, "/ping");
    EXPECT_TRUE(result.ok()) << result.error().chain();
    EXPECT_EQ(direct.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace hd
