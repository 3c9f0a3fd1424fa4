// Inside the HTTP layer: one request on one curl easy handle, set up the one way that both
// `HttpClient::send` and `HttpMulti` use. Not for use outside core/src/api.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/http_client.h"

namespace hd::http_detail {

// Sets up curl's process-wide state once (thread-safe); stops the program if it cannot.
void ensure_curl_global();

// A new easy handle; stops the program with "http client" when curl cannot make one.
CURL* new_easy_handle();

class Transfer {
 public:
  // Takes over `easy` (a fresh handle, or one from the client's pool: it is reset).
  Transfer(const HttpClient& client, CURL* easy);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Applies the client's settings and the request to the handle. A request that cannot
  // be sent as given (an empty address, a header with a line break) fails here.
  Status prepare(const HttpRequest& request);

  CURL* handle() const { return easy_; }
  // Gives the handle back, reset, for reuse; the transfer no longer owns it.
  CURL* release();

  // The outcome once curl reports `code` for this transfer.
  HttpExchange finish(CURLcode code);

 private:
  static std::size_t write_body(char* data, std::size_t size, std::size_t count,
                                void* user) noexcept;
  static std::size_t read_header(char* data, std::size_t size, std::size_t count,
                                 void* user) noexcept;

  const HttpClient& client_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string request_body_;
  std::string body_;
  std::optional<std::uint64_t> max_body_bytes_;
  std::function<bool(std::string_view, std::optional<std::uint64_t>)> body_sink_;
  bool sink_stopped_ = false;
  int reply_status_ = 0;  // set once a final reply's headers are complete
  bool body_too_large_ = false;
  bool out_of_memory_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// A whole reply, or the failure of an exchange.
Result<HttpResponse> whole_response(HttpExchange exchange);

}  // namespace hd::http_detail
