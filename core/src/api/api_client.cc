/*
 * Turns API calls into HTTP requests and sorts what comes back into a JSON value or an `ApiError`.
 * A call flows one way: the request is built from the client's address, time-out and token,
 * `HttpClient::exchange` runs it, and the outcome is judged by status first and by body second.
 * Unreadable bodies are therefore never a failure at this stage; they become null, and a typed
 * read further on decides whether null is acceptable. The client is only read here, so the token a
 * request carries is the one held when it was built.
 */
#include "api/api_client.h"

#include <utility>

namespace hd {
namespace {

constexpr const char* kDefaultErrorCode = "error";
constexpr const char* kDefaultErrorMessage =
    "Something went wrong on our servers. Please try again.";

// The error body {"error": {"code": text, "message": text}}; each key is looked up on
// its own, and anything that does not fit takes the default.
std::string error_body_member(const nlohmann::json& body, const char* key, const char* fallback) {
  // A reply that was not JSON arrives here as null and leaves at this check. With {"error":
  // {"code": 7, "message": "Busy"}} the code takes its fallback because it is no string, while the
  // message is still "Busy".
  if (!body.is_object()) return fallback;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return fallback;
  auto member = error->find(key);
  if (member == error->end() || !member->is_string()) return fallback;
  return member->get<std::string>();
}

// The HTTP client's own error stays below the `ApiError` for the user-message mapping;
// its text is already in the `ApiError`, so the layer below only names the class.
Error network_error(const Error& failure) {
  // An error without an `HttpClientError` in it counts as a broken transfer, the least specific
  // class.
  const HttpClientError* http = failure.find<HttpClientError>();
  HttpClientError::Class error_class = http ? http->error_class : HttpClientError::Class::Transfer;
  const char* phrase = error_class == HttpClientError::Class::TimedOut ? "timed out"
                       : error_class == HttpClientError::Class::Connect
                           ? "no connection"
                           : "the connection broke off";
  return api_error(ApiError::network(failure.message()), http_client_error(error_class, phrase));
}

}  // namespace

std::string user_agent() {
  std::string name;
  // Only the space character is dropped: the name "My Launcher" with id "abc" gives
  // "MyLauncher/0.1.0 (abc)".
  for (char c : product().launcherName) {
    if (c != ' ') name += c;
  }
  return name + "/0.1.0 (" + product().id + ")";
}

ApiClient ApiClient::create(Environment environment, std::optional<std::string> token) {
  return ApiClient(environment_info(product(), environment).api, std::move(token));
}

ApiClient::ApiClient(std::string base_address, std::optional<std::string> token,
                     HttpTimeouts timeouts)
    : base_address_(std::move(base_address)),
      token_(std::move(token)),
      http_(std::make_shared<const HttpClient>(HttpClientOptions{user_agent(), timeouts})) {}

HttpRequest api_http_request(const ApiClient& client, HttpMethod method, std::string_view path,
                             const std::optional<nlohmann::json>& body) {
  HttpRequest request;
  request.method = method;
  // The parts are joined without a separator, so `path` has to begin with a slash: "/auth/signout"
  // becomes "{base}/v1/auth/signout".
  request.url = client.base_address() + "/v1" + std::string(path);
  request.timeout = client.http().timeouts().request;
  if (client.token()) request.headers.push_back({"Authorization", "Bearer " + *client.token()});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = dump_json(*body, JsonStyle::Compact);
  }
  return request;
}

Result<JsonNode> api_reply_value(const HttpExchange& exchange) {
  // An exchange without a status must carry a failure, which is read here unchecked. With a status
  // present, a failure means only that the body is incomplete.
  if (!exchange.status) return network_error(*exchange.failure);

  // A body that broke off or is not JSON reads as null.
  JsonNode reply;
  if (!exchange.failure) {
    Result<JsonNode> parsed = parse_json(exchange.body);
    if (parsed.ok()) reply = as_free_value(std::move(parsed).value());
  }

  int status = *exchange.status;
  // The status decides even when the body was lost: a 204 with no body succeeds with null, and a
  // 502 with an HTML page becomes an `ApiError::Api` with status 502 and both default texts.
  if (status >= 200 && status <= 299) return reply;
  nlohmann::json value = reply.to_json();
  return api_error(ApiError::api(status, error_body_member(value, "code", kDefaultErrorCode),
                                 error_body_member(value, "message", kDefaultErrorMessage)));
}

Result<JsonNode> api_reply_value(Result<HttpResponse> response) {
  HttpExchange exchange;
  if (response.ok()) {
    exchange.status = response->status;
    exchange.body = std::move(response->body);
  } else {
    // A `Result` holds either a response or an error, so a failure arrives here without any status
    // and is sorted as a network error.
    exchange.failure = std::move(response).error();
  }
  return api_reply_value(exchange);
}

Result<JsonNode> api_request_value(const ApiClient& client, HttpMethod method,
                                   std::string_view path,
                                   const std::optional<nlohmann::json>& body) {
  // Uses `exchange` and not `send`, because `send` drops the status of a reply that broke off;
  // this way a 401 with a cut-off body is still reported as a 401.
  return api_reply_value(client.http().exchange(api_http_request(client, method, path, body)));
}

Error unexpected_reply(const Error& reader_error) {
  return api_error(ApiError::network("unexpected reply: " + reader_error.chain()));
}

Error unreachable_servers_error(const ApiError& error) { return Error(error.display_text()); }

void sign_out(const ApiClient& client) {
  (void)api_request_value(client, HttpMethod::Post, "/auth/signout", nlohmann::json::object());
}

}  // namespace hd
