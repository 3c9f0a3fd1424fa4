// HTTP over libcurl, as the core uses it: one `HttpClient` per API client, holding the
// user agent and the time-outs, shared by every copy of that API client.
//
// `HttpClient::send` runs one request on the calling thread (the easy interface);
// `HttpMulti` (http_multi.h) runs many at once on one thread. Both set every request
// up the same way: the client's user agent and connect time-out, the request's headers,
// body and whole-exchange time-out, and the proxy from the environment (`http_proxy`,
// `HTTPS_PROXY`, `NO_PROXY`, as curl reads them). Only http and https addresses are
// fetched, also after a redirect.
//
// A failure before the whole reply has arrived is an `HttpClientError` (TimedOut,
// Connect, Transfer) whose message is curl's description; a reply with any status is a
// success here, and the caller judges its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "util/buffer_pool.h"

namespace hd {

namespace http_detail {
class Transfer;
}

enum class HttpMethod { Get, Post };

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  // The whole exchange of an API request, from connecting to the last byte of the body.
  std::chrono::milliseconds request{30'000};
  // The same for a request to the content store (manifests, chunks, patches).
  std::chrono::milliseconds content{300'000};
};

struct HttpClientOptions {
  std::string user_agent;
  HttpTimeouts timeouts;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // absolute
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent unchanged; name its Content-Type in `headers`
  // The whole exchange; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // A longer reply body ends the transfer with a Transfer error, so memory stays bounded.
  std::optional<std::uint64_t> max_body_bytes;
  // When set, the body of a 2xx reply is handed over piece by piece as it arrives, in
  // order, instead of being kept in the response; `announced_bytes` is the length the
  // server announced, if any. Returning false ends the transfer with a Transfer error.
  // Runs on the thread that runs the transfer; what it throws also ends the transfer.
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> announced_bytes)>
      body_sink;
  // When known, the body's buffer is made this large at once instead of growing.
  std::uint64_t expected_body_bytes = 0;
  // When set, the body's buffer is taken from this pool (its memory already in use), and
  // whoever ends up holding the body may give it back.
  std::shared_ptr<BufferPool> body_buffers;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Everything one request brought back, also when it failed part-way: the status once a
// reply's headers had arrived (redirects aside), the body as far as it came, and the
// failure, if any. A reply whose body broke off has both a status and a failure.
struct HttpExchange {
  std::optional<int> status;
  std::string body;
  std::optional<Error> failure;
};

class HttpClient {
 public:
  // Building the client does not fail in practice; if curl cannot be set up at all the
  // program stops with "http client".
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }
  const HttpTimeouts& timeouts() const { return options_.timeouts; }

  // Sends one request and reads the whole reply; a reply that did not arrive whole is a
  // failure. Thread-safe: requests from several threads run at once, reusing idle
  // connections of this client.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // The same, keeping what arrived of a reply that broke off.
  HttpExchange exchange(const HttpRequest& request) const;

 private:
  friend class http_detail::Transfer;
  struct State;

  HttpClientOptions options_;
  std::unique_ptr<State> state_;
};

// The status with its standard reason phrase ("404 Not Found"), or the number followed
// by "<unknown status code>" ("599 <unknown status code>").
std::string http_status_text(int status);

}  // namespace hd
