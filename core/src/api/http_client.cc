/*
 * Runs HTTP requests on libcurl easy handles and reports the status, body and failure of each.
 * `exchange` takes an idle handle or makes one, wraps it in a `Transfer`, and calls `prepare`, the
 * curl transfer and `finish` in that order; `release` then frees the handle for the pool. During
 * the transfer curl calls back into the `Transfer`: the header callback settles the reply's status
 * before the body callback needs it to choose between sink and buffer. Threads share the idle pool
 * and curl's DNS and TLS session caches, each behind its own locks, while a running handle belongs
 * to one thread.
 */
#include "api/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "api/http_transfer.h"

namespace hd {
namespace {

// For setup failures that leave nothing to return to a caller; `abort` ends the process without
// running destructors.
[[noreturn]] void stop_program() {
  std::fprintf(stderr, "http client\n");
  std::abort();
}

// Idle easy handles kept per client; each keeps its connections open for the next request.
constexpr std::size_t kIdleHandles = 4;

// Connect gathers the failures of address, name lookup, connection and TLS setup; codes not listed
// count as Transfer. A time-out is TimedOut whether the connect limit or the whole-exchange limit
// ran out.
HttpClientError::Class error_class(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpClientError::Class::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    // A redirect chain that goes past the limit never reaches a final reply, so it is classed with
    // the failures to connect.
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpClientError::Class::Connect;
    default:
      return HttpClientError::Class::Transfer;
  }
}

// Accepts printable ASCII apart from space and colon. A colon would end the name early, and
// control characters could split the line.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // As an unsigned value, a byte such as 0xC3 is 195 and fails the upper bound, whether or not
    // plain `char` is signed.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ':') return false;
  }
  return true;
}

// Line breaks would start another header, and a NUL would cut the line short, since curl receives
// it as a C string.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

// Curl keeps a pointer to this object as the user data of the share, so its address must stay the
// same for the client's whole life; holding it by `unique_ptr` ensures that. `pool_mutex` guards
// `idle`, and `share_locks` has one mutex for each kind of data curl can lock.
struct HttpClient::State {
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  // curl calls these from whichever thread runs a transfer; nothing may throw out of them.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    // Locking a mutex can throw, and an exception must not pass through curl's C code. Carrying on
    // without the lock would corrupt the shared caches, so the program stops.
    try {
      static_cast<State*>(user)->share_locks[data].lock();
    } catch (...) {
      std::abort();
    }
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<State*>(user)->share_locks[data].unlock();
  }
};

namespace http_detail {

void ensure_curl_global() {
  // The static is initialised once, even when several threads arrive together; later calls only
  // look at the stored result.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) stop_program();
}

CURL* new_easy_handle() {
  ensure_curl_global();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) stop_program();
  return easy;
}

// Takes over the handle: unless `release` is called, the destructor cleans it up.
Transfer::Transfer(const HttpClient& client, CURL* easy) : client_(client), easy_(easy) {}

Transfer::~Transfer() {
  // The handle goes before the header list, because it still points at that list. After `release`
  // there is no handle left here, but the list is still freed.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

CURL* Transfer::release() {
  CURL* easy = easy_;
  easy_ = nullptr;
  // The reset removes the options that point into this object, such as its buffers and callbacks,
  // while open connections stay with the handle for the next request.
  if (easy != nullptr) curl_easy_reset(easy);
  return easy;
}

// Returning fewer bytes than were offered makes curl end the transfer with a write error. Each
// such exit first sets a flag, from which `finish` learns the real cause.
std::size_t Transfer::write_body(char* data, std::size_t size, std::size_t count,
                                 void* user) noexcept {
  auto* self = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  // Only a 2xx body goes to the sink. The body of a 404, for example, is buffered even when a sink
  // is set, so the caller can read the error text.
  if (self->body_sink_ && self->reply_status_ >= 200 && self->reply_status_ < 300) {
    // Curl reports -1 when the server named no length; the sink then receives an empty optional,
    // which differs from an announced length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(self->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    try {
      // An exception from the sink ends up in the same place as a false return, since it must not
      // travel through curl.
      if (self->body_sink_(std::string_view(data, bytes), announced)) return bytes;
    } catch (...) {
    }
    self->sink_stopped_ = true;
    return 0;
  }
  // The check comes before the append, so the buffer never exceeds the limit. With a limit of 10
  // and 8 bytes held, a piece of 2 fits exactly, while a piece of 3 is refused whole.
  if (self->max_body_bytes_ && self->body_.size() + bytes > *self->max_body_bytes_) {
    self->body_too_large_ = true;
    return 0;
  }
  try {
    self->body_.append(data, bytes);
  } catch (...) {
    self->out_of_memory_ = true;
    return 0;
  }
  return bytes;
}

// Curl passes one header line at a time, for every reply in the exchange, including interim
// replies and redirects.
std::size_t Transfer::read_header(char* data, std::size_t size, std::size_t count,
                                  void* user) noexcept {
  auto* self = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line begins another reply, so the status of the one before no longer applies.
    self->reply_status_ = 0;
  } else if (line == "\r\n" || line == "\n") {
    // The empty line ends a header block, and the status is recorded only then, so a known status
    // means that all the headers arrived.
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
    // An interim reply (100 Continue) or a redirect that curl follows is not the reply.
    if (status >= 200 && (status < 300 || status >= 400)) {
      self->reply_status_ = static_cast<int>(status);
    }
  }
  return size * count;
}

// Clears what an earlier request left behind, then sets every option anew. The handle keeps
// pointers into this object, so the `Transfer` must stay where it is until the transfer has ended.
Status Transfer::prepare(const HttpRequest& request) {
  // Resetting first makes the handle forget the old header list before that list is freed.
  curl_easy_reset(easy_);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  body_.clear();
  reply_status_ = 0;
  body_too_large_ = false;
  out_of_memory_ = false;
  error_buffer_[0] = '\0';
  max_body_bytes_ = request.max_body_bytes;
  body_sink_ = request.body_sink;
  sink_stopped_ = false;
  if (request.expected_body_bytes > 0 && !body_sink_) {
    // The smallest of the expected size, the body limit and 64 MiB: 100 MiB expected with a limit
    // of 80 MiB reserves 64 MiB. A wrong size from the caller thus cannot claim more memory than
    // that up front.
    auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(
        {request.expected_body_bytes, max_body_bytes_.value_or(request.expected_body_bytes),
         64u << 20}));
    if (request.body_buffers) {
      body_ = request.body_buffers->take(reserve);
      body_.clear();
    }
    try {
      // The reservation only saves regrowth. If it fails, the body grows as pieces arrive, and
      // running out of memory there is reported.
      body_.reserve(reserve);
    } catch (...) {
    }
  }

  if (request.url.empty()) {
    return http_client_error(HttpClientError::Class::Connect, "the request has no address");
  }
  // Curl would send a line break inside a header as it stands, starting a new header.
  std::vector<std::string> lines;
  for (const HttpHeader& header : request.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value)) {
      return http_client_error(
          HttpClientError::Class::Connect,
          "the request header `" + header.name + "` holds a character that cannot be sent");
    }
    lines.push_back(header.name + ": " + header.value);
  }
  // Without this curl waits for a "100 Continue" before sending a larger body.
  lines.emplace_back("Expect:");
  for (const std::string& line : lines) {
    // On failure curl returns null and leaves the existing list alone. Keeping `headers_` until
    // the append has succeeded lets the destructor free what was built so far.
    curl_slist* appended = curl_slist_append(headers_, line.c_str());
    if (appended == nullptr) {
      return http_client_error(HttpClientError::Class::Transfer, "out of memory");
    }
    headers_ = appended;
  }

  const HttpClientOptions& options = client_.options();
  curl_easy_setopt(easy_, CURLOPT_SHARE, client_.state_->share);
  // Keeps curl from using signals for its time-outs, which would affect the whole process when
  // several threads run transfers.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  // The protocol limit is set twice because the first option covers the address asked for and the
  // second covers redirect targets.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.timeouts.connect.count()));
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::write_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::read_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);

  if (request.method == HttpMethod::Post || request.body) {
    // Curl does not copy the data given as POSTFIELDS, so the body is kept in a member that lives
    // through the transfer. A POST without a body sends an empty one.
    request_body_ = request.body.value_or(std::string());
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes; without it curl would measure the data as
    // a C string.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_body_.data());
    // The POST option is what makes curl send a body; for a GET with a body only the method name
    // is then put back.
    if (request.method == HttpMethod::Get) curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  return {};
}

// Needs the handle that ran the transfer, so it must come before `release`. `code` is the result
// curl gave for that transfer.
HttpExchange Transfer::finish(CURLcode code) {
  HttpExchange exchange;
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    exchange.status = static_cast<int>(status);
  } else {
    // Zero means that no final reply's headers were complete, so the exchange stays without a
    // status.
    if (reply_status_ != 0) exchange.status = reply_status_;
    // The flags are tested before curl's own text, which would describe these three cases merely
    // as a write error. The size flag is set only when a limit exists, so the limit can be read
    // here.
    if (body_too_large_) {
      exchange.failure =
          Error("the reply is larger than " + std::to_string(*max_body_bytes_) + " bytes",
                HttpClientError{HttpClientError::Class::Transfer, true});
    } else if (sink_stopped_) {
      exchange.failure = http_client_error(HttpClientError::Class::Transfer,
                                           "the receiver of the reply stopped it");
    } else if (out_of_memory_) {
      exchange.failure = http_client_error(HttpClientError::Class::Transfer,
                                           "out of memory while reading the reply");
    } else {
      // Curl does not fill the error buffer for every failure; the general text for the code
      // stands in when it is empty.
      std::string message = error_buffer_[0] != '\0' ? std::string(error_buffer_)
                                                     : std::string(curl_easy_strerror(code));
      exchange.failure = http_client_error(error_class(code), std::move(message));
    }
  }
  exchange.body = std::move(body_);
  // A moved-from string has no guaranteed content, so it is emptied explicitly.
  body_.clear();
  return exchange;
}

Result<HttpResponse> whole_response(HttpExchange exchange) {
  // Drops the status and the partial body; callers that need them use the exchange itself.
  if (exchange.failure) return std::move(*exchange.failure);
  HttpResponse response;
  response.status = exchange.status.value_or(0);
  response.body = std::move(exchange.body);
  return response;
}

}  // namespace http_detail

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
  http_detail::ensure_curl_global();
  // The share lets the separate handles of this client reuse each other's name lookups and TLS
  // sessions. The lock callbacks are installed before any data is shared.
  state_->share = curl_share_init();
  if (state_->share == nullptr) stop_program();
  // Connections themselves are not shared between threads (curl does not support that);
  // each pooled handle keeps its own.
  bool ok =
      curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK &&
      curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK &&
      curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get()) == CURLSHE_OK &&
      curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) stop_program();
}

HttpClient::~HttpClient() {
  // The idle handles are still attached to the share, and curl refuses to free a share in use, so
  // they are cleaned up first. No request may still be running on this client at this point.
  for (CURL* easy : state_->idle) curl_easy_cleanup(easy);
  curl_share_cleanup(state_->share);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return http_detail::whole_response(exchange(request));
}

HttpExchange HttpClient::exchange(const HttpRequest& request) const {
  CURL* easy = nullptr;
  {
    // The lock covers only the pool access, not the transfer, so a slow request does not hold up
    // other threads.
    std::lock_guard<std::mutex> lock(state_->pool_mutex);
    if (!state_->idle.empty()) {
      // Takes the handle returned last, whose connections are the likeliest to be still open.
      easy = state_->idle.back();
      state_->idle.pop_back();
    }
  }
  if (easy == nullptr) easy = http_detail::new_easy_handle();

  http_detail::Transfer transfer(*this, easy);
  Status prepared = transfer.prepare(request);
  // On this early return the handle is not pooled; the destructor of `transfer` cleans it up.
  if (!prepared.ok()) {
    HttpExchange failed;
    failed.failure = std::move(prepared).error();
    return failed;
  }
  HttpExchange result = transfer.finish(curl_easy_perform(transfer.handle()));

  // The handle is detached before it enters the pool, since another thread may pick it up at once
  // while `transfer` still exists here.
  CURL* reusable = transfer.release();
  {
    std::lock_guard<std::mutex> lock(state_->pool_mutex);
    // The bound applies to idle handles, not to running requests: if six requests finish together,
    // four handles are kept and two are cleaned up.
    if (state_->idle.size() < kIdleHandles) {
      state_->idle.push_back(reusable);
      reusable = nullptr;
    }
  }
  // Done after the lock is gone, because closing connections can take time.
  if (reusable != nullptr) curl_easy_cleanup(reusable);
  return result;
}

std::string http_status_text(int status) {
  const char* reason = nullptr;
  // clang-format off
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // The phrase stays null for a number outside the table, and the return below puts the
    // placeholder text in its place.
    default: break;
  }
  // clang-format on
  return std::to_string(status) + " " + (reason != nullptr ? reason : "<unknown status code>");
}

}  // namespace hd
