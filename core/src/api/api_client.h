// The client of the studio's API: every call goes through `api_request`, which sorts each
// outcome into the reply record asked for, an `ApiError::Api` with the server's status,
// code and message, or an `ApiError::Network` with a text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "api/http_client.h"
#include "errors/result.h"
#include "json/json_node.h"
#include "json/record.h"
#include "product/product.h"

namespace hd {

// "{launcherName without spaces}/0.1.0 ({id})" from the product description.
std::string user_agent();

// Base address, sign-in token and the HTTP client. A copy keeps the base address and the
// token as they were when it was made and shares the HTTP client (its connections, user
// agent and time-outs) with the original.
class ApiClient {
 public:
  // The running environment's API address from the product description, the product's
  // user agent and the standard time-outs (10 s connect, 30 s request, 300 s content).
  static ApiClient create(Environment environment, std::optional<std::string> token);
  // Another address or other time-outs: tests and the local studio.
  ApiClient(std::string base_address, std::optional<std::string> token, HttpTimeouts timeouts = {});

  const std::string& base_address() const { return base_address_; }
  const std::optional<std::string>& token() const { return token_; }
  // Only `set_token` changes the token once the client is in use.
  void replace_token(std::optional<std::string> token) { token_ = std::move(token); }

  const HttpClient& http() const { return *http_; }
  const std::shared_ptr<const HttpClient>& shared_http() const { return http_; }

 private:
  std::string base_address_;
  std::optional<std::string> token_;
  std::shared_ptr<const HttpClient> http_;
};

// The generic request, as a free JSON value: sends `method` to "{base}/v1{path}" with the
// API time-out, the bearer token when there is one, and `body` as compact JSON. A reply
// with a status from 200 to 299 gives its body as a value (null when the body is not JSON
// or broke off); any other status gives `ApiError::Api`; no reply gives
// `ApiError::Network` over the HTTP client's error. Every failure is an `ApiError`.
// Never retries; only reads `client`. Blocks the calling thread.
Result<JsonNode> api_request_value(const ApiClient& client, HttpMethod method,
                                   std::string_view path,
                                   const std::optional<nlohmann::json>& body = std::nullopt);

// The request `api_request_value` sends, and its sorting of the outcome, for callers that
// run API requests on an `HttpMulti` beside other transfers (the content download's
// token renewal).
HttpRequest api_http_request(const ApiClient& client, HttpMethod method, std::string_view path,
                             const std::optional<nlohmann::json>& body = std::nullopt);
Result<JsonNode> api_reply_value(const HttpExchange& exchange);
Result<JsonNode> api_reply_value(Result<HttpResponse> response);

// "unexpected reply: {}" as an `ApiError::Network`, for a reply that is not the record
// a caller asked for.
Error unexpected_reply(const Error& reader_error);

// A sorted reply read as a `T` (a record, or `nlohmann::json` for the value unchanged,
// null included). A 2xx reply that does not read as `T` is `ApiError::Network`
// "unexpected reply: {}" with the reader's message.
template <class T>
Result<T> read_api_reply(Result<JsonNode> sorted) {
  ASSIGN_OR_RETURN(JsonNode reply, std::move(sorted));
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return reply.to_json();
  } else {
    T out{};
    Status read = read_value(reply, out);
    if (!read.ok()) return unexpected_reply(read.error());
    return out;
  }
}

// `api_request`: the request sent and its reply read as a `T`.
template <class T>
Result<T> api_request(const ApiClient& client, HttpMethod method, std::string_view path,
                      const std::optional<nlohmann::json>& body = std::nullopt) {
  return read_api_reply<T>(api_request_value(client, method, path, body));
}

// A plain error whose message is the display text of `error`; kind and status are gone.
Error unreachable_servers_error(const ApiError& error);

// The sign-out request, POST "/auth/signout" with {}; its outcome is of no consequence.
void sign_out(const ApiClient& client);

}  // namespace hd
