/*
 * Signs a user in through the browser by listening on a loopback port, waiting for the redirect
 * and trading its code for a token. The start step binds the port, makes the PKCE values and
 * builds the address; the record it returns must be handed to the finish step, which needs the
 * same listener, state, verifier and redirect. One waiter's deadline and cancel signal govern both
 * accepting and reading. The browser's connection stays open through the token request, so the
 * page it finally shows tells the real outcome.
 */
#include "auth/browser_sign_in.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "auth/form_encoding.h"
#include "auth/sign_in_page.h"
#include "encoding/unicode.h"

namespace hd {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on a socket may last before the deadline and the cancel signal are
// looked at again.
constexpr std::chrono::milliseconds kPollSlice{50};
// A connection is read once, so the request's first line has to arrive within these bytes;
// whatever follows it is ignored.
constexpr std::size_t kRequestBufferBytes = 8192;

// The zero length and the close header tell the browser that the reply is complete without a body.
constexpr std::string_view kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Owns a curl URL handle for one scope. The handle is null when curl can't allocate it, so check
// it before use. Don't copy this struct: both copies would clean up the same handle.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
};

Error url_error(CURLUcode code) {
  return Error(std::string("invalid address: ") + curl_url_strerror(code));
}

// The text curl returns is its own allocation, so it is copied into a string and released with
// `curl_free`.
Result<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  CURLUcode code = curl_url_get(url, part, &text, 0);
  if (code != CURLUE_OK) return url_error(code);
  std::string out(text);
  curl_free(text);
  return out;
}

// Holds one deadline, fixed at construction, for the whole wait. Connections that arrive and send
// nothing therefore can't stretch the limit.
class Waiter {
 public:
  Waiter(std::shared_ptr<const CancelSignal> cancel, std::chrono::milliseconds limit)
      : cancel_(std::move(cancel)), deadline_(Clock::now() + limit) {}

  // The error that ends the wait now, if any.
  std::optional<Error> interruption() const {
    // Cancellation is looked at first, so it is what gets reported when the deadline has passed
    // too.
    if (cancel_ && cancel_->is_signalled()) return sign_in_error(SignInError::Variant::Cancelled);
    if (Clock::now() >= deadline_) return sign_in_error(SignInError::Variant::TimedOut);
    return std::nullopt;
  }

  // Time for the next socket wait: 50 ms while plenty is left, 30 ms when 30 ms is left, 0 once
  // the deadline has passed. Rounding up turns a remaining 0.4 ms into 1 ms, which avoids a run of
  // zero-length waits just before the deadline.
  std::chrono::milliseconds slice() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kPollSlice);
  }

 private:
  std::shared_ptr<const CancelSignal> cancel_;
  Clock::time_point deadline_;
};

// The redirect's values together with its still open connection, on which the result page is sent
// later.
struct Callback {
  LoopbackConnection connection;
  std::string code;
  std::string state;
};

void answer_page(LoopbackConnection& connection, std::string_view title, std::string_view text) {
  connection.write_all(html_reply(sign_in_page(title, text)));
  connection.close();
}

// The one read of a connection: bytes, or empty for a read error or a peer that closed.
Result<std::string> read_request(const LoopbackConnection& connection, const Waiter& waiter) {
  while (true) {
    // Looked at before each slice, so a silent peer can't hold up a cancel. This is the only error
    // returned; socket failures become empty text, which the caller drops before accepting the
    // next connection.
    if (std::optional<Error> stop = waiter.interruption()) return *std::move(stop);
    Result<bool> ready = connection.wait_readable(waiter.slice());
    if (!ready.ok()) return std::string();
    if (!*ready) continue;
    std::array<char, kRequestBufferBytes> buffer;
    Result<std::size_t> got = connection.read_some(buffer.data(), buffer.size());
    if (!got.ok()) return std::string();
    return std::string(buffer.data(), *got);
  }
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The second white-space separated piece of the request's first line.
std::optional<std::string> request_target(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // Two pieces are enough: "GET /callback?code=a HTTP/1.1" yields "GET" and "/callback?code=a",
  // and the second is the target.
  while (pieces.size() < 2) {
    while (at < line.size() && is_white_space(line[at])) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !is_white_space(line[end])) ++end;
    pieces.push_back(line.substr(at, end - at));
    at = end;
  }
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

// The query of "http://127.0.0.1{target}": what lies between the first "?" and a "#".
std::string_view target_query(std::string_view target) {
  // The fragment is cut off first, so a "?" that appears after a "#" doesn't start a query.
  std::string_view before_fragment = target.substr(0, target.find('#'));
  std::size_t question = before_fragment.find('?');
  if (question == std::string_view::npos) return {};
  return before_fragment.substr(question + 1);
}

Result<Callback> wait_for_callback(const LoopbackListener& listener, const Waiter& waiter) {
  while (true) {
    if (std::optional<Error> stop = waiter.interruption()) return *std::move(stop);
    ASSIGN_OR_RETURN(std::optional<LoopbackConnection> accepted, listener.accept(waiter.slice()));
    if (!accepted) continue;
    // Owned by this pass of the loop, so each `continue` below lets the connection go before the
    // next one is accepted.
    LoopbackConnection connection = std::move(*accepted);

    ASSIGN_OR_RETURN(std::string bytes, read_request(connection, waiter));
    // The round trip through UTF-16 replaces invalid sequences, so the parsing below works on
    // valid UTF-8.
    if (!is_valid_utf8(bytes)) bytes = utf16_to_utf8(utf8_to_utf16(bytes));
    std::optional<std::string> target = request_target(bytes);
    if (!target) continue;
    // Compares just the nine characters of "/callback", since the query follows them in the
    // target. Other requests a browser makes by itself, such as one for an icon, get the 404.
    if (target->size() < 9 || target->compare(0, 9, "/callback") != 0) {
      connection.write_all(kNotFoundReply);
      continue;
    }
    std::string_view query = target_query(*target);
    // Tested before the code and state, because a refusal need not carry them and would otherwise
    // be waited past.
    if (query_param(query, "error")) {
      answer_page(connection, "Sign-in cancelled", "Nothing was changed. You can close this tab.");
      return sign_in_error(SignInError::Variant::Cancelled);
    }
    std::optional<std::string> code = query_param(query, "code");
    std::optional<std::string> state = query_param(query, "state");
    if (!code || !state) continue;
    return Callback{std::move(connection), std::move(*code), std::move(*state)};
  }
}

// The token of a 2xx exchange reply; anything but a non-empty string "token" is a reply
// the sign-in cannot use, and must not end up stored as an empty token.
Result<std::string> token_of(const nlohmann::json& reply) {
  // Each unusable shape gets its own message. The object test comes first because `contains` and
  // the indexing below rely on it.
  if (!reply.is_object() || !reply.contains("token")) {
    return unexpected_reply(Error("missing field `token`"));
  }
  const nlohmann::json& token = reply["token"];
  if (!token.is_string()) return unexpected_reply(Error("`token` is not a string"));
  if (token.get_ref<const std::string&>().empty()) {
    return unexpected_reply(Error("`token` is empty"));
  }
  return token.get<std::string>();
}

}  // namespace

// Parses the site with curl to normalise it, then takes query and fragment out, and puts them back
// by hand around the sign-in parameters.
Result<std::string> sign_in_address(std::string_view site, const Pkce& pkce,
                                    std::string_view redirect) {
  CurlUrl url;
  if (url.handle == nullptr) return Error("out of memory");
  std::string text = std::string(site) + "/launcher/signin";
  // The flag lets curl accept schemes it has no protocol support for.
  CURLUcode code = curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return url_error(code);
  // Host names compare without case; the address carries them in lower case.
  ASSIGN_OR_RETURN(std::string host, url_part(url.handle, CURLUPART_HOST));
  // Changes only ASCII A to Z, so the result doesn't depend on the locale.
  std::transform(host.begin(), host.end(), host.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  code = curl_url_set(url.handle, CURLUPART_HOST, host.c_str(), 0);
  if (code != CURLUE_OK) return url_error(code);

  std::string query = "challenge=" + form_encode(pkce.challenge) +
                      "&redirect_uri=" + form_encode(redirect) +
                      "&state=" + form_encode(pkce.state);
  // curl would rewrite the escapes of a query it is given, so the query is added to its
  // text of the rest of the address.
  std::string fragment;
  char* part = nullptr;
  // A query already in the address is kept and goes before the new parameters; an address without
  // one makes this call fail, which is expected.
  if (curl_url_get(url.handle, CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
    query = std::string(part) + "&" + query;
    curl_free(part);
  }
  if (curl_url_get(url.handle, CURLUPART_FRAGMENT, &part, 0) == CURLUE_OK) {
    fragment = "#" + std::string(part);
    curl_free(part);
  }
  // Setting a part to null removes it. Without this, the text read next would already hold the
  // query and fragment, and they would appear twice.
  curl_url_set(url.handle, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.handle, CURLUPART_FRAGMENT, nullptr, 0);
  ASSIGN_OR_RETURN(std::string base, url_part(url.handle, CURLUPART_URL));
  return base + "?" + query + fragment;
}

Result<PendingSignIn> begin_sign_in(Environment environment) {
  Result<LoopbackListener> listener = LoopbackListener::bind();
  if (!listener.ok()) return listener.error().context("open a local port for sign-in");
  ASSIGN_OR_RETURN(std::uint16_t port, listener->port());
  std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  ASSIGN_OR_RETURN(Pkce pkce, new_pkce());
  ASSIGN_OR_RETURN(std::string address,
                   sign_in_address(environment_info(product(), environment).site, pkce, redirect));
  return PendingSignIn{std::move(*listener), std::move(pkce), std::move(redirect),
                       std::move(address)};
}

Result<std::string> finish_sign_in(PendingSignIn pending, ApiClient client,
                                   std::shared_ptr<const CancelSignal> cancel,
                                   std::chrono::milliseconds wait_limit) {
  Waiter waiter(std::move(cancel), wait_limit);
  Result<Callback> waited = wait_for_callback(pending.listener, waiter);
  // The outcome is kept in `waited` until the listener is closed, so the port is released on
  // success and failure alike, before the token request begins.
  pending.listener.close();
  ASSIGN_OR_RETURN(Callback callback, std::move(waited));

  // A different state means the redirect doesn't belong to this attempt, so its code is not sent
  // to the server.
  if (callback.state != pending.pkce.state) {
    answer_page(callback.connection, "Sign-in didn't work",
                "Please start it again from the launcher.");
    return sign_in_error(SignInError::Variant::StateMismatch);
  }

  nlohmann::json body = nlohmann::json::object();
  body["code"] = callback.code;
  body["redirectUri"] = pending.redirect;
  // The address carried only the challenge; the verifier goes out here for the first time, letting
  // the server match the exchange to that address.
  body["verifier"] = pending.pkce.verifier;
  // The lambda catches the early returns of the macro, so a failed request and an unusable reply
  // both come back as one result and the browser can be answered before this method returns.
  Result<std::string> token = [&]() -> Result<std::string> {
    ASSIGN_OR_RETURN(JsonNode reply,
                     api_request_value(client, HttpMethod::Post, "/launcher/token", body));
    return token_of(reply.to_json());
  }();
  if (!token.ok()) {
    // An API error supplies its own display text for the page; other errors show their plain
    // message. The caller gets the original error in both cases.
    const ApiError* api = token.error().find<ApiError>();
    answer_page(callback.connection, "Sign-in didn't work",
                api != nullptr ? api->display_text() : token.error().message());
    return token.error();
  }
  answer_page(callback.connection, "You're signed in",
              "You can close this tab and go back to the " + product().launcherName + ".");
  return token;
}

}  // namespace hd
